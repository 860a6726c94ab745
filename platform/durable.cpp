// Durable file operations and their test log (see durable.h); the system calls
// behind them are in durable_posix.cpp and durable_win32.cpp.
#include "platform/durable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/dos_path.h"
#include "platform/durable_system.h"
#include "platform/file_io.h"
#include "platform/test_seam.h"

namespace platform {

namespace {

// The log file, opened at the first event; -1 when not logging.
int log_fd() {
    static const int fd = [] {
        const char* path = platform::test_seam("CRV_IO_LOG");
        if (path == nullptr || *path == '\0') return -1;
        const int opened = system::open_log(path);
        forget_listings();  // the log may be a new name in a directory looked up
        return opened;
    }();
    return fd;
}

std::string last_part(const std::string& path) {
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void log_line(const std::string& line) {
    const int fd = log_fd();
    if (fd < 0) return;
    system::append_log(fd, line + "\n");
}

bool logging() {
    return log_fd() >= 0;
}

void log_directory_sync(const std::string& dir) {
    if (logging()) log_line("syncdir " + dir);
}

}  // namespace

bool sync_handle(int fd) {
    if (logging()) log_line("sync " + system::handle_name(fd));
    return system::sync_data(fd);
}

std::size_t sync_files(const std::vector<std::string>& native_paths) {
    return system::sync_paths(native_paths, sync_handle);
}

bool sync_directory(const std::string& native_dir) {
    return system::sync_directory_entries(native_dir.empty() ? "." : native_dir,
                                          log_directory_sync);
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
    static const unsigned long crash_at = seam_number("CRV_CRASH_AT_RENAME");
    static const unsigned long fail_at = seam_number("CRV_FAIL_AT_RENAME");
    static unsigned long renames = 0;
    if (is_call(&renames, crash_at)) exit_now(99);
    if (renames == fail_at) {
        errno = EIO;
        return false;
    }
    if (logging()) log_line("rename " + last_part(from) + " " + last_part(to));
    forget_listings();
    return system::rename_without_replacing(from, to);
}

bool remove_file(const std::string& native_path) {
    static const unsigned long crash_at = seam_number("CRV_CRASH_AT_REMOVE");
    static const unsigned long fail_at = seam_number("CRV_FAIL_AT_REMOVE");
    static unsigned long removals = 0;
    if (is_call(&removals, crash_at)) exit_now(99);
    if (removals == fail_at) {
        errno = EIO;
        return false;
    }
    if (logging()) log_line("remove " + last_part(native_path));
    forget_listings();
    return system::remove_name(native_path);
}

bool block_writes_logged() {
    return logging();
}

void log_block_write(int fd, uint32_t block_no, uint16_t block_size, const void* bytes,
                     uint16_t count) {
    if (!logging()) return;
    log_line("write " + system::handle_name(fd) + " " + std::to_string(block_no) + " " +
             std::to_string(block_size) + " " +
             std::to_string(count == 0 ? 0 : *static_cast<const uint8_t*>(bytes)) + " " +
             std::to_string(fnv1a(bytes, count)));
}

void log_partial_write(int fd, uint32_t block_no, uint16_t block_size) {
    if (!logging()) return;
    log_line("partial " + system::handle_name(fd) + " " + std::to_string(block_no) + " " +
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
    const std::size_t slash = native_path.find_last_of(PATH_SEPARATORS);
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : native_path.substr(0, slash);
}

}  // namespace platform
