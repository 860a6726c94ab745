// --help and --version of every program and tool, from its ProgramInfo.
#include "platform/program_info.h"

#include <algorithm>
#include <cstring>

#include "platform/version.h"

namespace platform {

namespace {

// Both the column width and the printed list are taken from this table, so a row added here is
// aligned and shown in each program's help.
constexpr OptionHelp COMMON_OPTIONS[] = {
    {"--help", "print this help and exit"},
    {"--version", "print the version and exit"},
};

// The column is as wide as the longest option, and at least 9 for "--version". With "-G:Y, -G:N"
// in the list it becomes 10.
int option_column(const ProgramInfo& info) {
    int width = 0;
    for (const OptionHelp& o : info.options) width = std::max(width, int(std::strlen(o.option)));
    for (const OptionHelp& o : COMMON_OPTIONS) width = std::max(width, int(std::strlen(o.option)));
    return width;
}

}  // namespace

void print_usage(std::FILE* out, const ProgramInfo& info) {
    // usage may be empty but not null; the separate branch avoids a trailing space after the name.
    if (info.usage[0] == '\0')
        std::fprintf(out, "usage: %s\n", info.name);
    else
        std::fprintf(out, "usage: %s %s\n", info.name, info.usage);
}

void print_help(const ProgramInfo& info) {
    print_usage(stdout, info);
    std::printf("%s\n\n", info.purpose);
    const int width = option_column(info);
    for (const OptionHelp& o : info.options)
        std::printf("  %-*s  %s\n", width, o.option, o.meaning);
    for (const OptionHelp& o : COMMON_OPTIONS)
        std::printf("  %-*s  %s\n", width, o.option, o.meaning);
    std::printf("\nManual page: %s/man1/%s.1 (man %s)\n", CRV_MAN_DIR, info.name, info.name);
    std::fflush(stdout);
}

void print_version(const ProgramInfo& info) {
    std::printf("%s (Corvane 4.20) %s\n", info.name, CRV_PROJECT_VERSION);
    std::fflush(stdout);
}

bool answered_help_or_version(int argc, const char* const* argv, const ProgramInfo& info) {
    // argv[0] is the program's name, so 2 means exactly one argument; "--help" followed by another
    // word prints nothing here.
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        print_help(info);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        print_version(info);
        return true;
    }
    return false;
}

void warn_ignored_argument(const char* program, const char* argument, const char* why) {
    // The reason is joined directly to the argument, so it has to bring its own leading space.
    std::fprintf(stderr, "%s: ignoring argument %s%s\n", program, argument, why);
}

std::string missing_parameter_file_advice() {
    return std::string("the board's parameter file; a copy is installed as ") + CRV_DATA_DIR +
           "/corvane/CRV.P";
}

}  // namespace platform
