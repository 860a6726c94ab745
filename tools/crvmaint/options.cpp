// crvmaint's command line: a subcommand, an optional directory and the
// subcommand's options, each option also in its "--name=value" form.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dos_path.h"
#include "tools/crvmaint/maint.h"

namespace maint {
namespace {

bool wrong(const std::string& line) {
    say(line);
    std::fprintf(stderr, "usage: crvmaint reclaim|purge|files [DIR] [options] (crvmaint --help)\n");
    return false;
}

// A whole decimal number from low to high; false for anything else.
bool parse_number(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str() || v < low || v > high) return false;
    value = v;
    return true;
}

// "--name VALUE" or "--name=VALUE" at argv[i]; true when argv[i] is that option,
// with value set (and i moved past it), or missing set when no value follows.
bool option_value(int argc, char** argv, int& i, const std::string& name, std::string& value,
                  bool& missing) {
    const std::string arg = argv[i];
    if (arg == name) {
        if (i + 1 >= argc) {
            missing = true;
            return true;
        }
        value = argv[++i];
        return true;
    }
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

bool read_command(int argc, char** argv, Command& command) {
    if (argc < 2) return wrong("no subcommand given (reclaim, purge or files)");
    const std::string sub = argv[1];
    if (sub == "reclaim")
        command.subcommand = Subcommand::reclaim;
    else if (sub == "purge")
        command.subcommand = Subcommand::purge;
    else if (sub == "files")
        command.subcommand = Subcommand::files;
    else
        return wrong("unknown subcommand " + sub + " (reclaim, purge or files)");

    bool have_dir = false, have_rule = false, have_area = false, have_area_dir = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        bool missing = false;
        if (arg == "--dry-run") {
            command.dry_run = true;
            continue;
        }
        if (command.subcommand == Subcommand::purge &&
            (option_value(argc, argv, i, "--below", value, missing) ||
             option_value(argc, argv, i, "--keep-newest", value, missing))) {
            const bool below = arg.rfind("--below", 0) == 0;
            const char* name = below ? "--below" : "--keep-newest";
            if (missing) return wrong(std::string(name) + " needs a number");
            if (have_rule) return wrong("give one of --below and --keep-newest, once");
            long n = 0;
            if (!parse_number(value, LONG_MIN, LONG_MAX, n) || n > INT32_MAX)
                return wrong(std::string(name) + " " + value +
                             ": not a number (a whole number from 1 to 2147483647)");
            if (n < 1)
                return wrong(std::string(name) + " " + value +
                             ": below 1 (a whole number from 1 to 2147483647)");
            command.rule = below ? PurgeRule::below : PurgeRule::keep_newest;
            command.number = int32_t(n);
            have_rule = true;
            continue;
        }
        if (command.subcommand == Subcommand::files) {
            if (option_value(argc, argv, i, "--area", value, missing)) {
                if (missing) return wrong("--area needs a number");
                long n = 0;
                if (!parse_number(value, 0, 255, n))
                    return wrong("--area " + value + ": not a file area (0 to 255)");
                command.area = int(n);
                have_area = true;
                continue;
            }
            if (option_value(argc, argv, i, "--dir", value, missing)) {
                if (missing || value.empty()) return wrong("--dir needs the area's directory");
                const std::string native = platform::native_path(value);
                std::error_code ignored;
                const std::filesystem::path where =
                    native.empty() ? std::filesystem::current_path(ignored)
                                   : std::filesystem::absolute(native, ignored);
                std::string absolute = where.lexically_normal().string();
                while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
                command.area_dir = absolute;
                have_area_dir = true;
                continue;
            }
            if (arg == "--remove") {
                command.remove = true;
                continue;
            }
        }
        if (!arg.empty() && arg[0] == '-') return wrong("unknown option " + arg + " for " + sub);
        if (have_dir) return wrong("more than one directory given (" + arg + ")");
        command.dir = arg;
        have_dir = true;
    }
    if (command.subcommand == Subcommand::purge && !have_rule)
        return wrong("purge needs --below N or --keep-newest N");
    if (command.subcommand == Subcommand::files && (!have_area || !have_area_dir))
        return wrong("files needs --area N and --dir PATH");
    return true;
}

}  // namespace maint
