// crvmaint: the weekly upkeep of a board's 4.20 file set, in three subcommands:
// reclaim (text pieces no message reaches back into the free chain), purge (old
// messages with their texts) and files (a file area held against its directory).
// Reads the command line, enters the board's directory, locks and opens the set,
// and hands it to the subcommand.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board_layout.h"
#include "board/board_records.h"
#include "board/fatal_explanation.h"
#include "board/unfinished_conversion.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"
#include "record_manager/record_manager.h"
#include "record_manager/status_text.h"
#include "tools/crvmaint/maint.h"

namespace {

constexpr platform::OptionHelp OPTIONS[] = {
    {"reclaim", "release the text pieces that no message reaches into the free chain"},
    {"purge", "delete messages with their texts: --below N or --keep-newest N"},
    {"files", "hold file area --area N against its directory --dir PATH"},
    {"DIR", "the board's directory (default the current one)"},
    {"--below N", "purge: the messages whose number is below N"},
    {"--keep-newest N", "purge: all but the N messages highest in the message key's order"},
    {"--area N", "files: the file area, 0 to 255"},
    {"--dir PATH", "files: the directory that holds the area's files"},
    {"--remove", "files: remove the entries whose file is gone instead of marking them"},
    {"--dry-run", "print what would be done and change nothing"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "crvmaint", "reclaim|purge|files [DIR] [options]",
    "The weekly upkeep of the board's 4.20 file set: reclaim, purge, files.", OPTIONS};

// The set cannot be opened: which file and why, and what to do.
void report_open_failure(int16_t status, int16_t file) {
    const platform::OpenFailure failure = platform::last_open_failure();
    const bool index_missing = status == IOPEN_ERR && failure.error == ENOENT;
    if (rm_status_is_open_failure(status) && failure.reason != platform::OpenReason::none &&
        !index_missing) {
        std::fprintf(stderr, "%s\n",
                     platform::terminal_text(
                         platform::open_failure_line("crvmaint", failure,
                                                     status == PFOPEN_ERR && failure.error == ENOENT
                                                         ? platform::missing_parameter_file_advice()
                                                         : platform::default_advice(failure)))
                         .c_str());
        return;
    }
    std::string advice = " (nothing was changed)";
    if (status == IFLAG_ERR || status == DFLAG_ERR || index_missing || status == READ_ERR)
        advice = std::string(" (nothing was changed: ") + maint::REBUILD_FIRST + ")";
    maint::say(maint::status_words(status, file) + advice);
}

// A conversion cut short, or a board not converted at all, is not a set to work on.
bool conversion_in_the_way() {
    if (const UnfinishedConversion conversion = find_unfinished_conversion("")) {
        maint::say(conversion.file_list() +
                   ": a conversion by uplevel did not finish (nothing was changed: recover "
                   "from it first, as crvcheck says)");
        return true;
    }
    const std::string system_info = unconverted_system_info("");
    if (!system_info.empty()) {
        maint::say(system_info +
                   ": a 3.04 board that uplevel has not converted (nothing was changed: convert "
                   "it with uplevel first)");
        return true;
    }
    return false;
}

int run(const maint::Command& command) {
    switch (command.subcommand) {
        case maint::Subcommand::reclaim:
            return maint::run_reclaim(command);
        case maint::Subcommand::purge:
            return maint::run_purge(command);
        case maint::Subcommand::files:
            return maint::run_files(command);
    }
    return platform::EXIT_FATAL;
}

}  // namespace

static int run_tool(int argc, char** argv) {
    platform::start_program(argc, argv);
    explain_fatal_stops("crvmaint");
    platform::line_buffered_stdout();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return platform::EXIT_DONE;
    maint::Command command;
    if (!maint::read_command(argc, argv, command)) return platform::EXIT_FAILED;
    if (!command.dir.empty() && !platform::enter_directory(command.dir)) {
        maint::say(command.dir + ": " + std::strerror(errno) + " (give the board's directory)");
        return platform::EXIT_FAILED;
    }
    // Every file of the set locked exclusive before the first is read for use, to
    // the end of the run, also for a dry run, whose figures would be wrong the
    // moment another program changed the set.
    if (isam_lock_set("CRV.P") != 0) {
        const platform::OpenFailure& failure = platform::last_open_failure();
        std::fprintf(stderr, "%s\n",
                     platform::terminal_text(platform::open_failure_line(
                                                 "crvmaint", failure,
                                                 failure.reason == platform::OpenReason::system &&
                                                         failure.error == ENOENT
                                                     ? platform::missing_parameter_file_advice()
                                                     : platform::default_advice(failure)))
                         .c_str());
        return platform::EXIT_FAILED;
    }
    if (conversion_in_the_way()) return platform::EXIT_FAILED;
    // An interrupt stops the work between two whole steps; the set is then closed
    // cleanly and what was done is printed.
    platform::stop_on_interrupt();
    if (isam_open_set("CRV.P", OPEN_EXISTING) != 0) {
        report_open_failure(isam_status(), isam_status_file());
        return platform::EXIT_FAILED;
    }
    const BoardLayoutFault fault = command.subcommand == maint::Subcommand::files
                                       ? board_open_set_fault({FILE_AREA_DATA})
                                       : board_open_set_fault({MESSAGE_DATA, TEXT_DATA});
    if (fault) {
        maint::say(fault.message());
        isam_close_set();
        return platform::EXIT_FAILED;
    }
    return run(command);
}

// A report the output could not take (a full disk, a closed pipe with SIGPIPE
// ignored) is no report, whatever the run found.
int main(int argc, char** argv) {
    // The locks of the run (platform/set_lock.h), exclusive: it changes the set;
    // they are given up when it ends.
    const platform::SetLock set_lock(platform::LockKind::exclusive);
    const int result = run_tool(argc, argv);
    if (!platform::standard_output_complete(
            "crvmaint", "the report",
            "run this again with --dry-run to see what is left to do"))
        return platform::EXIT_FATAL;
    return result;
}
