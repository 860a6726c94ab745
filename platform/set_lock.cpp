// The set lock: flock on one descriptor of CRV.P kept open for the whole run.
#include "platform/set_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"

namespace platform {

namespace {

struct HeldLock {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

HeldLock held;

// The held descriptor still is the locked file. Code that closes descriptors it
// did not open (a test harness tidying up) may have closed it, and its number may
// since belong to another file, which must then be neither trusted nor closed.
bool held_is_intact() {
    if (held.fd < 0) return false;
    struct stat st {};
    if (::fstat(held.fd, &st) == 0 && st.st_dev == held.device && st.st_ino == held.inode)
        return true;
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
    // A new descriptor with the held one's number: that one was closed behind our back.
    if (fd == held.fd) held = HeldLock{};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        record_system_failure(dos_name, path, error);
        return LockResult::refused;
    }
    if (held_is_intact() && held.device == st.st_dev && held.inode == st.st_ino) {
        // Closing this second descriptor leaves the flock of the first in place.
        ::close(fd);
        return LockResult::already_held;
    }
    release_set_lock();
    const int operation = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            record_open_failure({OpenReason::locked, dos_name, path, 0, ""});
        else
            record_system_failure(dos_name, path, error);
        return LockResult::refused;
    }
    held = {fd, st.st_dev, st.st_ino};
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
    if (held_is_intact()) ::close(held.fd);
    held = HeldLock{};
}

}  // namespace platform
