// The run's locks on POSIX: one flock per file, each through a close-on-exec
// descriptor of its own kept while the run's SetLock lives, in its table keyed by
// device and inode. A flock belongs to its open file description, so the program's other
// descriptors of a file never drop it. On Linux a refusal names the holder, read
// from the kernel's lock table (/proc/locks), or failing that from the processes'
// open descriptors (/proc/PID/fdinfo), and the holder's /proc/PID/comm.
#include "platform/set_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sstream>
#include <vector>

#include "platform/dos_path.h"
#include "platform/open_failure.h"
#include "platform/parallel.h"
#include "platform/posix_open.h"
#include "platform/regular_file.h"
#include "platform/test_seam.h"

namespace platform {

namespace {

struct HeldLock {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

}  // namespace

struct SetLock::Table {
    std::vector<HeldLock> held;
    // While the run holds locks, each directory is read once for the lookups of
    // names (dos_path.h): the files it locked cannot change under it, and every
    // change of its own drops the listings. Made when the first lock is taken and
    // ended with the locks.
    std::unique_ptr<ListingBatch> listings;
};

namespace {

// The run's SetLock (the innermost one that lives), nullptr when none does.
SetLock* current = nullptr;

// A held descriptor still is its locked file. Code that closes descriptors it did
// not open (a test harness tidying up) may have closed it, and its number may since
// belong to another file, which must then be neither trusted nor closed.
bool intact(const HeldLock& lock) {
    struct stat st {};
    return ::fstat(lock.fd, &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode;
}

// Only the entry of the file asked about is looked at: a lost lock of another file
// cannot make this one held, and is forgotten when the run asks for all of them.
bool holds(dev_t device, ino_t inode) {
    if (current == nullptr) return false;
    std::vector<HeldLock>& held = current->table().held;
    for (auto lock = held.begin(); lock != held.end(); ++lock) {
        if (lock->device != device || lock->inode != inode) continue;
        if (intact(*lock)) return true;
        held.erase(lock);
        return false;
    }
    return false;
}

// True while a lock of the run is intact: the first intact one answers.
bool any_held() {
    if (current == nullptr) return false;
    std::vector<HeldLock>& held = current->table().held;
    while (!held.empty()) {
        if (intact(held.front())) return true;
        held.erase(held.begin());
    }
    return false;
}

void release(SetLock::Table& table) {
    // The lock of a file whose last name is gone (UPLEVEL's .OLD files at the end
    // of a conversion) holds the last reference to it: its close frees the file,
    // and freeing the cached pages of a large one takes milliseconds. Those
    // closes run at once on the parallel threads; the others right away.
    std::vector<int> removed;
    for (const HeldLock& lock : table.held) {
        struct stat st {};
        if (::fstat(lock.fd, &st) != 0 || st.st_dev != lock.device || st.st_ino != lock.inode)
            continue;  // lost (see intact): not the run's to close
        if (st.st_nlink == 0)
            removed.push_back(lock.fd);
        else
            ::close(lock.fd);
    }
    run_parallel(removed.size(), [&](std::size_t i) { ::close(removed[i]); });
    table.held.clear();
    table.listings.reset();
}

// Nothing is locked outside a SetLock: the run has no lock to keep it in.
LockResult refuse_without_run_lock(const std::string& named) {
    record_system_failure(named, "", ENOLCK);
    return LockResult::refused;
}

#ifdef __linux__
std::string command_of(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The kernel's lock table (a test may name a file to read in its place, to stand
// for a table that skipped the holder's line).
std::string lock_table() {
    std::string table;
    const char* seam = test_seam("CRV_LOCK_TABLE");
    const int fd = ::open(seam != nullptr ? seam : "/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return table;
    std::string buffer(1 << 20, '\0');
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) table.append(buffer.data(), got);
    ::close(fd);
    return table;
}

// The first other process the table shows holding a lock on the file, 0 when none
// is found. A line is
//   1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF
// (waiters are marked "->", and their lines are passed over). The device is the
// file system's, in hex; a file system whose files report another device number
// (a subvolume) is matched by its inode when only one entry has it.
long holder_in(const std::string& table, dev_t device, ino_t inode) {
    std::istringstream lines(table);
    std::string line;
    long by_inode = 0;
    int inode_matches = 0;
    const long self = long(::getpid());
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, id;
        long pid = 0;
        fields >> number >> type;
        if (type == "->") continue;
        if (!(fields >> mode >> access >> pid >> id) || pid <= 0 || pid == self) continue;
        unsigned major_no = 0, minor_no = 0;
        unsigned long long ino = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major_no, &minor_no, &ino) != 3) continue;
        if (ino != inode) continue;
        if (major_no == major(device) && minor_no == minor(device)) return pid;
        if (by_inode != pid) ++inode_matches;
        by_inode = pid;
    }
    return inode_matches == 1 ? by_inode : 0;
}

// True when the fdinfo text of a descriptor shows a lock (not a wait for one) on
// the inode; its lines are "lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF".
bool fdinfo_shows_lock(const std::string& text, ino_t inode) {
    std::istringstream lines(text);
    std::string line;
    std::string tail(1, ':');
    tail += std::to_string(inode);
    tail += ' ';
    while (std::getline(lines, line))
        if (line.starts_with("lock:") && line.find("->") == std::string::npos &&
            line.find(tail) != std::string::npos)
            return true;
    return false;
}

// The first other process with a descriptor of the file through which it holds a
// lock, 0 when none is found (processes of other users cannot be looked into). The
// kernel lists /proc and each /proc/PID/fd in number order, so a walk passes over
// no process or descriptor that stays while it runs.
long holder_by_descriptors(dev_t device, ino_t inode) {
    namespace fs = std::filesystem;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string pid = process->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == self)
            continue;
        std::error_code fd_error;
        for (fs::directory_iterator fd(process->path() / "fd", fd_error);
             !fd_error && fd != end; fd.increment(fd_error)) {
            struct stat st {};
            if (::stat(fd->path().c_str(), &st) != 0 || st.st_ino != inode ||
                st.st_dev != device)
                continue;
            std::ifstream info(process->path() / "fdinfo" / fd->path().filename());
            const std::string text(std::istreambuf_iterator<char>(info), {});
            if (fdinfo_shows_lock(text, inode)) return std::stol(pid);
        }
    }
    return 0;
}

// "shelver, process 1234", "" when the holder cannot be found. The table is made
// a page at a time as it is read, so while other processes lock and unlock files
// a read may skip the holder's line however it is read; when a few reads miss it,
// the processes' descriptors, which cannot skip it, are looked through.
std::string holder_of(dev_t device, ino_t inode) {
    long pid = 0;
    for (int attempt = 0; attempt < 3 && pid == 0; ++attempt)
        pid = holder_in(lock_table(), device, inode);
    if (pid == 0) pid = holder_by_descriptors(device, inode);
    if (pid == 0) return "";
    const std::string command = command_of(pid);
    return (command.empty() ? std::string("process ") : command + ", process ") +
           std::to_string(pid);
}
#else
std::string holder_of(dev_t, ino_t) {
    return "";
}
#endif

// Takes the lock on fd, which is this run's own descriptor of the file, in the
// run's SetLock; closes it when the lock cannot be had.
LockResult lock_descriptor(int fd, const struct stat& st, const std::string& named,
                           const std::string& path) {
    SetLock::Table& table = current->table();
    const int operation = (current->kind() == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            record_open_failure(
                {OpenReason::locked, named, path, 0, holder_of(st.st_dev, st.st_ino)});
        else
            record_system_failure(named, path, error);
        return LockResult::refused;
    }
    if (table.listings == nullptr) table.listings = std::make_unique<ListingBatch>();
    table.held.push_back({fd, st.st_dev, st.st_ino});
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
    struct stat st {};
    const int fd = open_regular_exact_with_status(path, Access::read, dos_name, &st);
    if (fd < 0) return LockResult::absent;
    if (holds(st.st_dev, st.st_ino)) {
        // Closing this second descriptor leaves the flock of the first in place.
        ::close(fd);
        return LockResult::already_held;
    }
    return lock_descriptor(fd, st, dos_name, path);
}

LockResult lock_open_file(int handle, const std::string& named) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        record_system_failure(named, "", errno);
        return LockResult::refused;
    }
    return lock_open_file_with_status(handle, st, named);
}

LockResult lock_open_file_with_status(int handle, const struct stat& st, const std::string& named) {
    if (current == nullptr) return refuse_without_run_lock(named);
    if (holds(st.st_dev, st.st_ino)) return LockResult::already_held;
    // A duplicate shares the open file description, and with it the flock, which
    // thus outlives the caller's descriptor.
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        record_system_failure(named, "", errno);
        return LockResult::refused;
    }
    return lock_descriptor(fd, st, named, "");
}

bool names_locked_file(const std::string& dos_name, const std::string& base) {
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    struct stat st {};
    if (resolved.ok && ::stat(resolved.path.c_str(), &st) == 0 && holds(st.st_dev, st.st_ino))
        return true;
    // The name finds another file now: its directory changed under the run, and
    // the names are looked up afresh.
    forget_listings();
    return false;
}

bool set_lock_held() {
    return any_held();
}

void release_locks_for_removal() {}

void release_set_lock() {
    if (current != nullptr) release(current->table());
}

}  // namespace platform
