// Durable file operations and their test log (see durable.h).
#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/dos_path.h"
#include "platform/test_seam.h"

namespace platform {

namespace {

// The log file's descriptor, opened at the first event; -1 when not logging.
int log_fd() {
    // The lambda runs once, at the first call, so CRV_IO_LOG is read a single time and a later
    // change to it has no effect. A failed open also leaves -1, and the program then runs on
    // without a log.
    static const int fd = [] {
        const char* path = platform::test_seam("CRV_IO_LOG");
        if (path == nullptr || *path == '\0') return -1;
        // O_APPEND puts each write at the current end of the file, so programs that run one after
        // another or together add to the same log instead of overwriting it.
        const int opened = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        forget_listings();  // the log may be a new name in a directory looked up
        return opened;
    }();
    return fd;
}

std::string last_part(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Callers have just a descriptor, so the name is read back from the link the kernel keeps for it
// under /proc. Where that cannot be read, descriptor 7 is logged as "fd7".
std::string name_of_handle(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return "fd" + std::to_string(fd);
    target[n] = '\0';
    return last_part(target);
}

void log_line(const std::string& line) {
    const int fd = log_fd();
    if (fd < 0) return;
    const std::string text = line + "\n";
    // One write per event, so that lines never interleave and none is held back.
    [[maybe_unused]] ssize_t ignored = ::write(fd, text.data(), text.size());
}

bool logging() {
    return log_fd() >= 0;
}

}  // namespace

bool sync_handle(int fd) {
    // The line is written before the sync, so that nothing runs after fdatasync that could change
    // errno, which sync_files reads on failure.
    if (logging()) log_line("sync " + name_of_handle(fd));
    return ::fdatasync(fd) == 0;
}

bool sync_file(const std::string& native_path) {
    const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = sync_handle(fd);
    // close stands first in the expression so that it runs even when the sync has failed.
    return ::close(fd) == 0 && synced;
}

std::size_t sync_files(const std::vector<std::string>& native_paths) {
    std::vector<int> fds;
    // The size of the list stands for "no failure yet"; a smaller value is the index of the file
    // that failed. If the second of three paths cannot be opened, this becomes 1, the syncs are
    // skipped, the first file is closed and 1 is returned.
    std::size_t failed = native_paths.size();
    int error = 0;
    for (const std::string& path : native_paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            failed = fds.size();
            error = errno;
            break;
        }
        fds.push_back(fd);
    }
    if (failed == native_paths.size()) {
        // Where the system has no such call, or refuses it, the syncs do all of it.
#if defined(SYNC_FILE_RANGE_WRITE)
        for (const int fd : fds) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        // Offset 0 with length 0 covers the whole file. These calls write out data pages but
        // neither metadata nor the disk's own cache, so the syncs below are still needed for
        // durability.
        for (const int fd : fds)
            ::sync_file_range(fd, 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
#endif
        for (std::size_t i = 0; i < fds.size() && failed == native_paths.size(); ++i) {
            if (!sync_handle(fds[i])) {
                failed = i;
                error = errno;
            }
        }
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // Every descriptor is closed whatever happened before. A failed close counts when its
        // index is lower than the failure already held: with a sync failure at 2 and a close
        // failure at 0, the result is 0.
        if (::close(fds[i]) != 0 && i < failed) {
            failed = i;
            error = errno;
        }
    }
    // Later calls may have changed errno, so the value saved with the reported index is put back.
    if (failed < native_paths.size()) errno = error;
    return failed;
}

bool sync_directory(const std::string& native_dir) {
    // directory_of gives "" for a bare name, and open would refuse an empty path.
    const std::string dir = native_dir.empty() ? "." : native_dir;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (logging()) log_line("syncdir " + dir);
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

namespace {

// The seam number of a CRV_ variable (see durable.h); 0 = unset.
unsigned long seam_number(const char* name) {
    const char* text = platform::test_seam(name);
    // Text that does not start with a number converts to 0 and so counts as unset.
    return text == nullptr ? 0ul : std::strtoul(text, nullptr, 10);
}

// The n-th call of a counted operation, for the seams that fail or end it.
bool is_call(unsigned long* calls, unsigned long n) {
    // The count goes up before the comparison, so the first call is number 1 and an unset seam, 0,
    // matches no call.
    return ++*calls == n;
}

}  // namespace

bool rename_no_replace(const std::string& from, const std::string& to) {
    static const unsigned long fail_at = seam_number("CRV_FAIL_AT_RENAME");
    static unsigned long renames = 0;
    // Tested ahead of the log and the rename, so a forced failure leaves no line and touches no
    // file.
    if (is_call(&renames, fail_at)) {
        errno = EIO;
        return false;
    }
    if (logging()) log_line("rename " + last_part(from) + " " + last_part(to));
    forget_listings();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks this kind of rename. Other
    // errors, such as EEXIST for a target that is there, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // Until this call succeeds both names lead to the same file, so a stop between the two steps
    // loses no data.
    return ::unlink(from.c_str()) == 0;
}

bool remove_file(const std::string& native_path) {
    static const unsigned long crash_at = seam_number("CRV_CRASH_AT_REMOVE");
    static const unsigned long fail_at = seam_number("CRV_FAIL_AT_REMOVE");
    static unsigned long removals = 0;
    if (is_call(&removals, crash_at)) ::_exit(99);
    // Compares the counter directly, since a second is_call would count the same deletion twice.
    if (removals == fail_at) {
        errno = EIO;
        return false;
    }
    if (logging()) log_line("remove " + last_part(native_path));
    forget_listings();
    return ::unlink(native_path.c_str()) == 0;
}

void log_block_write(int fd, uint32_t block_no, uint16_t block_size, const void* bytes,
                     uint16_t count) {
    // Returns before the name lookup and the hash, which would otherwise cost time on each block.
    if (!logging()) return;
    log_line("write " + name_of_handle(fd) + " " + std::to_string(block_no) + " " +
             std::to_string(block_size) + " " +
             std::to_string(count == 0 ? 0 : *static_cast<const uint8_t*>(bytes)) + " " +
             std::to_string(fnv1a(bytes, count)));
}

void log_partial_write(int fd, uint32_t block_no, uint16_t block_size) {
    if (!logging()) return;
    log_line("partial " + name_of_handle(fd) + " " + std::to_string(block_no) + " " +
             std::to_string(block_size));
}

uint64_t fnv1a(const void* bytes, std::size_t count) {
    uint64_t hash = 0xCBF29CE484222325ull;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // XOR comes before the multiplication, as FNV-1a requires, and the product wraps modulo 2^64.
    // With no bytes the starting value is returned.
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

std::string directory_of(const std::string& native_path) {
    const std::size_t slash = native_path.find_last_of('/');
    if (slash == std::string::npos) return "";
    // A slash at position 0 is the root itself: "/a" gives "/", while "dir/a" gives "dir".
    return slash == 0 ? "/" : native_path.substr(0, slash);
}

}  // namespace platform
