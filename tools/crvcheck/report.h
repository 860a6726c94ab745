// crvcheck's output: one summary line per file with its findings, and the final
// verdict with MENDALL's command line, as text for the operator or as JSON.
#pragma once

#include <string>
#include <vector>

#include "board/unfinished_conversion.h"
#include "tools/crvcheck/check_model.h"

namespace check {

struct Verdict {
    bool sound = true;
    bool could_not_run = false;
    bool needs_operator = false;
    bool beyond_mendall = false;
    std::string command;  // the mendall command that repairs what it can; empty when nothing
    // Text pieces that no message reaches: crvmaint reclaim releases them.
    bool unreached_pieces = false;
    // The .OLD files of a conversion that did not finish: the set may be half made,
    // and the recovery is the conversion's, never a repair.
    UnfinishedConversion conversion;
    int exit_code = 0;
};

Verdict decide(const std::vector<FileReport>& reports, const UnfinishedConversion& conversion);
void print_text(const std::vector<FileReport>& reports, const Verdict& verdict);
void print_json(const std::string& dir, const std::vector<FileReport>& reports,
                const Verdict& verdict);
void print_run_error(const std::string& dir, const std::string& error, bool json);
// The verdict on a set that could not be read at all, beside an unfinished conversion.
void print_conversion_verdict(const std::string& dir, const std::string& error,
                              const Verdict& verdict, bool json);

// The verdict on a 3.04 board that has not been converted (system_info is the
// SYSINFO.DAT found, as spelt): no file of the set is checked.
void print_unconverted_verdict(const std::string& dir, const std::string& system_info,
                               bool json);

}  // namespace check
