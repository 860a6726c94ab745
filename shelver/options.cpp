// Command-line reading of SHELVER: the long options, the option letters with
// their acceptance rules, and the split of each path argument.
#include "shelver/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/code_page.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/program_info.h"

namespace shelver {

namespace {

bool is_separator(char c) {
    return c == ':' || c == '/' || c == '\\';
}

// The decimal number at the start of text, as the C library's atoi reads it:
// leading white space, an optional sign, digits up to the first non-digit, 0
// without digits. Accumulation stops growing at a bound far above 255, so a
// long digit string cannot overflow; it is simply out of range.
long leading_decimal(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    constexpr long bound = 100000;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < bound) value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An option that is not taken, or taken only in part, is said on standard error:
// the run goes on as the rules say, but the operator learns what was made of it.
// An argument may be a name the shell expanded: its control characters are
// shown escaped.
void warn_ignored(const char* argument, const char* why) {
    platform::warn_ignored_argument("shelver", platform::terminal_text(argument).c_str(), why);
}

void warn_taken_in_part(const char* argument, const char* setting, long value) {
    std::fprintf(stderr, "shelver: argument %s taken as %s %ld\n",
                 platform::terminal_text(argument).c_str(), setting, value);
}

bool is_decimal_number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '+' || *text == '-') ++text;
    if (*text < '0' || *text > '9') return false;
    while (*text >= '0' && *text <= '9') ++text;
    return *text == '\0';
}

void read_area_option(const char* argument, RunSettings& settings) {
    if (argument[2] != ':') return warn_ignored(argument, " (the area is given as -D:n)");
    long area = leading_decimal(argument + 3);
    if (area < 1 || area > 255)
        return warn_ignored(argument, " (the area must be 1 to 255; area 0 is used)");
    settings.area = static_cast<uint16_t>(area);
    if (!is_decimal_number(argument + 3)) warn_taken_in_part(argument, "area", area);
}

void read_class_option(const char* argument, RunSettings& settings) {
    if (argument[2] != ':') return warn_ignored(argument, " (the class is given as -S:x)");
    int value = hex_digit_value(argument[3]);
    if (value < 0)
        return warn_ignored(argument, " (the class must be one hexadecimal digit, 0 to F)");
    settings.entry_class = static_cast<uint16_t>(value);
    if (argument[4] != '\0') warn_taken_in_part(argument, "class", value);
}

void read_option(const char* argument, RunSettings& settings) {
    switch (std::toupper(static_cast<unsigned char>(argument[1]))) {
        case 'B':
            settings.binary_mode = 1;
            break;
        case 'T':
            settings.binary_mode = 0;
            break;
        case 'D':
            read_area_option(argument, settings);
            break;
        case 'S':
            read_class_option(argument, settings);
            break;
        case 'N':
            settings.interactive = false;
            break;
        default:
            warn_ignored(argument, "");
            break;
    }
}

// A path without a trailing separator that names an existing directory (found in
// any case, as DOS names are) means that directory, not a file of that name in
// its parent: the operator who types FILES wants the files in FILES. A name with a
// wildcard is a pattern whatever the disk holds.
bool names_directory(const std::string& argument) {
    if (argument.empty() || argument.find_first_of("?*") != std::string::npos) return false;
    if (is_separator(argument.back())) return false;
    const platform::ResolvedPath where = platform::resolve_dos_name(argument);
    return where.ok && platform::followed_path_kind(where.path) == platform::PathKind::directory;
}

}  // namespace

SplitPath split_path(const std::string& argument) {
    std::size_t start = 0;
    for (std::size_t i = argument.size(); i > 0; --i)
        if (is_separator(argument[i - 1])) {
            start = i;
            break;
        }
    SplitPath split{argument.substr(0, start), argument.substr(start)};
    if (start >= 2 && (argument[start - 1] == '/' || argument[start - 1] == '\\') &&
        argument[start - 2] != ':')
        split.directory.pop_back();
    return split;
}

RunSettings read_arguments(int argc, const char* const* argv) {
    RunSettings settings;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // The long options come before the letter rule, which would take "--diz"
        // for an option letter "-" and ignore it.
        if (std::strcmp(argument, "--diz") == 0) {
            settings.diz = true;
            continue;
        }
        if (std::strncmp(argument, "--list=", 7) == 0) {
            settings.list_file = argument + 7;
            if (settings.list_file.empty())
                settings.fault = "shelver: --list=: no list file named (give --list=FILE)";
            continue;
        }
        if (std::strcmp(argument, "--list") == 0) {
            if (i + 1 < argc && argv[i + 1][0] != '\0') {
                settings.list_file = argv[++i];
            } else {
                settings.fault = "shelver: --list: no list file named (give --list FILE)";
            }
            continue;
        }
        if (argument[0] == '-') {
            read_option(argument, settings);
            continue;
        }
        SplitPath split =
            names_directory(argument) ? SplitPath{argument, ""} : split_path(argument);
        settings.paths.push_back({argument, split});
    }
    return settings;
}

}  // namespace shelver
