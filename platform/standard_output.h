// A program's end: whether all it printed reached its standard output. A report
// or export lost to a full disk or a closed pipe is no report, whatever the run
// found, so a program ends with this check and fails when it says no.
#pragma once

namespace platform {

// Flushes standard output and returns true when nothing printed to it was lost.
// Otherwise prints "PROGRAM: standard output: WHY (ADVICE)" on standard error and
// returns false. WHY is the system's error: known_error when the caller saw a write
// fail itself, else the flush's own; a write that failed earlier without leaving its
// error is said as "could not be written".
bool standard_output_complete(const char* program, const char* advice, int known_error = 0);

}  // namespace platform
