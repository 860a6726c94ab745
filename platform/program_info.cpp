// --help and --version of every program and tool, from its ProgramInfo.
#include "platform/program_info.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/file_io.h"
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

// Names in UTF-8, as the programs hold them, as paths and back. On Windows a path
// made from a plain string would take its bytes one by one as characters.
std::filesystem::path path_of(const std::string& name) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

std::string name_of(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
#else
    return path.string();
#endif
}

// The directory that holds the running program, "" where the system cannot say.
std::filesystem::path program_directory() {
    const std::filesystem::path program = path_of(running_program_path());
    if (program.is_absolute()) return program.parent_path();
    return {};
}

// Where the manual pages lie under their directory: as man1/NAME.1 on POSIX, read
// with man; in the Windows package as NAME.txt, rendered as text.
#ifdef _WIN32
constexpr const char* MANUAL_PROBE = ".";
#else
constexpr const char* MANUAL_PROBE = "man1";
#endif

// An install directory under the prefix the program was installed under: found
// from the program's own directory when `probe` is there, else as configured (a
// program run from its build tree, or moved without its files).
std::filesystem::path installed(const char* configured, const char* from_program,
                                const char* probe) {
    const std::filesystem::path programs = program_directory();
    if (programs.empty()) return path_of(configured);
    std::filesystem::path there = (programs / from_program).lexically_normal();
    if (there.filename().empty()) there = there.parent_path();
    std::error_code error;
    if (!std::filesystem::exists(there / probe, error)) return path_of(configured);
    return there;
}

// A file the help or a hint names, under an install directory. On Windows with
// one separator, the backslash, and no "." components: the configured
// directories are written with slashes, the program's own with backslashes. On
// POSIX the directory as it is, a slash and the rest.
std::string installed_file(const std::filesystem::path& directory, const std::string& rest) {
#ifdef _WIN32
    return name_of((directory / path_of(rest)).lexically_normal().make_preferred());
#else
    return name_of(directory) + "/" + rest;
#endif
}

}  // namespace

std::string installed_manual_directory() {
    return name_of(installed(CRV_MAN_DIR, CRV_MAN_FROM_BIN, MANUAL_PROBE));
}

std::string installed_parameter_file() {
    return installed_file(installed(CRV_DATA_DIR, CRV_DATA_FROM_BIN, "corvane/CRV.P"),
                          "corvane/CRV.P");
}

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
#ifdef _WIN32
    const std::string page = installed_file(installed(CRV_MAN_DIR, CRV_MAN_FROM_BIN, MANUAL_PROBE),
                                            std::string(info.name) + ".txt");
    std::printf("\nManual page: %s\n", page.c_str());
#else
    std::printf("\nManual page: %s/man1/%s.1 (man %s)\n", installed_manual_directory().c_str(),
                info.name, info.name);
#endif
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
    return "the board's parameter file; a copy is installed as " + installed_parameter_file();
}

}  // namespace platform
