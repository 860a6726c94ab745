// What a fatal stop of the record manager means to the operator. The engine
// prints its own line ("Fatal error #222.") on standard output; the programs add
// one line on standard error that says which file ran out or is damaged and what
// to do, formatted here from the code and the file the stop concerns.
#pragma once

#include <cstdint>
#include <string>

// The line (without its newline) for a fatal stop with `code` that concerns
// file number `file` (a data file for 222, a key number for the index stops, -1
// for none) of the set that `parameter_file` describes; `program` is the name the
// line begins with. What to do depends on the program: UPLEVEL's text pieces
// that ran out are a matter of the 3.04 board, SHELVER's entries of the area.
std::string fatal_explanation(const char* program, int16_t code, int16_t file,
                              const char* parameter_file = "CRV.P");

// Installs a fatal hook of the record manager that writes that line for the
// program (on a line of its own when standard error is a terminal).
void explain_fatal_stops(const char* program);

// Writes the line for the fatal stop in progress; for a program's own hook.
void write_fatal_explanation(const char* program, int16_t code);
