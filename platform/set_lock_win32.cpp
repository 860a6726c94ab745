// The set lock on Windows: LockFileEx on one byte of CRV.P, through one handle
// kept open for the whole run. Windows locks are mandatory and belong to their
// handle: a lock over bytes of the file would refuse the set's own reads of them,
// so the byte lies far beyond anything the file holds (LOCK_OFFSET). The system
// drops the lock when the handle closes or the process ends, however it ends.
#include <io.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "platform/win32.h"

namespace platform {

namespace {

// 2^40: beyond every file of a set (whose positions are 32-bit), and beyond any
// text file a parameter file could be.
constexpr uint64_t LOCK_OFFSET = uint64_t(1) << 40;

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct HeldLock {
    int fd = -1;
    FileIdentity identity;
};

HeldLock held;

bool identity_of(int fd, FileIdentity* identity) {
    const HANDLE handle = win32::handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return false;
    *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// The held descriptor still is the locked file (code that closes descriptors it
// did not open may have closed it, and its number may since name another file).
bool held_is_intact() {
    if (held.fd < 0) return false;
    FileIdentity identity;
    if (identity_of(held.fd, &identity) && identity == held.identity) return true;
    held = HeldLock{};
    return false;
}

}  // namespace

LockResult lock_set(const std::string& dos_name, LockKind kind, const std::string& base) {
    clear_open_failure();
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    if (!resolved.ok) {
        record_open_failure(resolved.failure);
        return LockResult::refused;
    }
    const std::string& path = resolved.path;
    const int fd = open_regular_exact(path, Access::read, dos_name);
    if (fd < 0) return LockResult::refused;
    if (fd == held.fd) held = HeldLock{};
    FileIdentity identity;
    if (!identity_of(fd, &identity)) {
        const int error = errno;
        ::_close(fd);
        record_system_failure(dos_name, path, error);
        return LockResult::refused;
    }
    if (held_is_intact() && held.identity == identity) {
        ::_close(fd);
        return LockResult::already_held;
    }
    release_set_lock();
    OVERLAPPED where{};
    where.Offset = DWORD(LOCK_OFFSET & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(LOCK_OFFSET >> 32);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (!::LockFileEx(win32::handle_of(fd), flags, 0, 1, 0, &where)) {
        const DWORD error = ::GetLastError();
        ::_close(fd);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            record_open_failure({OpenReason::locked, dos_name, path, 0, ""});
        else
            record_system_failure(dos_name, path, win32::errno_of(error));
        return LockResult::refused;
    }
    held = {fd, identity};
    return LockResult::taken;
}

bool lock_set_for_reading(const std::string& dos_name, const std::string& base) {
    if (lock_set(dos_name, LockKind::shared, base) != LockResult::refused) return true;
    return last_open_failure().reason != OpenReason::locked;
}

bool set_lock_held() {
    return held_is_intact();
}

void release_set_lock() {
    if (held_is_intact()) ::_close(held.fd);
    held = HeldLock{};
}

}  // namespace platform
