// The 3.04 files of the conversion list: the confirmation that guards them, their
// renaming to .OLD and final deletion, and plain fixed-length reads from them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/fail.h"
#include "platform/dos_path.h"
#include "platform/durable.h"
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
        // DOS refuses to rename onto an existing name; replacing it would lose the
        // .OLD copy of an earlier run.
        if (!platform::rename_no_replace(from, to)) fail("Can't rename old files");
    }
    // The originals must be findable under their .OLD names after a power loss.
    if (!platform::sync_directory("")) fail("Can't rename old files");
}

void kill_old_files() {
    for (const char* base : conversion_list) {
        if (!platform::remove_file(native(std::string(base) + ".OLD")))
            fail("Can't kill old files");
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
