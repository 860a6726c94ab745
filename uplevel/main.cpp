// UPLEVEL: converts the version 3.04 data set of the current directory into a
// version 4.20 data set in place, after one confirmation. Everything that can be
// checked is checked before the first rename, with the set locked; after it, a
// failure puts the directory back as it was before the run ends through fail()
// with exit code 1. Once the first .OLD file is deleted the new set is the board.
// `uplevel --undo` finishes or takes back a conversion that a crash cut short.
#include <cstring>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/exit_status.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"
#include "uplevel/conversion_report.h"
#include "uplevel/help.h"
#include "uplevel/run_guard.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

static int run_program(UplevelRun& run, int argc, char** argv) {
    platform::start_program(argc, argv);
    platform::line_buffered_stdout();
    if (platform::answered_help_or_version(argc, argv, UPLEVEL_PROGRAM)) return platform::EXIT_DONE;
    // --undo anywhere on the line asks for the undo of a conversion cut short;
    // every other argument is ignored, with a warning.
    int undo_at = 0;
    for (int i = 1; i < argc && undo_at == 0; ++i)
        if (std::strcmp(argv[i], "--undo") == 0) undo_at = i;
    for (int i = 1; i < argc; ++i)
        if (i != undo_at) platform::warn_ignored_argument("uplevel", argv[i]);
    if (undo_at != 0) return undo_conversion();
    start_run_guard(run);
    if (!confirm_conversion()) return 0;
    // The run looks names up in one directory over and over; each listing is
    // read once until the run itself changes the directory.
    const platform::ListingBatch listings;
    set_created_files(run, check_before_renaming(run));
    enter_stage(run, RunStage::renaming);
    rename_old_files(run);
    enter_stage(run, RunStage::converting);
    const OldSystemInfo info = read_system_info(run);
    const OldConfig old_config = read_old_config(run);
    write_config_file(run, old_config);
    write_node_file(run, old_config);
    convert_data(run, info);
    make_new_set_durable();
    check_everything_converted(run, info);
    enter_stage(run, RunStage::deleting);
    kill_old_files(run);
    enter_stage(run, RunStage::done);
    print_conversion_report(run.report, info.user_count, info.message_count, info.file_entry_count);
    return 0;
}

// A transcript the output could not take (a full disk, a closed pipe with SIGPIPE
// ignored) is said on standard error: the run never ends as if it had been read.
int main(int argc, char** argv) {
    // The locks of the run (platform/set_lock.h), exclusive: it changes the set;
    // they are given up when it ends.
    const platform::SetLock set_lock(platform::LockKind::exclusive);
    // The run's state, handed to every stage.
    UplevelRun run;
    const int result = run_program(run, argc, argv);
    if (!platform::standard_output_complete(
            "uplevel", "the transcript", "see the set with crvcheck"))
        return platform::EXIT_FATAL;
    return result;
}
