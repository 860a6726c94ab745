// The POSIX side of the durable operations (see durable_system.h): fdatasync,
// a directory's fsync and the no-replace rename of Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/durable_system.h"

namespace platform::system {

int open_log(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void append_log(int log, const std::string& text) {
    [[maybe_unused]] ssize_t ignored = ::write(log, text.data(), text.size());
}

std::string handle_name(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return "fd" + std::to_string(fd);
    target[n] = '\0';
    const std::string path = target;
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sync_data(int fd) {
    return ::fdatasync(fd) == 0;
}

std::size_t sync_paths(const std::vector<std::string>& native_paths, SyncOne sync) {
    std::vector<int> fds;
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
        for (std::size_t i = 0; i < fds.size() && failed == native_paths.size(); ++i) {
            if (!sync(fds[i])) {
                failed = i;
                error = errno;
            }
        }
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (::close(fds[i]) != 0 && i < failed) {
            failed = i;
            error = errno;
        }
    }
    if (failed < native_paths.size()) errno = error;
    return failed;
}

bool sync_directory_entries(const std::string& dir, void (*opened)(const std::string& dir)) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    opened(dir);
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

bool rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

bool remove_name(const std::string& native_path) {
    return ::unlink(native_path.c_str()) == 0;
}

}  // namespace platform::system
