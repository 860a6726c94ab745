// io_floor: the least I/O a program's job needs, done in one process with the
// plain calls the programs use, so that a benchmark can set each program beside
// the floor of its own work. Steps run in the order given:
//   -r FILE       read FILE whole (in 1 MB reads)
//   -w FILE       rewrite FILE's bytes in place and fdatasync it
//   -n FILE SIZE  create (or truncate) FILE, write SIZE bytes, fdatasync it
//   -a FILE SIZE  append SIZE bytes to FILE and fdatasync it
//   -o DIR        open and close every entry of DIR (read-only)
//   -u FILE       unlink FILE
//   -W SIZE       write SIZE bytes to standard output
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> buffer(1 << 20);

[[noreturn]] void fail(const std::string& what) {
    std::perror(("io_floor: " + what).c_str());
    std::exit(1);
}

void write_all(int fd, const char* p, std::size_t n, const std::string& name) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done <= 0) fail(name);
        p += done;
        n -= std::size_t(done);
    }
}

void read_file(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) fail(path);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

void rewrite_file(const char* path) {
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) fail(path);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n <= 0) break;
        if (::pwrite(fd, buffer.data(), std::size_t(n), at) != n) fail(path);
        at += n;
    }
    if (::fdatasync(fd) != 0) fail(path);
    ::close(fd);
}

void write_size(const char* path, long long size, int flags) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0) fail(path);
    std::memset(buffer.data(), 0, buffer.size());
    for (long long left = size; left > 0;) {
        const std::size_t n = std::size_t(std::min<long long>(left, (long long)buffer.size()));
        write_all(fd, buffer.data(), n, path);
        left -= (long long)n;
    }
    if (::fdatasync(fd) != 0) fail(path);
    ::close(fd);
}

void open_each(const char* dir) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) fail(dir);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = ::openat(dirfd(d), e->d_name, O_RDONLY);
        if (fd >= 0) ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const bool sized = step == "-n" || step == "-a";
        if (i + (sized ? 2 : 1) >= argc) {
            std::fprintf(stderr, "io_floor: %s needs an argument\n", step.c_str());
            return 2;
        }
        if (step == "-r") {
            read_file(argv[++i]);
        } else if (step == "-w") {
            rewrite_file(argv[++i]);
        } else if (sized) {
            const char* path = argv[++i];
            write_size(path, std::atoll(argv[++i]), step == "-n" ? O_TRUNC : O_APPEND);
        } else if (step == "-o") {
            open_each(argv[++i]);
        } else if (step == "-u") {
            if (::unlink(argv[++i]) != 0) fail(argv[i]);
        } else if (step == "-W") {
            long long left = std::atoll(argv[++i]);
            std::memset(buffer.data(), 'x', buffer.size());
            while (left > 0) {
                const std::size_t n = std::size_t(std::min<long long>(left, (long long)buffer.size()));
                write_all(1, buffer.data(), n, "standard output");
                left -= (long long)n;
            }
        } else {
            std::fprintf(stderr, "io_floor: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
