// A program's end: whether all it printed reached its standard output. A report
// or export lost to a full disk or a closed pipe is no report, whatever the run
// found, so a program ends with this check and fails when it says no.
#pragma once

namespace platform {

// Makes the system's error of a failed write to standard output known to the
// check below, whenever in the run it happened. Called once at the start of the
// program, before anything is printed (start_program does it); where the C
// library offers no way to see a stream's writes, the check says what it can.
void watch_standard_output();

// Flushes standard output and returns true when nothing printed to it was lost.
// Otherwise prints "PROGRAM: standard output: WHY (WHAT is incomplete; REMEDY,
// then THEN)" on standard error and returns false. WHY is the system's error:
// known_error when the caller saw a write fail itself, else that of the first
// write that failed, else the flush's own; a failure whose error is nowhere to be
// had is said as "could not be written". REMEDY follows from it: room for a full
// disk or a size limit, a reader that reads to the end for a closed pipe.
bool standard_output_complete(const char* program, const char* what, const char* then,
                              int known_error = 0);

}  // namespace platform
