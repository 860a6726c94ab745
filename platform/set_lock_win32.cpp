// The run's locks on Windows: LockFileEx on one byte of each file, through a
// handle of the run's own kept while the run's SetLock lives, in its table keyed
// by the file's identity (volume serial number and file index, from GetFileInformationByHandle).
// Windows locks are mandatory and belong to their handle: a lock over bytes of
// the file would refuse the set's own reads and writes of them, so the byte lies
// far beyond anything a file of the set holds (LOCK_OFFSET). The system drops the
// locks when the handles close or the process ends, however it ends. Windows does
// not say which process holds a lock, so a refusal names no holder.
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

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

struct HeldLock {
    int fd = -1;
    FileIdentity identity;
};

}  // namespace

struct SetLock::Table {
    std::vector<HeldLock> held;
};

namespace {

// The run's SetLock (the innermost one that lives), nullptr when none does.
SetLock* current = nullptr;

bool identity_of(HANDLE handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return win32::failed();
    *identity = FileIdentity{info.dwVolumeSerialNumber,
                             (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

// A held descriptor still is its locked file (code that closes descriptors it did
// not open may have closed it, and its number may since name another file).
bool intact(const HeldLock& lock) {
    FileIdentity identity;
    const intptr_t handle = ::_get_osfhandle(lock.fd);
    return handle != -1 && handle != -2 && identity_of(HANDLE(handle), &identity) &&
           identity == lock.identity;
}

void forget_lost_locks(std::vector<HeldLock>& held) {
    std::erase_if(held, [](const HeldLock& lock) { return !intact(lock); });
}

bool holds(const FileIdentity& identity) {
    if (current == nullptr) return false;
    std::vector<HeldLock>& held = current->table().held;
    forget_lost_locks(held);
    for (const HeldLock& lock : held)
        if (lock.identity == identity) return true;
    return false;
}

void release(SetLock::Table& table) {
    forget_lost_locks(table.held);
    for (const HeldLock& lock : table.held) {
        // Unlocked before the handle goes: Windows may release the locks of a
        // process that ends only some time after it has ended, while the next
        // program of a session is already asking for them.
        OVERLAPPED where{};
        where.Offset = DWORD(LOCK_OFFSET & 0xFFFFFFFFu);
        where.OffsetHigh = DWORD(LOCK_OFFSET >> 32);
        ::UnlockFileEx(win32::handle_of(lock.fd), 0, 1, 0, &where);
        ::_close(lock.fd);
    }
    table.held.clear();
}

// Nothing is locked outside a SetLock: the run has no lock to keep it in.
LockResult refuse_without_run_lock(const std::string& named) {
    record_system_failure(named, "", ENOLCK);
    return LockResult::refused;
}

// Takes the lock through fd, which is this run's own descriptor of the file, in
// the run's SetLock; closes it when the lock cannot be had. A run that ends
// through exit, holding its locks, gives them up at the exit.
LockResult lock_descriptor(int fd, const FileIdentity& identity, const std::string& named,
                           const std::string& path) {
    OVERLAPPED where{};
    where.Offset = DWORD(LOCK_OFFSET & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(LOCK_OFFSET >> 32);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                        (current->kind() == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (!::LockFileEx(win32::handle_of(fd), flags, 0, 1, 0, &where)) {
        const DWORD error = ::GetLastError();
        ::_close(fd);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            record_open_failure({OpenReason::locked, named, path, 0, ""});
        else
            record_system_failure(named, path, win32::errno_of(error));
        return LockResult::refused;
    }
    current->table().held.push_back({fd, identity});
    static const bool released_at_exit = std::atexit(release_set_lock) == 0;
    (void)released_at_exit;
    return LockResult::taken;
}

}  // namespace

SetLock::SetLock(LockKind kind)
    : kind_(kind), table_(std::make_unique<Table>()), outer_(current) {
    current = this;
}

SetLock::~SetLock() {
    release(*table_);
    if (current == this) current = outer_;
}

SetLock* run_lock() {
    return current;
}

LockResult lock_file(const std::string& dos_name, const std::string& base) {
    clear_open_failure();
    if (current == nullptr) return refuse_without_run_lock(dos_name);
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    if (!resolved.ok) {
        record_open_failure(resolved.failure);
        return LockResult::absent;
    }
    const std::string& path = resolved.path;
    const int fd = open_regular_exact(path, Access::read, dos_name);
    if (fd < 0) return LockResult::absent;
    FileIdentity identity;
    if (!identity_of(win32::handle_of(fd), &identity)) {
        const int error = errno;
        ::_close(fd);
        record_system_failure(dos_name, path, error);
        return LockResult::refused;
    }
    if (holds(identity)) {
        ::_close(fd);
        return LockResult::already_held;
    }
    return lock_descriptor(fd, identity, dos_name, path);
}

LockResult lock_open_file(int handle, const std::string& named) {
    if (current == nullptr) return refuse_without_run_lock(named);
    FileIdentity identity;
    if (!identity_of(win32::handle_of(handle), &identity)) {
        record_system_failure(named, "", errno);
        return LockResult::refused;
    }
    if (holds(identity)) return LockResult::already_held;
    // A duplicate shares the caller's open file, and with it the lock, which thus
    // outlives the caller's descriptor.
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), win32::handle_of(handle), ::GetCurrentProcess(),
                           &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        record_system_failure(named, "", win32::errno_of(::GetLastError()));
        return LockResult::refused;
    }
    const int fd = win32::descriptor_of(duplicate, false);
    if (fd < 0) {
        record_system_failure(named, "", errno);
        return LockResult::refused;
    }
    return lock_descriptor(fd, identity, named, "");
}

bool names_locked_file(const std::string& dos_name, const std::string& base) {
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    if (!resolved.ok) return false;
    const HANDLE handle =
        ::CreateFileW(win32::wide(resolved.path).c_str(), 0, win32::SHARE_ALL, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FileIdentity identity;
    const bool known = identity_of(handle, &identity);
    ::CloseHandle(handle);
    return known && holds(identity);
}

bool set_lock_held() {
    if (current == nullptr) return false;
    forget_lost_locks(current->table().held);
    return !current->table().held.empty();
}

void release_locks_for_removal() {
    release_set_lock();
}

void release_set_lock() {
    if (current != nullptr) release(current->table());
}

}  // namespace platform
