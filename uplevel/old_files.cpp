// The 3.04 files of the conversion list: the confirmation that guards them, the
// names they have on the disk, their renaming to .OLD and final deletion, and
// fixed-length reads from them through a large read-ahead.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/fail.h"
#include "board/unfinished_conversion.h"
#include "platform/dos_path.h"
#include "platform/durable.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

namespace {

static_assert(std::size(CONVERSION_FILE_BASES) == CONVERSION_FILES);

std::string native(const std::string& dos_name) {
    return platform::native_path(dos_name);
}

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// The index of a conversion-list file named base + extension in any case, or -1.
int list_index(const std::string& name, const char* extension) {
    for (int i = 0; i < CONVERSION_FILES; ++i) {
        if (platform::same_name_ignoring_case(name,
                                              std::string(CONVERSION_FILE_BASES[i]) + extension))
            return i;
    }
    return -1;
}

}  // namespace

const char* conversion_base(int i) {
    return CONVERSION_FILE_BASES[i];
}

std::string old_name_for(const std::string& found_dat) {
    std::string old = found_dat;
    const std::size_t dot = old.size() - 4;  // found names end in ".DAT" in some case
    const char upper[] = ".OLD", lower[] = ".old";
    for (std::size_t k = 1; k < 4; ++k)
        old[dot + k] = is_lower(found_dat[dot + k]) ? lower[k] : upper[k];
    return old;
}

void set_found_name(UplevelRun& run, int i, const std::string& found_dat) {
    run.conversion_list[i].dat = found_dat;
    run.conversion_list[i].old = old_name_for(found_dat);
}

std::string found_name(const UplevelRun& run, int i) {
    return run.conversion_list[i].dat;
}

std::string found_old_name(const UplevelRun& run, int i) {
    return run.conversion_list[i].old;
}

void print_banner(const char* second_line) {
    std::printf("UPLEVEL - Corvane 3.04 -> 4.20 conversion\n");
    std::printf("%s\n\n", second_line);
}

bool ask_are_you_sure() {
    std::printf("Are you sure? ");
    std::fflush(stdout);
    char line[128];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;  // end of input: no
    return line[0] == 'y' || line[0] == 'Y';
}

bool confirm_conversion() {
    print_banner("Converts the board files of this directory to the new format in place.");
    lock_before_asking();
    return ask_are_you_sure();
}

void rename_old_files(UplevelRun& run) {
    for (OldFileName& file : run.conversion_list) {
        // DOS refuses to rename onto an existing name; replacing it would lose the
        // .OLD copy of an earlier run.
        if (!platform::rename_no_replace(native(file.dat), native(file.old))) {
            const int error = errno;
            fail_with("Can't rename old files", file.dat,
                      std::string("cannot be renamed to ") + file.old + ": " + std::strerror(error),
                      nullptr);
        }
        file.renamed = true;
    }
    // The originals must be findable under their .OLD names after a power loss.
    if (!platform::sync_directory(""))
        fail_with("Can't rename old files", ".",
                  std::string("the renamed entries cannot be "
                              "flushed to the disk: ") +
                      std::strerror(errno),
                  nullptr);
}

void rename_files_back(UplevelRun& run, std::string* problems) {
    for (int i = CONVERSION_FILES - 1; i >= 0; --i) {
        OldFileName& file = run.conversion_list[i];
        if (!file.renamed) continue;
        if (platform::rename_no_replace(native(file.old), native(file.dat))) {
            file.renamed = false;
            continue;
        }
        *problems += "uplevel: " + file.old + ": cannot be renamed back to " + file.dat + ": " +
                     std::strerror(errno) + " (rename it by hand)\n";
    }
    platform::sync_directory("");
}

void kill_old_files(UplevelRun& run) {
    for (const OldFileName& file : run.conversion_list) {
        if (!platform::remove_file(native(file.old))) {
            const int error = errno;
            fail_with("Can't kill old files", file.old, std::strerror(error),
                      "the 4.20 data set is whole: run uplevel --undo to delete the remaining .OLD files");
        }
    }
}

OldFile::OldFile(const UplevelRun& run, const char* name, const char* open_message) : name_(name) {
    // The files of the list are read under the .OLD names they were renamed to.
    const int i = list_index(name, ".OLD");
    if (i >= 0 && run.conversion_list[i].renamed) name_ = run.conversion_list[i].old;
    fd_ = platform::open_regular(name_, platform::Access::read);
    if (fd_ < 0) {
        const platform::OpenFailure& failure = platform::last_open_failure();
        fail_with(open_message, platform::failure_file_name(failure),
                  platform::describe_open_failure(failure), nullptr);
    }
    uint64_t size = 0;
    if (platform::file_size(fd_, &size)) unread_ = std::size_t(size);
}

OldFile::~OldFile() {
    if (fd_ >= 0) platform::close_file(fd_);
}

void OldFile::read(uint8_t* buffer, std::size_t size, const char* read_message) {
    std::size_t done = 0;
    while (done < size) {
        if (ahead_at_ == ahead_.size()) refill(read_message);
        const std::size_t n = std::min(size - done, ahead_.size() - ahead_at_);
        std::memcpy(buffer + done, ahead_.data() + ahead_at_, n);
        ahead_at_ += n;
        done += n;
    }
}

const uint8_t* OldFile::read_in_place(std::size_t size, const char* read_message) {
    if (ahead_at_ == ahead_.size()) refill(read_message);
    if (ahead_.size() - ahead_at_ >= size) {
        const uint8_t* bytes = ahead_.data() + ahead_at_;
        ahead_at_ += size;
        return bytes;
    }
    spanning_.resize(size);
    read(spanning_.data(), size, read_message);
    return spanning_.data();
}

// Reads ahead up to READ_AHEAD bytes, never past the length the file had when it
// was opened, so the last read ends at the file's end; a file that grew since, or
// whose length is unknown, is read on in whole read-ahead blocks.
void OldFile::refill(const char* read_message) {
    const std::size_t want = unread_ != 0 ? std::min(unread_, READ_AHEAD) : READ_AHEAD;
    ahead_.resize(want);
    ahead_at_ = 0;
    for (;;) {
        const int64_t n = platform::read_some(fd_, ahead_.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            fail_with(read_message, name_, std::strerror(error), nullptr);
        }
        if (n == 0)
            fail_with(read_message, name_, "ends before the records that SYSINFO counts",
                      "the 3.04 file is short or damaged: restore it from a copy");
        ahead_.resize(std::size_t(n));
        unread_ -= std::min(unread_, std::size_t(n));
        return;
    }
}

void OldFile::close(const char* close_message) {
    int fd = fd_;
    fd_ = -1;
    if (!platform::close_file(fd)) {
        const int error = errno;
        fail_with(close_message, name_, std::strerror(error), nullptr);
    }
}

void copy_field_text(uint8_t* dst, const uint8_t* src, std::size_t max_chars) {
    for (std::size_t i = 0; i < max_chars; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return;
    }
    dst[max_chars] = 0;
}
