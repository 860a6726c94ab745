// crvmaint: the weekly upkeep of a board's 4.20 file set. The command line, the
// survey of the message files that reclaim and purge share, the three
// subcommands, and the lines the tool prints when it refuses or stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/status_explanation.h"

namespace maint {

enum class Subcommand { reclaim, purge, files };
enum class PurgeRule { below, keep_newest };

struct Command {
    Subcommand subcommand = Subcommand::reclaim;
    std::string dir;  // "" = the current directory
    bool dry_run = false;
    // purge
    PurgeRule rule = PurgeRule::below;
    int32_t number = 0;
    // files
    int area = -1;
    std::string area_dir;  // native path, made absolute before the tool enters dir
    bool remove = false;
};

// Reads the command line into command; on a wrong one prints a line and the usage
// on standard error and returns false.
bool read_command(int argc, char** argv, Command& command);

// What a survey of the message files found: every live header of MSGHEAD.DAT
// (record order), the pieces of MSGTEXT.DAT its chain reaches (in chain order),
// and the live pieces that no header reaches. Filled only for a set sound enough
// to tell which piece belongs to which message.
struct MessageSurvey {
    std::vector<uint16_t> headers;
    std::vector<int32_t> numbers;                 // msg_number of each header
    std::vector<std::vector<uint16_t>> chains;    // pieces of each header
    std::vector<uint16_t> key_order;              // the headers in the order of key 0
    std::vector<uint16_t> unreached;              // ascending
};

// Surveys the open set. A set that cannot be told apart this way (a chain that is
// broken, runs in a circle or shares a piece with another, key 0 out of step with
// the headers, a free chain or count of MSGTEXT.DAT that is wrong, a record that
// cannot be read) is refused with one line on standard error; nothing is written.
bool survey_messages(MessageSurvey& survey);

// The same agreement of every index of `file` with its live records, for the
// subcommands that delete and rewrite records through the record layer.
bool indexes_agree(int16_t file, const std::vector<uint16_t>& live);

// The subcommands, on the open, locked set. Each returns the exit status; the set
// is closed by them (or deliberately left open after a failed change, so that the
// files stay marked for MENDALL).
int run_reclaim(const Command& command);
int run_purge(const Command& command);
int run_files(const Command& command);

// "crvmaint: " + text + "\n" on standard error.
void say(const std::string& text);

// The name CRV.P gives data file `file` or index `key` of the open set.
std::string data_name(int16_t file);
std::string index_name(int16_t key);

// A record-manager status just returned, in words, from the failure behind it
// (the file it concerns as CRV.P names it, what happened, the system's reason).
std::string status_words(int16_t status, int16_t file);

// After a change failed part way: the line that says so, and the files left
// marked, so that MENDALL rebuilds them (a clean close would write headers over a
// half-made change). Returns the exit status for a reported failure.
int stop_after_failed_change(const std::string& file_name, const std::string& what,
                             int16_t status, int16_t file, const char* again);

// Closes the set at the end of a subcommand; false (with its line) when the close
// failed.
bool close_set();

// "1 text piece" / "2 text pieces".
std::string count_of(std::size_t n, const char* one, const char* many);

// The advice for a set that needs MENDALL before the tool can act on it.
extern const char* const REBUILD_FIRST;         // a flagged file
extern const char* const FORCED_REBUILD_FIRST;  // counts, free chain or index out of step
extern const char* const LINK_CHECK_FIRST;      // text chains

// The exit status of an interrupted run (130, 143), or 0 when none came.
int interrupted_status();

}  // namespace maint
