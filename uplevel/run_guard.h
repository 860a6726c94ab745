// The guard over a run of UPLEVEL: which stage it is in, for the undo after a
// failure and the line an interrupt prints.
#pragma once

#include <string>
#include <vector>

enum class RunStage {
    asking,      // the question and the checks: nothing is changed yet
    renaming,    // the twelve renames to .OLD
    converting,  // every original renamed; the new files are being written
    deleting,    // the new set is the board; the .OLD files go
    done,
};

struct UplevelRun;

// Line-buffered standard output, the SIGINT/SIGTERM handlers and the hooks that
// run the undo after a failure or a fatal stop of the record manager, for `run`
// (the hooks and handlers have no other way to it; fail_with reaches it so too).
void start_run_guard(UplevelRun& run);
void enter_stage(UplevelRun& run, RunStage stage);
// The native paths of the files the run creates, removed by the undo when a
// failure comes after every rename and before the first deletion.
void set_created_files(UplevelRun& run, std::vector<std::string> paths);
