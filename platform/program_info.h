// What a program says about itself when asked: --help (usage, one line per
// option, where its manual page is) and --version (name, board version, the
// project's version). Each program describes itself once in a ProgramInfo.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace platform {

struct OptionHelp {
    const char* option;   // as typed, e.g. "-G:Y, -G:N"
    const char* meaning;  // one line
};

struct ProgramInfo {
    const char* name;     // as installed, e.g. "mendall"
    const char* usage;    // the command line after the name
    const char* purpose;  // one line
    std::span<const OptionHelp> options;
};

void print_usage(std::FILE* out, const ProgramInfo& info);  // "usage: NAME USAGE\n"
void print_help(const ProgramInfo& info);                   // on standard output
void print_version(const ProgramInfo& info);                // on standard output

// True when the command line is exactly one argument, --help or --version, and
// its answer was printed: the program then exits with 0 before it opens anything.
// Anywhere else on the line the two words keep the meaning the program gives them.
bool answered_help_or_version(int argc, const char* const* argv, const ProgramInfo& info);

// The warning on standard error for an argument the program ignores, as its rules
// say: "program: ignoring argument ARG" and the reason when given (" (...)").
void warn_ignored_argument(const char* program, const char* argument, const char* why = "");

// Where the manual pages (the directory that holds man1) and the installed copy of
// CRV.P are, under the prefix this program was installed under: found from the
// program's own location, so that an install into another prefix than the one
// configured names its own files; as configured when they are not found there.
std::string installed_manual_directory();
std::string installed_parameter_file();

// What to tell an operator whose CRV.P is missing: what the file is and where the
// installed copy lies.
std::string missing_parameter_file_advice();

}  // namespace platform
