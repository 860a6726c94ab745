// Crash and fault sweeps over the real programs: a scenario is a starting
// directory and one program run; the sweep repeats that run ending it abruptly
// at a chosen write, or failing a chosen transfer, then runs MENDALL and checks
// that the data set is sound and that nothing whose write completed was lost.
// A UPLEVEL conversion is recovered from its originals instead: they must be
// untouched, and `uplevel --undo` must put them back, so that converting again
// gives the bytes of the uninterrupted run. A crvmaint run may also leave deleted
// what it was to delete (a purged header whose first piece it had released, which
// MENDALL's link check then deletes), and pieces that no message reaches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/io_log.h"

namespace sweep {

namespace fs = std::filesystem;

enum class Program { uplevel, shelver, mendall, crvmaint };

struct Scenario {
    std::string name;
    Program program = Program::uplevel;
    fs::path seed;  // the directory every run starts from (copied, never changed)
    std::vector<std::string> args;
    std::string input;
    // Text pieces that may be reached from no message after the recovery: those
    // a reclaim cut short had not released yet, or those of purged messages.
    int unreached_pieces = 0;
};

// Builds the scenarios under work (which must exist and stay while they are used).
// UPLEVEL converts a generated 3.04 board; SHELVER adds `files` new files to a
// converted board; MENDALL repairs a converted board whose files were all left
// flagged, or (forced) rebuilds a clean one with a few released records.
Scenario uplevel_scenario(const fs::path& work, int users, int messages, int files);
Scenario shelver_scenario(const fs::path& work, int files);
Scenario mendall_scenario(const fs::path& work, int users, int messages, int files,
                          bool forced = false);
// crvmaint on a converted board: reclaim the pieces of messages deleted and cut
// as MENDALL's link check leaves them, purge all but the newest few messages, or
// hold a file area that SHELVER filled against its directory after files went
// and grew (--remove).
enum class Upkeep { reclaim, purge, files };
Scenario crvmaint_scenario(const fs::path& work, Upkeep upkeep);

// The uninterrupted run: its event log, its transfer counts, and the directory it
// left (kept under work for the comparisons).
struct Reference {
    fs::path result;
    std::vector<test_support::IoEvent> events;
    uint32_t transfers = 0;
    uint32_t writes = 0;
};
Reference run_reference(const Scenario& scenario, const fs::path& work);

// One point of a sweep: an empty failure means every check passed.
struct Outcome {
    bool interrupted = false;  // the run was cut short (crash or reported failure)
    bool message_cut = false;  // MENDALL deleted or cut a message whose piece it could not read
    std::string ending;        // how a faulted run ended: its message, or MENDALL's final line
    std::string failure;
};

// Ends the run at its n-th write (1-based), recovers with MENDALL and checks the set.
Outcome crash_at_write(const Scenario& scenario, const Reference& reference, uint32_t n,
                       const fs::path& work);

// A power loss at the run's n-th write: on top of the abrupt end, each file loses
// what it had not synced, in the worst way for the ordering of its writes —
// either the headers written since its last sync (its records and nodes
// arrived) or its records and nodes written since then (its headers arrived).
// MENDALL must then recover the set with every record that was made durable.
// For UPLEVEL the renames must have been durable before its first write.
enum class PowerLoss { headers, contents };
Outcome power_loss_at_write(const Scenario& scenario, const Reference& reference, uint32_t n,
                            PowerLoss loss, const fs::path& work);

// Ends a UPLEVEL run at its n-th deletion of a 3.04 original (1 to 12): the new
// set must already be whole on the disk and the originals left untouched; once
// `uplevel --undo` has deleted those, the directory is what an uninterrupted run
// leaves (before the first deletion the undo takes the new set back instead).
Outcome crash_at_removal(const Scenario& scenario, const Reference& reference, uint32_t n,
                         const fs::path& work);
// Ends a UPLEVEL run at its n-th rename of a 3.04 original to .OLD (1 to 12):
// `uplevel --undo` must give the 3.04 board back exactly, and converting it again
// must give the uninterrupted run's bytes.
Outcome crash_at_rename(const Scenario& scenario, const Reference& reference, uint32_t n,
                        const fs::path& work);
constexpr uint32_t ORIGINAL_FILES = 12;

// seek and short_transfer fail one transfer; failing_disk makes that transfer and
// every later one short, as a disk that stops working would.
enum class Fault { seek, short_transfer, failing_disk };
// Fails the run's n-th transfer (1-based) with the fault, then checks how the run
// ended, recovers and checks the set.
Outcome fail_transfer(const Scenario& scenario, const Reference& reference, uint32_t n, Fault fault,
                      const fs::path& work);

// Points 1..total, or a spread of at most `limit` of them that always includes
// the first and last few.
std::vector<uint32_t> points(uint32_t total, uint32_t limit);

}  // namespace sweep
