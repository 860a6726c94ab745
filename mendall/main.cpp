// MENDALL: brings the record manager's files back to a sound state after a crash or
// a change of CRV.P. Banner, options and questions, the rebuild phase, the message
// link check, and the final line. Exit code 0 after "End Of Rebuild.", 1 after a
// final line that reports an error code, 2 after the key-length stop. Only main
// ends the process (besides the fatal stop and an interrupt): every stage returns
// its status up to here.
#include <cerrno>
#include <cstdio>
#include <string>

#include "board/fatal_explanation.h"
#include "board/status_explanation.h"
#include "mendall/mendall.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/interrupt.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"

namespace {

constexpr platform::OptionHelp OPTIONS[] = {
    {"-G:Y, -G:N", "run the rebuild phase, or not (asked when not given)"},
    {"-F:Y, -F:N", "rebuild every file, or only the damaged ones (asked when not given)"},
    {"-L:Y, -L:N", "check the message text links afterwards, or not (asked when not given)"},
    {"-M:Y, -M:N", "the same as -L:Y, -L:N"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "mendall", "[-G:Y|-G:N] [-F:Y|-F:N] [-L:Y|-L:N]",
    "Rebuilds the board's damaged data and index files and checks message links.", OPTIONS};

void ask_missing_settings(MendallSettings& settings) {
    if (settings.general_rebuild == SETTING_UNDECIDED) {
        std::printf("General rebuild (Y/N)? ");
        settings.general_rebuild = int16_t(ask_yes_no());
    }
    if (settings.general_rebuild != 0 && settings.force_rebuild == SETTING_UNDECIDED) {
        std::printf("Do you want to force rebuild (Y/N)? ");
        settings.force_rebuild = int16_t(ask_yes_no());
    }
    if (settings.check_links == SETTING_UNDECIDED) {
        std::printf("Message links (Y/N)? ");
        settings.check_links = int16_t(ask_yes_no());
    }
}

// What an interrupt leaves behind at each stage of the run, and what to do then.
constexpr const char* INTERRUPTED_AT_QUESTIONS =
    "mendall: interrupted before any file was changed (run mendall again to repair the set)";
constexpr const char* INTERRUPTED_IN_REBUILD =
    "mendall: interrupted during the rebuild phase: a file it had begun to rebuild is left with "
    "its update flag set (run mendall again to finish the repair)";
constexpr const char* INTERRUPTED_IN_LINK_CHECK =
    "mendall: interrupted during the message link check: it was not finished (run mendall "
    "again to finish it)";

// The line on standard error that follows a final line with an error code,
// formatted from the failure taken where the run's pair was set.
std::string explain_run_status(const MendallRun& run, bool rebuild_phase) {
    if (rebuild_phase && !run.run_detail.empty()) return "mendall: " + run.run_detail;
    const Failure& failure = run.run_failure;
    std::string advice = failure_advice(failure);
    // The link check alone meets a file left open by a crash; the rebuild phase
    // repairs it.
    if (!rebuild_phase && (failure.code == IFLAG_ERR || failure.code == DFLAG_ERR))
        advice = "a general rebuild repairs it: run mendall -G:Y -F:N -L:Y";
    // Key 0 out of step with the headers: a key that leads to no header in use,
    // or links that disagree with the keys.
    if (!rebuild_phase && (failure.code == LINK_ERR || failure.code == RECHI_ERR ||
                           failure.code == RECZ_ERR || failure.code == DELREC_ERR))
        advice = "a forced rebuild repairs it: run mendall -G:Y -F:Y -L:Y";
    // The rebuild phase asked whether to make a missing data file, and was told no.
    // A file to be made in a directory that is not there.
    if (rebuild_phase && (failure.code == DCREAT_ERR || failure.code == ICREAT_ERR) &&
        (failure.error == ENOENT || failure.error == ENOTDIR))
        advice = "the directory CRV.P puts it in does not exist: make the directory, or correct "
                 "CRV.P";
    if (rebuild_phase && failure.code == DOPEN_ERR && failure.error == ENOENT)
        advice = "restore it, or run mendall again and answer yes to create it empty";
    return failure_line("mendall", failure, advice);
}

}  // namespace

static int run_program(MendallRun& run, int argc, char** argv) {
    platform::start_program(argc, argv);
    explain_fatal_stops("mendall");
    platform::unbuffered_stdout();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return platform::EXIT_DONE;
    platform::set_interrupt_line(INTERRUPTED_AT_QUESTIONS);
    platform::end_on_interrupt();
    std::printf("MENDALL - Corvane file rebuild/recovery - 4.20\n");
    std::printf("Rebuilds damaged data and index files and checks message text links\n\n");

    MendallSettings settings;
    read_options(argc, argv, settings);
    ask_missing_settings(settings);
    const bool changes_files = settings.general_rebuild != 0 || settings.check_links != 0;
    if (changes_files &&
        (!go_on_despite_unfinished_conversion() || !go_on_despite_unconverted_board())) {
        std::fflush(stdout);
        return platform::EXIT_FAILED;
    }

    std::string explanation;
    if (settings.general_rebuild != 0) {
        set_run_status(run, 0, 0);
        platform::set_interrupt_line(INTERRUPTED_IN_REBUILD);
        if (rebuild_file_set(run, "CRV.P", settings) != 0 && !run.stopped)
            explanation = explain_run_status(run, true);
        release_rebuild_storage(run);
        // The key-length stop has said why; no final line follows it.
        if (run.stopped) {
            std::fflush(stdout);
            return platform::EXIT_FATAL;
        }
    }

    if (run.run_status != 0) {
        std::printf("\nEnd of Rebuild - Error Code %d  File %d\n", run.run_status,
                    run.run_status_file);
    } else if (settings.check_links == 0) {
        std::printf("\nEnd Of Rebuild.\n");
    } else {
        platform::set_interrupt_line(INTERRUPTED_IN_LINK_CHECK);
        run.run_status = check_message_links(run, "CRV.P");
        std::printf("\nEnd Of Rebuild");
        if (run.run_status != 0) {
            std::printf(" - Error code %d\n", run.run_status);
            explanation = explain_run_status(run, false);
        } else {
            std::printf(".\n");
        }
    }
    std::fflush(stdout);
    if (!explanation.empty())
        std::fprintf(stderr, "%s\n", platform::terminal_text(explanation).c_str());
    return run.run_status == 0 ? platform::EXIT_DONE : platform::EXIT_FAILED;
}

// A transcript the output could not take (a full disk, a closed pipe with SIGPIPE
// ignored) is said on standard error: the run never ends as if it had been read.
int main(int argc, char** argv) {
    // The locks of the run (platform/set_lock.h), exclusive: it changes the set;
    // they are given up when it ends.
    const platform::SetLock set_lock(platform::LockKind::exclusive);
    // The run's state, handed to every stage.
    MendallRun run;
    const int result = run_program(run, argc, argv);
    if (!platform::standard_output_complete(
            "mendall", "the transcript", "see the set with crvcheck"))
        return platform::EXIT_FATAL;
    return result;
}
