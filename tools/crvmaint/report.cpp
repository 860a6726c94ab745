// The lines crvmaint prints on standard error: the files named as CRV.P names
// them, record-manager statuses in words, and what to do next.
#include <cstdio>
#include <vector>

#include "board/status_explanation.h"
#include "platform/code_page.h"
#include "platform/exit_status.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "record_manager/record_manager.h"
#include "tools/crvmaint/maint.h"

namespace maint {

const char* const REBUILD_FIRST = "run mendall -G:Y -F:N -L:Y in the board's directory first";
const char* const FORCED_REBUILD_FIRST =
    "a forced rebuild repairs it: run mendall -G:Y -F:Y -L:Y in the board's directory first";
const char* const LINK_CHECK_FIRST =
    "mendall's link check repairs the messages: run mendall -G:N -L:Y in the board's "
    "directory first";

void say(const std::string& text) {
    std::fprintf(stderr, "crvmaint: %s\n", platform::terminal_text(text).c_str());
}

namespace {

std::string set_file_name(bool index, int16_t number) {
    std::vector<SetFile> files;
    isam_set_files("CRV.P", &files);
    for (const SetFile& f : files)
        if (f.index == index && f.number == number) return f.name;
    return (index ? "key " : "data file ") + std::to_string(number);
}

}  // namespace

std::string data_name(int16_t file) {
    return set_file_name(false, file);
}

std::string index_name(int16_t key) {
    return set_file_name(true, key);
}

std::string status_words(int16_t status, int16_t file) {
    return failure_text(rm_failure_for(status, file));
}

int stop_after_failed_change(const std::string& file_name, const std::string& what,
                             int16_t status, int16_t file, const char* again) {
    say(file_name + ": " + what + ": " + status_words(status, file) +
        " (the set is left marked for repair: run mendall -G:Y -F:N -L:Y in the board's "
        "directory, then " + again + ")");
    return platform::EXIT_FAILED;
}

bool close_set() {
    if (const int16_t status = isam_close_set()) {
        const int16_t file = isam_status_file();
        say("closing the file set failed: " + status_words(status, file) +
            " (run crvcheck, then mendall as it says)");
        return false;
    }
    return true;
}

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int interrupted_status() {
    const int signal = platform::interrupt_signal();
    return signal == 0 ? 0 : platform::EXIT_SIGNAL + signal;
}

}  // namespace maint
