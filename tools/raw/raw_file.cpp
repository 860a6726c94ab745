// Read-only file access for the operator tools: non-blocking open of regular
// files only, bounded positional reads.
#include "tools/raw/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"

namespace raw {

RawFile::~RawFile() {
    if (fd_ >= 0) ::close(fd_);
}

OpenResult RawFile::open(const std::string& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? OpenResult::missing : OpenResult::unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return OpenResult::unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenResult::not_regular;
    }
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    return OpenResult::ok;
}

bool RawFile::read(uint64_t offset, std::size_t count, uint8_t* out) const {
    if (fd_ < 0 || offset > size_ || count > size_ - offset) return false;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool RawFile::read_all(std::vector<uint8_t>& out, uint64_t limit) const {
    if (size_ > limit) return false;
    out.assign(std::size_t(size_), 0);
    return size_ == 0 || read(0, std::size_t(size_), out.data());
}

std::string join_path(const std::string& dir, const std::string& dos_name) {
    std::string name = platform::native_path(dos_name);
    if (!name.empty() && name[0] == '/') return name;
    if (dir.empty() || dir == ".") return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace raw
