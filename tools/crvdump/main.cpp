// crvdump: exports the board's users, messages, file entries or callers, read-only,
// as JSON lines or CSV in UTF-8. Exit 0 done, 1 some records incomplete (warned
// on standard error), 2 nothing could be exported.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/open_failure.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"
#include "record_manager/record_manager.h"
#include "tools/crvdump/export.h"
#include "tools/crvdump/row_writer.h"

namespace {

// Turns the command line into a record kind, a format and a directory, locks the set for reading
// and hands over to one of two exporters. Options may stand anywhere, while the free words are
// taken in order: first the kind, then the directory. A faulty argument ends the run before any
// lock is taken. The exporters' results are used as exit codes as they are.
constexpr platform::OptionHelp OPTIONS[] = {
    {"users|messages|files|callers", "the kind of records to export"},
    {"DIR", "the board's directory (default the current one)"},
    {"--format jsonl|csv", "JSON lines (the default) or CSV; --format=csv works as well"},
    {"--v304", "export a version 3.04 data set (before UPLEVEL) instead"},
    {"-h", "the same as --help"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "crvdump", "users|messages|files|callers [DIR] [--format jsonl|csv] [--v304]",
    "Exports the board's records read-only as JSON lines or CSV in UTF-8.", OPTIONS};

// Help that was asked for goes to standard output in full; a mistake gets the usage text on the
// given stream. Passing the code through lets callers print and return in one statement.
int usage(FILE* out, int code) {
    if (out == stdout)
        platform::print_help(PROGRAM);
    else
        platform::print_usage(out, PROGRAM);
    return code;
}

// Matches whole words in lower case only, and leaves kind unchanged when it returns false.
bool parse_kind(const std::string& word, dump::Kind& kind) {
    if (word == "users")
        kind = dump::Kind::users;
    else if (word == "messages")
        kind = dump::Kind::messages;
    else if (word == "files")
        kind = dump::Kind::files;
    else if (word == "callers")
        kind = dump::Kind::callers;
    else
        return false;
    return true;
}

bool parse_format(const std::string& word, dump::Format& format) {
    if (word == "jsonl")
        format = dump::Format::jsonl;
    else if (word == "csv")
        format = dump::Format::csv;
    else
        return false;
    return true;
}

}  // namespace

// The files of a 3.04 set that --v304 reads.
constexpr const char* OLD_FILES_READ[] = {"SYSINFO.DAT", "USERDESC.DAT", "MSGHEAD.DAT",
                                          "MSGTEXT.DAT", "UDHEAD.DAT",   "UDDESC.DAT"};

int main(int argc, char** argv) {
    platform::start_program(argc, argv);
    platform::line_buffered_stdout();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return dump::EXPORT_OK;
    // The locks of the run (platform/set_lock.h), shared: it only reads the set.
    const platform::SetLock set_lock(platform::LockKind::shared);
    dump::Kind kind{};
    dump::Format format = dump::Format::jsonl;
    bool have_kind = false, have_dir = false, old = false;
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return usage(stdout, dump::EXPORT_OK);
        if (arg == "--v304") {
            old = true;
        } else if (arg == "--format" && i + 1 < argc) {
            if (!parse_format(argv[++i], format)) return usage(stderr, dump::EXPORT_FAILED);
        } else if (arg.rfind("--format=", 0) == 0) {
            if (!parse_format(arg.substr(9), format)) return usage(stderr, dump::EXPORT_FAILED);
        } else if (arg[0] == '-') {
            return usage(stderr, dump::EXPORT_FAILED);
        } else if (!have_kind) {
            if (!parse_kind(arg, kind)) return usage(stderr, dump::EXPORT_FAILED);
            have_kind = true;
        } else if (!have_dir) {
            dir = arg;
            have_dir = true;
        } else {
            return usage(stderr, dump::EXPORT_FAILED);
        }
    }
    if (!have_kind) return usage(stderr, dump::EXPORT_FAILED);
    // A 3.04 set is locked through the CRV.P that UPLEVEL converts it with, when one
    // is there, and through the 3.04 files read: UPLEVEL locks all of them before
    // its question.
    bool locked = isam_lock_set_for_reading("CRV.P", dir.c_str());
    if (old)
        for (const char* name : OLD_FILES_READ)
            locked = locked && platform::lock_file(name, dir) !=
                                   platform::LockResult::refused;
    if (!locked) {
        dump::warn(platform::open_failure_text(platform::last_open_failure()));
        return dump::EXPORT_FAILED;
    }
    int result = old ? dump::export_old(kind, dir, format) : dump::export_board(kind, dir, format);
    // An export the output could not take (a full disk, a closed pipe with SIGPIPE
    // ignored) is no export, whatever was read.
    if (!platform::standard_output_complete(
            "crvdump", "the export", "run this again", dump::first_write_error()))
        return dump::EXPORT_FAILED;
    return result;
}
