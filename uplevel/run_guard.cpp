// What stands between a failure or an interrupt and a stranded board: the stage the
// run is in, the undo that puts the directory back after a failure before the
// first .OLD file is deleted, the line that says why after each failure message,
// and the one line an interrupt prints before the run ends.
#include "uplevel/run_guard.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fail.h"
#include "board/fatal_explanation.h"
#include "board/status_explanation.h"
#include "board/unfinished_conversion.h"
#include "platform/durable.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/set_lock.h"
#include "record_manager/record_manager.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

namespace {

static_assert(std::atomic<int>::is_always_lock_free);

// The run the hooks and the interrupt handler act for, set before they are
// installed: they are called with no way to it of their own.
UplevelRun* guarded = nullptr;

std::string interrupted(const char* what, ConversionState state) {
    UnfinishedConversion left;
    left.state = state;
    return std::string("uplevel: interrupted ") + what + " (" + left.recovery() +
           " See RECOVERY in uplevel(1).)\n";
}

// One line per stage, made before the handlers are installed (the recovery steps
// are the ones crvcheck and MENDALL give for the state the stage leaves) and
// written whole by the interrupt handler with one write.
void make_interrupt_lines(std::string (&interrupt_lines)[int(RunStage::done) + 1]) {
    interrupt_lines[int(RunStage::asking)] = "uplevel: interrupted; no file was changed\n";
    interrupt_lines[int(RunStage::renaming)] =
        interrupted("while renaming the 3.04 files", ConversionState::renaming);
    interrupt_lines[int(RunStage::converting)] =
        interrupted("during the conversion", ConversionState::conversion);
    interrupt_lines[int(RunStage::deleting)] =
        interrupted("while deleting the .OLD files", ConversionState::deletions);
    interrupt_lines[int(RunStage::done)] =
        "uplevel: interrupted after the conversion finished; nothing is left to do\n";
    // On a terminal the signal usually comes at the question, with the cursor after
    // it: the line then starts on a line of its own, as the other programs' do.
    if (platform::is_terminal(2))
        for (std::string& line : interrupt_lines) line = "\n" + line;
}

// Async-signal-safe: one write of a line made before the run, then the exit, so
// nothing else reaches the disk or the screen after the signal.
void on_interrupt(int signal_number) {
    const std::string& line = guarded->guard.interrupt_lines[guarded->guard.stage.load()];
    platform::write_error_text(line.data(), line.size());
    platform::exit_now(platform::EXIT_SIGNAL + signal_number);
}

bool exists(const std::string& path) {
    const platform::PathKind kind = platform::path_kind(path);
    return kind != platform::PathKind::missing && kind != platform::PathKind::error;
}

// Puts the directory back as the run found it: the files the run created go
// (only once every rename is done: before that, a name the run would create may
// still be a 3.04 original), then the originals take their names again. Each
// thing that could not be put back adds a line to problems.
void undo(UplevelRun& run, std::string* problems) {
    if (run.guard.stage >= int(RunStage::converting)) {
        for (const std::string& path : run.guard.created_files) {
            if (!exists(path) || platform::remove_file(path)) continue;
            *problems += "uplevel: " + path + ": cannot be removed: " + std::strerror(errno) +
                         " (remove it by hand)\n";
        }
    }
    rename_files_back(run, problems);
}

// What a failure inside the conversion, which fail_with did not describe, was:
// "FILE: status N: why", from the record manager's failure value, the record
// layer's when it reported one, else the lower layer's (text pieces are written
// with dat_*).
std::string conversion_failure() {
    if (isam_status() != 0) return failure_text(rm_isam_failure());
    if (io_status() != 0) return failure_text(rm_io_failure());
    return "CRV.P: the conversion stopped without a status of the record manager";
}

// After the failure message: the directory is put back, then one line says why
// and what became of the board, and a line for each file that could not be put back.
void report_and_undo(UplevelRun& run, const char* message) {
    platform::hold_interrupts();  // an interrupt in the middle of the undo would strand the board
    const GuardState& guard = run.guard;
    const int stage = guard.stage.load();
    // Taken before the undo makes calls of its own.
    const std::string why = message != nullptr && !guard.detail_set ? conversion_failure() : "";
    std::string problems;
    const bool undoing = stage >= int(RunStage::renaming) && stage < int(RunStage::deleting);
    if (undoing) {
        // On Windows a removed name is free again only once no handle holds it.
        blk_close_every_handle();
        platform::release_locks_for_removal();
        undo(run, &problems);
    }
    // Once the deletions have begun the new set is the board: nothing to add.
    const char* outcome = stage < int(RunStage::renaming) ? "nothing was changed"
                          : !undoing                      ? ""
                          : problems.empty()              ? "every file is put back as it was"
                                             : "the board is not whole again: see the lines "
                                               "below and RECOVERY in uplevel(1)";
    if (message == nullptr) {
        if (undoing) std::fprintf(stderr, "uplevel: the conversion stopped (%s)\n", outcome);
    } else if (guard.detail_set) {
        const char* separator = !guard.detail_advice.empty() && *outcome != 0 ? "; " : "";
        std::fprintf(stderr, "uplevel: %s: %s (%s%s%s)\n", guard.detail_file.c_str(),
                     guard.detail_reason.c_str(), guard.detail_advice.c_str(), separator, outcome);
    } else {
        std::fprintf(stderr, "uplevel: %s (%s)\n", why.c_str(), outcome);
    }
    std::fputs(problems.c_str(), stderr);
    std::fflush(stderr);
}

void on_fail(const char* message) {
    report_and_undo(*guarded, message);
    std::exit(1);
}

// The record manager's fatal stop has printed its line; its exit follows.
void on_fatal(int16_t code) {
    std::fflush(stdout);
    write_fatal_explanation("uplevel", code);
    report_and_undo(*guarded, nullptr);
}

}  // namespace

void start_run_guard(UplevelRun& run) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    make_interrupt_lines(run.guard.interrupt_lines);
    guarded = &run;
    platform::call_on_interrupt(on_interrupt);
    set_fail_hook(on_fail);
    rm_set_fatal_hook(on_fatal);
}

void enter_stage(UplevelRun& run, RunStage next) {
    run.guard.stage.store(int(next));
}

void set_created_files(UplevelRun& run, std::vector<std::string> paths) {
    run.guard.created_files = std::move(paths);
}

// A run without a guard (the fuzz target's) has no line after the message.
void fail_with(const char* message, const std::string& file, const std::string& reason,
               const char* advice) {
    if (guarded != nullptr) {
        GuardState& guard = guarded->guard;
        guard.detail_set = true;
        guard.detail_file = file;
        guard.detail_reason = reason;
        guard.detail_advice = advice != nullptr ? advice : "";
    }
    fail(message);
}
