// The system's side of the durable operations (durable_posix.cpp, durable_win32.cpp):
// what durable.cpp calls once it has written the test log line and applied the seams.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::system {

// The log file opened for appending (created when missing); -1 when it cannot be.
int open_log(const char* path);
// Appends one line with one write, so that lines of a run never interleave.
void append_log(int log, const std::string& text);

// The file's last path part as the system knows the open handle, for the log.
std::string handle_name(int fd);

// The file's data made durable through an open descriptor.
bool sync_data(int fd);
// Files that are not open: each opened so that it can be synced, handed to sync
// (which logs and calls sync_data), closed.
using SyncOne = bool (*)(int fd);
// Every file of the list, each opened once; the index of the first that failed
// (errno set), or the size of the list.
std::size_t sync_paths(const std::vector<std::string>& native_paths, SyncOne sync);
// The directory's entries made durable; opened is called once the directory is
// open, before anything is flushed.
bool sync_directory_entries(const std::string& native_dir, void (*opened)(const std::string& dir));

// The rename that never replaces an existing target.
bool rename_without_replacing(const std::string& from, const std::string& to);
bool remove_name(const std::string& native_path);

}  // namespace platform::system
