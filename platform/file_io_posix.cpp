// The POSIX transfers, sizes, kinds of names and directory listings (see file_io.h).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace platform {

int64_t read_at(int fd, void* buffer, std::size_t count, uint64_t offset) {
    return ::pread(fd, buffer, count, off_t(offset));
}

int64_t write_at(int fd, const void* buffer, std::size_t count, uint64_t offset) {
    return ::pwrite(fd, buffer, count, off_t(offset));
}

int64_t read_some(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count);
}

int64_t write_some(int fd, const void* buffer, std::size_t count) {
    return ::write(fd, buffer, count);
}

bool close_file(int fd) {
    return ::close(fd) == 0;
}

std::FILE* reading_stream(int fd) {
    return ::fdopen(fd, "r");
}

bool file_size(int fd, uint64_t* size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

namespace {

PathKind kind_of(int result, const struct stat& st) {
    if (result != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::error;
    if (S_ISREG(st.st_mode)) return PathKind::regular;
    if (S_ISDIR(st.st_mode)) return PathKind::directory;
    if (S_ISLNK(st.st_mode)) return PathKind::symbolic_link;
    return PathKind::other;
}

}  // namespace

PathKind path_kind(const std::string& native_path) {
    struct stat st {};
    const int result = ::lstat(native_path.c_str(), &st);
    return kind_of(result, st);
}

PathKind followed_path_kind(const std::string& native_path) {
    struct stat st {};
    const int result = ::stat(native_path.c_str(), &st);
    return kind_of(result, st);
}

bool list_directory(const std::string& native_dir, std::vector<std::string>* names) {
    DIR* d = ::opendir(native_dir.empty() ? "." : native_dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* entry = ::readdir(d)) names->emplace_back(entry->d_name);
    ::closedir(d);
    return true;
}

bool list_directory_kinds(const std::string& native_dir, std::vector<ListedName>* names) {
    DIR* d = ::opendir(native_dir.empty() ? "." : native_dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* entry = ::readdir(d)) {
        PathKind kind = PathKind::error;
        switch (entry->d_type) {
            case DT_REG: kind = PathKind::regular; break;
            case DT_DIR: kind = PathKind::directory; break;
            case DT_LNK: kind = PathKind::symbolic_link; break;
            case DT_UNKNOWN: break;
            default: kind = PathKind::other; break;
        }
        names->push_back({entry->d_name, kind});
    }
    ::closedir(d);
    return true;
}

bool enter_directory(const std::string& native_dir) {
    return ::chdir(native_dir.c_str()) == 0;
}

std::string running_program_path() {
#ifdef __linux__
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n > 0) return std::string(target, std::size_t(n));
#endif
    return "";
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

void write_error_text(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= std::size_t(n);
    }
}

void exit_now(int status) {
    ::_exit(status);
}

}  // namespace platform
