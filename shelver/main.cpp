// SHELVER: puts the files of one directory on offer in a file area of the
// board. Reads the options, opens the file set, scans, closes and prints the total.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "board/fatal_explanation.h"
#include "board/board_layout.h"
#include "board/board_records.h"
#include "board/status_explanation.h"
#include "board/fail.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"
#include "record_manager/record_manager.h"
#include "shelver/archive_description.h"
#include "shelver/descriptions.h"
#include "shelver/options.h"
#include "shelver/scan.h"

namespace {

constexpr platform::OptionHelp OPTIONS[] = {
    {"-B", "mark every file added binary"},
    {"-T", "mark every file added text (without -B or -T: by its extension)"},
    {"-D:n", "file area n, 1 to 255, for every file added (default 0)"},
    {"-S:x", "class x, one hexadecimal digit, for every file added (default 0)"},
    {"-N", "not interactive: list the new files and add them without descriptions"},
    {"--diz", "describe an archive by the FILE_ID.DIZ (or DESC.SDI) inside it, without asking"},
    {"--list FILE", "describe the files FILE lists (FILES.BBS style), without asking"},
    {"DIR\\PATTERN", "directories to scan, each with a DOS wildcard pattern (default *.* here)"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "shelver", "[-B|-T] [-D:n] [-S:x] [-N] [--diz] [--list FILE] [DIR\\PATTERN ...]",
    "Adds the new files of a directory, with descriptions, to a board file area.", OPTIONS};

// The entry step looks a file up by its 15-byte key_name alone: a parameter file
// that gives key 2 another key would make it read past its key buffer, so such
// a set is not used. (The record length is the board layout check's.)
bool file_name_key_fits() {
    const IndexFileControl* names = idx_control(FILE_NAME_KEY);
    const KeyLayout* layout = isam_key_layout(FILE_NAME_KEY);
    return names != nullptr && isam_data_file_of_key(FILE_NAME_KEY) == FILE_AREA_DATA &&
           names->key_length == int16_t(KEY_NAME_WIDTH) && layout != nullptr &&
           layout->segment_offset[0] == int16_t(file_area::key_name) &&
           layout->segment_length[0] == int16_t(KEY_NAME_WIDTH) && layout->segment_offset[1] < 0;
}

// The line after "Can't open ISAM files": which file and why, from the failure
// the open reported, and what to do.
std::string why_the_set_did_not_open() {
    const Failure& failure = rm_isam_failure();
    std::string advice = failure_advice(failure);
    if (failure.open_reason == platform::OpenReason::system && failure.error == ENOENT)
        advice = failure.code == PFOPEN_ERR ? "run shelver in the board's directory"
                                            : "restore it, or correct CRV.P";
    if (failure.code == IFLAG_ERR || failure.code == DFLAG_ERR)
        advice = "a file was not closed by the program that changed it last: run mendall";
    return failure_line("shelver", failure, advice);
}

// A fatal stop after what the listing has printed so far.
[[noreturn]] void stop(const char* message, const std::string& reason) {
    std::fflush(stdout);
    fail(message, reason);
}

// Files the board cannot list because their names are not DOS 8.3 names: how many,
// and the first few of them, so that the operator can rename them.
void report_passed_over(const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::fflush(stdout);
    constexpr std::size_t SHOWN = 5;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < SHOWN; ++i)
        list += (i == 0 ? "" : ", ") + platform::terminal_text(names[i]);
    if (names.size() > SHOWN) list += ", ...";
    if (names.size() == 1)
        std::fprintf(stderr,
                     "shelver: 1 file passed over because its name cannot be a DOS 8.3 name: %s "
                     "(rename it to add it)\n",
                     list.c_str());
    else
        std::fprintf(stderr,
                     "shelver: %zu files passed over because their names cannot be DOS 8.3 "
                     "names: %s (rename them to add them)\n",
                     names.size(), list.c_str());
}

}  // namespace

static int run_program(int argc, char** argv) {
    platform::start_program(argc, argv);
    explain_fatal_stops("shelver");
    // The listing of a run that adds thousands of files goes to a file or a pipe in
    // blocks; standard output is flushed before each prompt and each line on
    // standard error.
    platform::block_buffered_stdout_off_terminal();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return platform::EXIT_DONE;
    // An interrupt ends the run as an empty line at the prompt does: the scan
    // stops, the set is closed cleanly and the total printed.
    platform::stop_on_interrupt();
    std::printf("SHELVER - Corvane Local file utility - 4.20\n");
    std::printf("Describes new files of a directory and adds them to a file area\n\n");
    std::fflush(stdout);  // before what the arguments or the set's open say

    shelver::RunSettings settings = shelver::read_arguments(argc, argv);
    settings.utf8_terminal = platform::terminal_speaks_utf8();
    // What the command line asks for and cannot be done stops the run before
    // anything is opened.
    if (!settings.fault.empty()) {
        std::fprintf(stderr, "%s\n", settings.fault.c_str());
        return platform::EXIT_FAILED;
    }
    if (settings.diz && !shelver::archive_reading_available()) {
        std::fprintf(stderr,
                     "shelver: --diz is not available: %s\n",
                     shelver::archive_reading_unavailable_reason());
        return platform::EXIT_FAILED;
    }
    shelver::DescriptionList list;
    if (!settings.list_file.empty()) {
        std::string fault;
        if (!shelver::load_description_list(settings.list_file, list, fault)) {
            std::fprintf(stderr, "%s\n", fault.c_str());
            return platform::EXIT_FAILED;
        }
    }
    if (isam_open_set("CRV.P", OPEN_EXISTING) != 0)
        stop("Can't open ISAM files", platform::terminal_text(why_the_set_did_not_open()));
    // The entry step fills whole file-area records in a buffer of that length.
    if (const BoardLayoutFault fault = board_open_set_fault({FILE_AREA_DATA})) {
        isam_close_set();
        stop("Can't open ISAM files", "shelver: " + platform::terminal_text(fault.message()));
    }
    if (!file_name_key_fits()) {
        isam_close_set();
        stop("Can't open ISAM files",
             "shelver: CRV.P: key 2 is not the file-area name key (one segment, offset 3, 15 "
             "bytes; restore the board's CRV.P)");
    }

    const shelver::ScanResult scanned = shelver::scan_paths(settings, list);

    // The count is 16 bits in the index header; up to 65535 files fit a file area.
    int total = uint16_t(idx_key_count(FILE_NAME_KEY));
    std::fflush(stdout);  // the listing is out before the set is closed
    if (isam_close_set() != 0)
        stop("Can't close ISAM files",
             platform::terminal_text(failure_line("shelver", rm_isam_failure())));
    std::printf("\nTotal files: %d\n", total);
    report_passed_over(scanned.passed_over);
    if (const int signal = platform::interrupt_signal()) return platform::EXIT_SIGNAL + signal;
    // A path that examined no directory said why; the run did not do all it was asked.
    return scanned.every_path_examined ? platform::EXIT_DONE : platform::EXIT_FAILED;
}

// A transcript the output could not take (a full disk, a closed pipe with SIGPIPE
// ignored) is said on standard error: the run never ends as if it had been read.
int main(int argc, char** argv) {
    // The locks of the run (platform/set_lock.h), exclusive: it changes the set;
    // they are given up when it ends.
    const platform::SetLock set_lock(platform::LockKind::exclusive);
    const int result = run_program(argc, argv);
    if (!platform::standard_output_complete(
            "shelver", "the transcript", "see the set with crvcheck"))
        return platform::EXIT_FATAL;
    return result;
}
