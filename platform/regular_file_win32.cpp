// Opening and creating the files of a board with CreateFileW: only files on a
// disk are used (GetFileType), never a device name, and a file is created without
// following a reparse point (a symbolic link or junction), as O_NOFOLLOW does on
// POSIX. Every handle shares reading, writing and deletion, so that the file may
// be renamed or removed while it is open, as the programs expect of POSIX.
#include <io.h>
#include <stdio.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "platform/win32.h"

namespace platform {

namespace {

int fail_not_regular(const std::string& named, const std::string& path, const char* kind,
                     HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    record_open_failure({OpenReason::not_regular, named, path, 0, kind});
    return -1;
}

int fail_system(const std::string& named, const std::string& path, HANDLE handle) {
    const int error = win32::errno_of(::GetLastError());
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    record_system_failure(named, path, error);
    return -1;
}

const char* kind_of_type(DWORD type) {
    if (type == FILE_TYPE_PIPE) return "a pipe";
    if (type == FILE_TYPE_CHAR) return "a character device";
    return "not a plain file";
}

// The opened handle must still be a file on a disk and no directory (the name
// may have changed between the look and the open).
int finish_open(HANDLE handle, const std::string& named, const std::string& path, bool read_only) {
    const DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_DISK) return fail_not_regular(named, path, kind_of_type(type), handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return fail_system(named, path, handle);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return fail_not_regular(named, path, "a directory", handle);
    const int fd = win32::descriptor_of(handle, read_only);
    if (fd < 0) record_system_failure(named, path, errno);
    return fd;
}

// While the run holds locks, a file it may change is locked before it is used: a
// file created anew, or reached later in the run, is then covered as well.
int lock_for_change(int fd, const std::string& named) {
    if (fd < 0 || !set_lock_held()) return fd;
    if (lock_open_file(fd, named) == LockResult::refused) {
        ::_close(fd);
        return -1;
    }
    return fd;
}

// The length of a file on a disk that opens for reading without waiting, or -1.
int64_t measured_size(const std::wstring& path, FileIdentity* identity = nullptr) {
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, win32::SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool measured = ::GetFileType(handle) == FILE_TYPE_DISK &&
                          ::GetFileInformationByHandle(handle, &info) &&
                          !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(handle);
    if (!measured) return -1;
    if (identity != nullptr)
        *identity = FileIdentity{info.dwVolumeSerialNumber,
                                 (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

}  // namespace

int64_t regular_file_size(const std::string& native_path) {
    if (win32::is_device_name(native_path)) return -1;
    return measured_size(win32::wide(native_path));
}

int64_t regular_file_size_at(int directory_fd, const std::string& name) {
    FileIdentity unused;
    return regular_file_size_at(directory_fd, name, &unused);
}

int64_t regular_file_size_at(int directory_fd, const std::string& name, FileIdentity* identity) {
    if (win32::is_device_name(name)) return -1;
    const HANDLE directory = win32::handle_of(directory_fd);
    if (directory == INVALID_HANDLE_VALUE) return -1;
    wchar_t path[MAX_PATH + 1];
    const DWORD n = ::GetFinalPathNameByHandleW(directory, path, MAX_PATH, FILE_NAME_NORMALIZED);
    if (n == 0 || n > MAX_PATH) return -1;
    std::wstring full(path, n);
    if (full.back() != L'\\') full += L'\\';
    return measured_size(full + win32::wide(name), identity);
}

int open_directory(const std::string& native_dir) {
    const HANDLE handle = ::CreateFileW(win32::wide(native_dir.empty() ? "." : native_dir).c_str(),
                                        0, win32::SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        win32::failed();
        return -1;
    }
    return win32::descriptor_of(handle, true);
}

int open_regular_exact(const std::string& native_path, Access access, const std::string& named) {
    clear_open_failure();
    // Looked at before the open, so that a device is never opened at all.
    if (win32::is_device_name(native_path))
        return fail_not_regular(named, native_path, "a device", INVALID_HANDLE_VALUE);
    const std::wstring path = win32::wide(native_path);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail_system(named, native_path, INVALID_HANDLE_VALUE);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return fail_not_regular(named, native_path, "a directory", INVALID_HANDLE_VALUE);
    const bool read_only = access == Access::read;
    const DWORD rights = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const HANDLE handle = ::CreateFileW(path.c_str(), rights, win32::SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_system(named, native_path, handle);
    const int opened = finish_open(handle, named, native_path, read_only);
    return read_only ? opened : lock_for_change(opened, named);
}

int open_regular(const std::string& dos_name, Access access, const std::string& base) {
    clear_open_failure();
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    if (!resolved.ok) {
        record_open_failure(resolved.failure);
        return -1;
    }
    return open_regular_exact(resolved.path, access, dos_name);
}

std::FILE* open_regular_stream(const std::string& dos_name, const std::string& base) {
    // The parameter file: one replaced by rename after the run locked the set is
    // locked in its turn before a line of it is read.
    const int fd = lock_for_change(open_regular(dos_name, Access::read, base), dos_name);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::_fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        ::_close(fd);
        record_system_failure(dos_name, resolve_dos_name(dos_name, base).path, error);
    }
    return stream;
}

int create_regular(const std::string& dos_name, MayReplace may_replace, const std::string& base) {
    clear_open_failure();
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    if (!resolved.ok) {
        record_open_failure(resolved.failure);
        return -1;
    }
    const std::string& path = resolved.path;
    if (win32::is_device_name(path))
        return fail_not_regular(dos_name, path, "a device", INVALID_HANDLE_VALUE);
    const std::wstring wide_path = win32::wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            record_open_failure({OpenReason::symbolic_link, dos_name, path, 0, ""});
            return -1;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return fail_not_regular(dos_name, path, "a directory", INVALID_HANDLE_VALUE);
    }
    // OPEN_ALWAYS, not CREATE_ALWAYS: what is there is judged first, and emptied
    // only when it may be.
    const HANDLE handle =
        ::CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::SHARE_ALL, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    forget_listings();  // the directory may hold a new name
    if (handle == INVALID_HANDLE_VALUE) return fail_system(dos_name, path, handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return fail_system(dos_name, path, handle);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::CloseHandle(handle);
        record_open_failure({OpenReason::symbolic_link, dos_name, path, 0, ""});
        return -1;
    }
    const int fd = finish_open(handle, dos_name, path, false);
    if (fd < 0) return -1;
    // Locked before anything of what is there is judged or emptied.
    if (lock_for_change(fd, dos_name) < 0) return -1;
    const uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > 0) {
        if (may_replace == nullptr || !may_replace(fd, size)) {
            ::_close(fd);
            record_open_failure({OpenReason::foreign, dos_name, path, 0, ""});
            return -1;
        }
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
            const int error = win32::errno_of(::GetLastError());
            ::_close(fd);
            record_system_failure(dos_name, path, error);
            return -1;
        }
    }
    return fd;
}

namespace {

bool identity_of_handle(HANDLE handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return false;
    *identity = FileIdentity{info.dwVolumeSerialNumber,
                             (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

}  // namespace

bool file_identity(const std::string& dos_name, FileIdentity* identity, const std::string& base) {
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    if (!resolved.ok || win32::is_device_name(resolved.path)) return false;
    const HANDLE handle =
        ::CreateFileW(win32::wide(resolved.path.empty() ? "." : resolved.path).c_str(), 0,
                      win32::SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identity_of_handle(handle, identity);
    ::CloseHandle(handle);
    return known;
}

bool open_file_identity(int handle, FileIdentity* identity) {
    return handle >= 0 && identity_of_handle(win32::handle_of(handle), identity);
}

bool replace_any(int, uint64_t) {
    return true;
}

}  // namespace platform
