// The 3.04 files of the conversion list: the confirmation that guards them, their
// renaming to .OLD and final deletion, and plain fixed-length reads from them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/fail.h"
#include "platform/dos_path.h"
#include "uplevel/uplevel.h"

namespace {

// The conversion list, in the order the files are renamed and deleted.
constexpr const char* conversion_list[] = {
    "CFGINFO",  "SYSINFO", "MSGKEY", "MSGHEAD", "MSGTEXT", "USERKEY",
    "USERDESC", "UDKEY1",  "UDKEY2", "UDHEAD",  "UDDESC",  "USERLOG",
};

std::string native(const std::string& dos_name) {
    return platform::native_path(dos_name);
}

// DOS refuses to rename onto an existing name; POSIX rename would replace it and
// lose the .OLD copy of an earlier run, so the target must not exist.
bool rename_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link fails on an existing name.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    return unlink(from.c_str()) == 0;
}

}  // namespace

bool confirm_conversion() {
    std::printf("UPLEVEL - Corvane 3.04 -> 4.20 conversion\n");
    std::printf("Converts the board files of this directory to the new format in place.\n\n");
    std::printf("Are you sure? ");
    std::fflush(stdout);
    char line[128];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;  // end of input: no
    return line[0] == 'y' || line[0] == 'Y';
}

void rename_old_files() {
    for (const char* base : conversion_list) {
        const std::string from = native(std::string(base) + ".DAT");
        const std::string to = native(std::string(base) + ".OLD");
        if (!rename_without_replacing(from, to)) fail("Can't rename old files");
    }
}

void kill_old_files() {
    for (const char* base : conversion_list) {
        if (unlink(native(std::string(base) + ".OLD").c_str()) != 0) fail("Can't kill old files");
    }
}

OldFile::OldFile(const char* name, const char* open_message) {
    fd_ = ::open(native(name).c_str(), O_RDONLY);
    if (fd_ < 0) fail(open_message);
}

OldFile::~OldFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OldFile::read(uint8_t* buffer, std::size_t size, const char* read_message) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd_, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(read_message);
        done += std::size_t(n);
    }
}

void OldFile::close(const char* close_message) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(close_message);
}

void copy_text(uint8_t* dst, const uint8_t* src, std::size_t max_chars) {
    for (std::size_t i = 0; i < max_chars; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return;
    }
    dst[max_chars] = 0;
}
