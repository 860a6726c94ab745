// Durable file operations: flushing a file or a directory to the disk, and the
// rename and delete whose order matters for recovery. Each can be logged, so that
// tests of a real binary see writes, syncs, renames and deletions in their order.
//
// Test log: when the environment variable CRV_IO_LOG names a file, every event is
// appended to it as one line, written at once (an abrupt _exit loses none):
//   write NAME BLOCK SIZE FIRST HASH   a completed block write to the file NAME
//                           (its last path part): its first byte and the FNV-1a
//                           hash of all its bytes
//   partial NAME BLOCK SIZE a block write that stored only some of its bytes
//   sync NAME               the file's data made durable
//   syncdir DIR             the directory's entries made durable
//   rename FROM TO          a rename (last path parts)
//   remove NAME             a deletion
// Crash seams: CRV_CRASH_AT_REMOVE=<n> and CRV_CRASH_AT_RENAME=<n> end the process
// with _exit(99) in place of its n-th deletion or rename, as a power loss in the
// middle of a clean-up or a renaming would.
// Fault seams: CRV_FAIL_AT_RENAME=<n> and CRV_FAIL_AT_REMOVE=<n> make the n-th
// rename or deletion fail with EIO, doing nothing.
// The programs' command lines never reach the log or the seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// fdatasync of an open file; false on failure.
bool sync_handle(int fd);

// Makes the data of every file of a list durable, each file opened once and
// synced (fdatasync, the plain call the crash and power-loss tests interpose) in
// the list's order.
// Returns the index of the first file that could not be opened, synced or closed
// (errno says why), or the size of the list when every file is durable.
std::size_t sync_files(const std::vector<std::string>& native_paths);

// Makes the entries of a directory (created, renamed and deleted names) durable;
// an empty path means the current directory.
bool sync_directory(const std::string& native_dir);

// Renames without ever replacing an existing target (as DOS does); false when the
// source is missing or the target exists.
bool rename_no_replace(const std::string& from, const std::string& to);

// Deletes a file; false on failure.
bool remove_file(const std::string& native_path);

// Whether write lines are being logged (the test log is open): a caller with many
// writes at once asks once instead of calling log_block_write for each.
bool block_writes_logged();

// Adds the write line for a completed transfer of count bytes to the open file fd.
void log_block_write(int fd, uint32_t block_no, uint16_t block_size, const void* bytes,
                     uint16_t count);

// Adds the partial line for a write that stored only some of its bytes.
void log_partial_write(int fd, uint32_t block_no, uint16_t block_size);

// 64-bit FNV-1a hash of a run of bytes, as the write lines give it.
uint64_t fnv1a(const void* bytes, std::size_t count);

// The directory part of a native path ("" for a bare name).
std::string directory_of(const std::string& native_path);

}  // namespace platform
