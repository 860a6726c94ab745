// Opening and creating the files of a board: only regular files are ever used,
// and nothing waits. A name is first found as DOS would find it (resolve_dos_name),
// the file is opened without blocking (a FIFO, a device or a directory can never
// hold the program up), checked with fstat to be a regular file and refused
// otherwise; then the descriptor is made blocking again for ordinary reads and
// writes. Every failure leaves its facts in last_open_failure().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

enum class Access { read, read_write };

// Opens an existing regular file named by a DOS name (relative names are taken
// from `base`, "" = the current directory). Returns a descriptor (close-on-exec)
// or -1.
int open_regular(const std::string& dos_name, Access access, const std::string& base = "");

// The same for a native path that is already exact (a name just read from its
// directory): no case lookup. `named` is the name the failure facts give.
int open_regular_exact(const std::string& native_path, Access access, const std::string& named);

// The length of the file at an exact native path, measured through an open of it
// (one open, one fstat, one close: nothing waits, since the open does not block),
// or -1 when it cannot be opened or is not a regular file.
int64_t regular_file_size(const std::string& native_path);
// The same for a name in a directory open as directory_fd (AT_FDCWD: the current
// one), which spares the walk down the directory's own path for each file.
int64_t regular_file_size_at(int directory_fd, const std::string& name);

// A native directory ("" = the current one) opened for regular_file_size_at;
// -1 when it cannot be. Closed with close_file.
int open_directory(const std::string& native_dir);

// open_regular for reading, as a text stream (the parameter file); nullptr on failure.
// While the run holds locks (set_lock.h) the file is locked too, as a file opened
// for writing or created is.
std::FILE* open_regular_stream(const std::string& dos_name, const std::string& base = "");

// Decides whether an existing, non-empty regular file may be truncated and used
// for a new file: fd is open for reading and writing, size is its length.
using MayReplace = bool (*)(int fd, uint64_t size);

// Creates a regular file for reading and writing, or empties an existing one. The
// name is found as DOS would find it, so that a file that exists in another case is
// the one reused. Never follows a symbolic link, refuses what is not a regular file,
// and refuses a non-empty file that may_replace does not accept (reason foreign),
// leaving it untouched. Returns a descriptor (close-on-exec) or -1.
int create_regular(const std::string& dos_name, MayReplace may_replace,
                   const std::string& base = "");

// What tells one file from another whatever name reaches it (an absolute path, a
// symbolic link, a hard link): its device and inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// regular_file_size_at that also gives the identity of the file it opened (left
// as it was when the file could not be opened or told).
int64_t regular_file_size_at(int directory_fd, const std::string& name, FileIdentity* identity);

// The identity of the existing file a DOS name finds (relative to `base`),
// through symbolic links; false when the name finds no file. Records no failure.
bool file_identity(const std::string& dos_name, FileIdentity* identity,
                   const std::string& base = "");

// The identity of the file behind an open descriptor; false when it cannot be told.
bool open_file_identity(int handle, FileIdentity* identity);

// A MayReplace that accepts any regular file, for files written whole by their
// program (nothing of value is kept in a file the program itself rewrites).
bool replace_any(int fd, uint64_t size);

}  // namespace platform
