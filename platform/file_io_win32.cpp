// The Win32 transfers, sizes, kinds of names and directory listings (see file_io.h).
// Descriptors are C runtime descriptors that own a Win32 handle; every transfer
// goes to the handle itself, positioned through an OVERLAPPED offset (64-bit, so
// that sizes and positions match the POSIX build's).
#include <io.h>

#include <cerrno>
#include <climits>

#include "platform/file_io.h"
#include "platform/win32.h"

namespace platform {

namespace {

DWORD chunk(std::size_t count) {
    return count > std::size_t(INT_MAX) ? DWORD(INT_MAX) : DWORD(count);
}

OVERLAPPED at(uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = DWORD(offset & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(offset >> 32);
    return where;
}

// The end of a file or of a pipe's writer reads as 0 bytes, as on POSIX.
int64_t read_result(BOOL ok, DWORD got) {
    if (ok) return int64_t(got);
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    if (error == ERROR_OPERATION_ABORTED) {
        errno = EINTR;
        return -1;
    }
    errno = win32::errno_of(error);
    return -1;
}

}  // namespace

int64_t read_at(int fd, void* buffer, std::size_t count, uint64_t offset) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (offset > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(handle, buffer, chunk(count), &got, &where);
    return read_result(ok, got);
}

int64_t write_at(int fd, const void* buffer, std::size_t count, uint64_t offset) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (offset > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    OVERLAPPED where = at(offset);
    DWORD put = 0;
    if (!::WriteFile(handle, buffer, chunk(count), &put, &where)) {
        win32::failed();
        return -1;
    }
    return int64_t(put);
}

int64_t read_some(int fd, void* buffer, std::size_t count) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    const BOOL ok = ::ReadFile(handle, buffer, chunk(count), &got, nullptr);
    return read_result(ok, got);
}

int64_t write_some(int fd, const void* buffer, std::size_t count) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    DWORD put = 0;
    if (!::WriteFile(handle, buffer, chunk(count), &put, nullptr)) {
        win32::failed();
        return -1;
    }
    return int64_t(put);
}

bool close_file(int fd) {
    return ::_close(fd) == 0;
}

std::FILE* reading_stream(int fd) {
    return ::_fdopen(fd, "rb");
}

bool file_size(int fd, uint64_t* size) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle, &length)) return win32::failed();
    *size = uint64_t(length.QuadPart);
    return true;
}

namespace {

PathKind kind_of_attributes(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::symbolic_link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::other;
    return PathKind::regular;
}

PathKind missing_or_error() {
    const DWORD error = ::GetLastError();
    errno = win32::errno_of(error);
    return errno == ENOENT ? PathKind::missing : PathKind::error;
}

}  // namespace

PathKind path_kind(const std::string& native_path) {
    if (win32::is_device_name(native_path)) return PathKind::other;
    const DWORD attributes = ::GetFileAttributesW(win32::wide(native_path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missing_or_error();
    return kind_of_attributes(attributes);
}

PathKind followed_path_kind(const std::string& native_path) {
    const PathKind kind = path_kind(native_path);
    if (kind != PathKind::symbolic_link) return kind;
    // Opened through the link (backup semantics, so that a directory opens too).
    const HANDLE handle =
        ::CreateFileW(win32::wide(native_path).c_str(), 0, win32::SHARE_ALL, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return missing_or_error();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    if (!known) return PathKind::error;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::directory;
    return type == FILE_TYPE_DISK ? PathKind::regular : PathKind::other;
}

bool list_directory(const std::string& native_dir, std::vector<std::string>* names) {
    std::vector<ListedName> listed;
    if (!list_directory_kinds(native_dir, &listed)) return false;
    for (ListedName& entry : listed) names->push_back(std::move(entry.name));
    return true;
}

// FindFirstFileExW gives each name's attributes with it, so no name needs a look of
// its own.
bool list_directory_kinds(const std::string& native_dir, std::vector<ListedName>* names) {
    std::string pattern = native_dir.empty() ? std::string(".") : native_dir;
    if (pattern.back() != '/' && pattern.back() != '\\' && pattern.back() != ':') pattern += '/';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(win32::wide(pattern).c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;
        errno = win32::errno_of(error);
        return false;
    }
    do {
        std::string name = win32::narrow(found.cFileName, wcslen(found.cFileName));
        const PathKind kind = win32::is_device_name(name)
                                  ? PathKind::other
                                  : kind_of_attributes(found.dwFileAttributes);
        names->push_back({std::move(name), kind});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return true;
}

bool enter_directory(const std::string& native_dir) {
    if (!::SetCurrentDirectoryW(win32::wide(native_dir).c_str())) return win32::failed();
    return true;
}

std::string running_program_path() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    return win32::narrow(path, n);
}

bool is_terminal(int fd) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

void write_error_text(const char* text, std::size_t length) {
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    while (length > 0 && handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        DWORD put = 0;
        if (!::WriteFile(handle, text, chunk(length), &put, nullptr) || put == 0) return;
        text += put;
        length -= put;
    }
}

void exit_now(int status) {
    // Ends every thread at once, whichever thread calls it; nothing is flushed.
    ::TerminateProcess(::GetCurrentProcess(), UINT(status));
    ::ExitProcess(UINT(status));
}

}  // namespace platform
