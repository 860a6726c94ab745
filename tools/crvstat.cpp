// crvstat: opens the 4.20 file set of a directory through the record manager and
// counts what it holds, reading every record back: users, messages, text pieces,
// file entries and caller records. Usage: crvstat [DIR]
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board_layout.h"
#include "board/board_records.h"
#include "board/fatal_explanation.h"
#include "board/status_explanation.h"
#include "board/unfinished_conversion.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"
#include "record_manager/record_manager.h"

namespace {

constexpr platform::OptionHelp OPTIONS[] = {
    {"DIR", "the board's directory (default the current one)"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "crvstat", "[DIR]", "Counts the records of the board's 4.20 file set, reading each one back.",
    OPTIONS};

uint8_t record[TEXT_RECORD_LENGTH];  // large enough for every record kind

// Advice for an index that disagrees with its data file: a forced rebuild grows
// every index anew from the records.
constexpr const char* FORCED_REBUILD_REPAIRS =
    " (a forced rebuild repairs it: run mendall -G:Y -F:Y -L:Y in the board's directory)";

// Records of a data file: walked in the order of its first index when it has one,
// else the data file's own count of active records.
long count_records(int16_t file, const char* name) {
    const int16_t* keys = isam_index_list(file);
    if (keys == nullptr || keys[0] < 0) return long(dat_control(file)->active_records);
    const int16_t key = keys[0];
    // The next record is found from the key of the current one; where the index
    // disagrees with the records that can lead back to a record already counted,
    // and the walk would go round for ever. A record met twice ends the count.
    std::bitset<65536> seen;
    long walked = 0;
    int16_t status = isam_first(key, record);
    while (status == 0) {
        const uint16_t record_no = isam_current_record(file);
        if (seen.test(record_no)) {
            std::fprintf(stderr,
                         "crvstat: %s: reading came back to record %u: the index disagrees with "
                         "its data file%s\n",
                         name, unsigned(record_no), FORCED_REBUILD_REPAIRS);
            return -1;
        }
        seen.set(record_no);
        ++walked;
        status = isam_next(key, record);
    }
    if (status != NOREC_ERR) {
        // A key that leads to no record in use, or links that disagree with the
        // keys: the index is out of step with its data file.
        const bool out_of_step = status == RECHI_ERR || status == RECZ_ERR ||
                                 status == DELREC_ERR || status == LINK_ERR;
        std::fprintf(stderr, "crvstat: %s: reading stopped: %s%s\n", name,
                     failure_text(rm_isam_failure()).c_str(),
                     out_of_step ? FORCED_REBUILD_REPAIRS : "");
        return -1;
    }
    // The index counts its keys in 16 bits, which run past 32767: read unsigned.
    const long keyed = long(uint16_t(idx_key_count(key)));
    if (keyed != walked)
        std::fprintf(stderr, "crvstat: %s: %ld records walked, %ld keys in index %d%s\n", name,
                     walked, keyed, key, FORCED_REBUILD_REPAIRS);
    return walked;
}

// What the operator can do about a set that cannot be opened.
std::string advice_for(const Failure& failure) {
    const int16_t status = failure.code;
    const bool missing_index = status == IOPEN_ERR &&
                               failure.open_reason == platform::OpenReason::system &&
                               failure.error == ENOENT;
    if (status == IFLAG_ERR || status == DFLAG_ERR || status == ISIG_ERR || status == DSIG_ERR ||
        status == READ_ERR || missing_index) {
        // The files of a board not yet converted are 3.04 files under the new
        // set's names: a mendall run would rewrite the only copy of the board.
        const std::string system_info = unconverted_system_info("");
        if (!system_info.empty())
            return system_info +
                   " is here: a 3.04 board that uplevel has not converted; convert it with "
                   "uplevel, do not run mendall on it";
        return "mendall repairs it: run mendall -G:Y -F:N -L:Y in the board's directory";
    }
    return failure_advice(failure);
}

}  // namespace

static int run_tool(int argc, char** argv) {
    platform::start_program(argc, argv);
    explain_fatal_stops("crvstat");
    platform::line_buffered_stdout();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return platform::EXIT_DONE;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        platform::print_usage(stderr, PROGRAM);
        return platform::EXIT_FATAL;
    }
    if (argc == 2 && !platform::enter_directory(argv[1])) {
        const int error = errno;
        std::fprintf(stderr, "crvstat: %s: %s (give the board's directory)\n",
                     platform::terminal_text(argv[1]).c_str(), std::strerror(error));
        return 1;
    }
    // Shared, taken before the open: crvstat only reads, and may look at a set
    // while other readers do, never while a program changes it.
    const bool locked = isam_lock_set_for_reading("CRV.P");
    if (!locked || isam_open_set("CRV.P", OPEN_EXISTING) != 0) {
        const Failure failure = locked ? rm_isam_failure() : rm_failure_for(PFOPEN_ERR, 0);
        std::fprintf(stderr, "crvstat: cannot open the file set (status %d, file %d)\n",
                     failure.code, locked ? isam_status_file() : 0);
        std::fprintf(
            stderr, "%s\n",
            platform::terminal_text(failure_line("crvstat", failure, advice_for(failure))).c_str());
        return platform::EXIT_FAILED;
    }
    // Every record is read into one buffer as long as the board's longest record.
    if (const BoardLayoutFault fault = board_open_set_fault(
            {MESSAGE_DATA, TEXT_DATA, USER_DATA, FILE_AREA_DATA, CALLER_DATA})) {
        std::fprintf(stderr, "crvstat: %s\n", platform::terminal_text(fault.message()).c_str());
        isam_close_set();
        return 1;
    }
    const long users = count_records(USER_DATA, "USERDESC.DAT");
    const long messages = count_records(MESSAGE_DATA, "MSGHEAD.DAT");
    const long pieces = long(dat_control(TEXT_DATA)->active_records);
    const long files = count_records(FILE_AREA_DATA, "UDHEAD.DAT");
    const long callers = count_records(CALLER_DATA, "CALLER.DAT");
    std::printf("Users:          %ld\n", users);
    std::printf("Messages:       %ld\n", messages);
    std::printf("Text pieces:    %ld\n", pieces);
    std::printf("File entries:   %ld\n", files);
    std::printf("Caller records: %ld\n", callers);
    const int16_t closed = isam_close_set();
    if (closed != 0) {
        std::fprintf(stderr, "crvstat: closing the file set failed (status %d)\n%s\n", closed,
                     failure_line("crvstat", rm_isam_failure()).c_str());
        return 1;
    }
    return (users < 0 || messages < 0 || files < 0 || callers < 0) ? 1 : 0;
}

// A report the output could not take (a full disk, a closed pipe with SIGPIPE
// ignored) is no report, whatever the run found.
int main(int argc, char** argv) {
    // The locks of the run (platform/set_lock.h), shared: it only reads the set;
    // they are given up when it ends.
    const platform::SetLock set_lock(platform::LockKind::shared);
    const int result = run_tool(argc, argv);
    if (!platform::standard_output_complete(
            "crvstat", "the report", "run this again"))
        return platform::EXIT_FATAL;
    return result;
}
