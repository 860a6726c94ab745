// Transfers on the descriptors the platform layer opens, their sizes and closing,
// the kind of a name on disk and the names in a directory: the system services
// the layers above use, so that none of them includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Reads up to count bytes at a byte offset, leaving the file position undefined.
// Returns the bytes read (0 at the end of the file), or -1 with errno set (EINTR
// when a signal came first; ESPIPE, EINVAL or EBADF when the file cannot be
// positioned there).
int64_t read_at(int fd, void* buffer, std::size_t count, uint64_t offset);

// Writes up to count bytes at a byte offset; the bytes written, or -1 with errno.
int64_t write_at(int fd, const void* buffer, std::size_t count, uint64_t offset);

// Reads and writes from the current position, as read and write do.
int64_t read_some(int fd, void* buffer, std::size_t count);
int64_t write_some(int fd, const void* buffer, std::size_t count);

// Closes a descriptor; false (errno set) when the system reports a failure.
bool close_file(int fd);

// A C stream that reads the descriptor (in binary mode) and owns it from then on;
// nullptr (errno set, the descriptor still open) when none can be made.
std::FILE* reading_stream(int fd);

// The size of the open file in bytes; false (errno set) when it cannot be told.
bool file_size(int fd, uint64_t* size);

// What a native path names on disk. The name itself is looked at (a symbolic link
// or reparse point is symbolic_link, not what it points to); error means the
// system could not tell (errno set), missing that no such name exists.
enum class PathKind { missing, regular, directory, symbolic_link, other, error };
PathKind path_kind(const std::string& native_path);

// The same, with a link followed to what it points to (a dangling link is missing).
PathKind followed_path_kind(const std::string& native_path);

// The names in a native directory ("" = the current directory), "." and ".."
// included where the system lists them; false when it cannot be read.
bool list_directory(const std::string& native_dir, std::vector<std::string>* names);

// The same with the kind of each name as the directory itself records it, so
// that no name needs a look of its own: error where the system does not record
// it, symbolic_link for a link (not followed).
struct ListedName {
    std::string name;
    PathKind kind;
};
bool list_directory_kinds(const std::string& native_dir, std::vector<ListedName>* names);

// Makes a native directory the current one; false (errno set) when it cannot be.
bool enter_directory(const std::string& native_dir);

// The full path of the running program's executable; "" where the system cannot say.
std::string running_program_path();

// True when the descriptor is a terminal (a console on Windows).
bool is_terminal(int fd);

// Writes text to standard error with the system's own call, unbuffered, and safe
// to call from a signal handler or another thread: nothing of the C library's
// streams is touched.
void write_error_text(const char* text, std::size_t length);

// Ends the process at once with the status, flushing nothing (safe in a handler).
[[noreturn]] void exit_now(int status);

}  // namespace platform
