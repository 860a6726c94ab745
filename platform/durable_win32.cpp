// The Win32 side of the durable operations (see durable_system.h). FlushFileBuffers
// needs a handle with write access, so a file is synced through one opened for
// writing. Renames are MoveFileExW without replacing and with write-through: the
// call returns once the move is on the disk. A directory is flushed through a
// handle opened with backup semantics where the system allows it; where it does
// not (NTFS refuses FlushFileBuffers on a directory to a caller without the
// right), the directory's entries are already durable: NTFS journals every
// creation, rename and deletion, and the write-through renames wait for theirs.
#include <io.h>

#include <cerrno>

#include "platform/durable_system.h"
#include "platform/win32.h"

namespace platform::system {

namespace {

HANDLE open_for_flush(const std::string& native_path) {
    return ::CreateFileW(win32::wide(native_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         win32::SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string last_part(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The full name of an open handle, as the system knows it.
std::string final_name(HANDLE handle) {
    wchar_t name[MAX_PATH + 1];
    const DWORD n = ::GetFinalPathNameByHandleW(handle, name, MAX_PATH, FILE_NAME_NORMALIZED);
    if (n == 0 || n > MAX_PATH) return "";
    return win32::narrow(name, n);
}

}  // namespace

int open_log(const char* path) {
    const HANDLE handle =
        ::CreateFileW(win32::wide(path).c_str(), FILE_APPEND_DATA, win32::SHARE_ALL, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return win32::descriptor_of(handle, false);
}

void append_log(int log, const std::string& text) {
    const HANDLE handle = win32::handle_of(log);
    if (handle == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    ::WriteFile(handle, text.data(), DWORD(text.size()), &put, nullptr);
}

std::string handle_name(int fd) {
    const HANDLE handle = win32::handle_of(fd);
    const std::string name = handle == INVALID_HANDLE_VALUE ? "" : final_name(handle);
    if (name.empty()) return "fd" + std::to_string(fd);
    return last_part(name);
}

bool sync_data(int fd) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (::FlushFileBuffers(handle)) return true;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return win32::failed();
    // A handle opened for reading cannot flush: the file is flushed through one
    // opened for writing, by the name the system gives the open handle.
    const std::string name = final_name(handle);
    if (name.empty()) return win32::failed();
    const HANDLE writable = open_for_flush(name);
    if (writable == INVALID_HANDLE_VALUE) return win32::failed();
    const bool flushed = ::FlushFileBuffers(writable) != 0 || win32::failed();
    ::CloseHandle(writable);
    return flushed;
}

std::size_t sync_paths(const std::vector<std::string>& native_paths, SyncOne sync) {
    std::vector<int> fds;
    std::size_t failed = native_paths.size();
    int error = 0;
    for (const std::string& path : native_paths) {
        const HANDLE handle = open_for_flush(path);
        const int fd = handle == INVALID_HANDLE_VALUE ? (win32::failed(), -1)
                                                      : win32::descriptor_of(handle, false);
        if (fd < 0) {
            failed = fds.size();
            error = errno;
            break;
        }
        fds.push_back(fd);
    }
    for (std::size_t i = 0; i < fds.size() && failed == native_paths.size(); ++i) {
        if (!sync(fds[i])) {
            failed = i;
            error = errno;
        }
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (::_close(fds[i]) != 0 && i < failed) {
            failed = i;
            error = errno;
        }
    }
    if (failed < native_paths.size()) errno = error;
    return failed;
}

bool sync_directory_entries(const std::string& dir, void (*opened)(const std::string& dir)) {
    const std::wstring path = win32::wide(dir);
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::SHARE_ALL,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_ACCESS_DENIED) return win32::failed();
        // No right to write to the directory's handle: it must exist, and its
        // entries are as durable as NTFS makes them (see the head of this file).
        handle = ::CreateFileW(path.c_str(), 0, win32::SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return win32::failed();
        opened(dir);
        ::CloseHandle(handle);
        return true;
    }
    opened(dir);
    const bool flushed = ::FlushFileBuffers(handle) != 0 ||
                         ::GetLastError() == ERROR_ACCESS_DENIED ||
                         ::GetLastError() == ERROR_INVALID_FUNCTION || win32::failed();
    ::CloseHandle(handle);
    return flushed;
}

bool rename_without_replacing(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(win32::wide(from).c_str(), win32::wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return win32::failed();
    return true;
}

bool remove_name(const std::string& native_path) {
    if (!::DeleteFileW(win32::wide(native_path).c_str())) return win32::failed();
    return true;
}

}  // namespace platform::system
