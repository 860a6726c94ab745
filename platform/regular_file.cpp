// Non-blocking opens of regular files only, and creation that never follows a
// link nor truncates a file it does not recognise.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/open_failure.h"
#include "platform/posix_open.h"
#include "platform/set_lock.h"

namespace platform {

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a plain file";
}

int fail_not_regular(const std::string& named, const std::string& path, mode_t mode, int fd) {
    if (fd >= 0) ::close(fd);
    record_open_failure({OpenReason::not_regular, named, path, 0, kind_of(mode)});
    return -1;
}

int fail_system(const std::string& named, const std::string& path, int error, int fd) {
    if (fd >= 0) ::close(fd);
    record_system_failure(named, path, error);
    return -1;
}

// The opened descriptor must still be a regular file (the name may have changed
// between the look and the open); then it is made blocking for ordinary I/O. Its
// status flags are the ones it was opened with (`access_mode`, which F_SETFL leaves
// alone, and O_NONBLOCK), so they are set without being read first. The status
// the check read is left in *st.
int finish_open(int fd, const std::string& named, const std::string& path, int access_mode,
                struct stat* st) {
    if (::fstat(fd, st) != 0) return fail_system(named, path, errno, fd);
    if (!S_ISREG(st->st_mode)) return fail_not_regular(named, path, st->st_mode, fd);
    if (::fcntl(fd, F_SETFL, access_mode) != 0) return fail_system(named, path, errno, fd);
    return fd;
}

// While the run holds locks, a file it may change is locked before it is used: a
// file created anew, or reached later in the run, is then covered as well. st is
// the descriptor's status.
int lock_for_change(int fd, const struct stat& st, const std::string& named) {
    if (fd < 0 || !set_lock_held()) return fd;
    if (lock_open_file_with_status(fd, st, named) == LockResult::refused) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int lock_for_change(int fd, const std::string& named) {
    if (fd < 0 || !set_lock_held()) return fd;
    if (lock_open_file(fd, named) == LockResult::refused) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int open_regular_exact_with_status(const std::string& native_path, Access access,
                                   const std::string& named, struct stat* st) {
    clear_open_failure();
    // Looked at before the open, so that a device is never opened at all.
    if (::stat(native_path.c_str(), st) != 0) return fail_system(named, native_path, errno, -1);
    if (!S_ISREG(st->st_mode)) return fail_not_regular(named, native_path, st->st_mode, -1);
    const int mode = access == Access::read ? O_RDONLY : O_RDWR;
    const int fd = ::open(native_path.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_system(named, native_path, errno, -1);
    const int opened = finish_open(fd, named, native_path, mode, st);
    return access == Access::read ? opened : lock_for_change(opened, *st, named);
}

int open_regular_exact(const std::string& native_path, Access access, const std::string& named) {
    struct stat st {};
    return open_regular_exact_with_status(native_path, access, named, &st);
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

int64_t regular_file_size(const std::string& native_path) {
    return regular_file_size_at(AT_FDCWD, native_path);
}

int64_t regular_file_size_at(int directory_fd, const std::string& name) {
    FileIdentity unused;
    return regular_file_size_at(directory_fd, name, &unused);
}

int64_t regular_file_size_at(int directory_fd, const std::string& name, FileIdentity* identity) {
    const int fd =
        ::openat(directory_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const bool told = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!told) return -1;
    *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

int open_directory(const std::string& native_dir) {
    return ::open(native_dir.empty() ? "." : native_dir.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::FILE* open_regular_stream(const std::string& dos_name, const std::string& base) {
    // The parameter file: one replaced by rename after the run locked the set is
    // locked in its turn before a line of it is read.
    const int fd = lock_for_change(open_regular(dos_name, Access::read, base), dos_name);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr) {
        const std::string path = resolve_dos_name(dos_name, base).path;
        fail_system(dos_name, path, errno, fd);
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
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            record_open_failure({OpenReason::symbolic_link, dos_name, path, 0, ""});
            return -1;
        }
        if (!S_ISREG(st.st_mode)) return fail_not_regular(dos_name, path, st.st_mode, -1);
    }
    // No O_TRUNC: what is there is judged first, and emptied only when it may be.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    forget_listings();  // the directory may hold a new name
    if (fd < 0) {
        if (errno == ELOOP) {
            record_open_failure({OpenReason::symbolic_link, dos_name, path, 0, ""});
            return -1;
        }
        return fail_system(dos_name, path, errno, -1);
    }
    if (finish_open(fd, dos_name, path, O_RDWR, &st) < 0) return -1;
    // Locked before anything of what is there is judged or emptied.
    if (lock_for_change(fd, st, dos_name) < 0) return -1;
    if (::fstat(fd, &st) != 0) return fail_system(dos_name, path, errno, fd);
    if (st.st_size > 0) {
        if (may_replace == nullptr || !may_replace(fd, uint64_t(st.st_size))) {
            ::close(fd);
            record_open_failure({OpenReason::foreign, dos_name, path, 0, ""});
            return -1;
        }
        if (::ftruncate(fd, 0) != 0) return fail_system(dos_name, path, errno, fd);
    }
    return fd;
}

bool file_identity(const std::string& dos_name, FileIdentity* identity, const std::string& base) {
    const ResolvedPath resolved = resolve_dos_name(dos_name, base);
    struct stat st {};
    if (!resolved.ok || ::stat(resolved.path.c_str(), &st) != 0) return false;
    *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

bool open_file_identity(int handle, FileIdentity* identity) {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0) return false;
    *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

bool replace_any(int, uint64_t) {
    return true;
}

}  // namespace platform
