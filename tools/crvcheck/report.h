// crvcheck's output: one summary line per file with its findings, and the final
// verdict with MENDALL's command line, as text for the operator or as JSON.
#pragma once

#include <string>
#include <vector>

#include "tools/crvcheck/check_model.h"

namespace check {

struct Verdict {
    bool sound = true;
    bool could_not_run = false;
    bool needs_operator = false;
    bool beyond_mendall = false;
    std::string command;  // MENDALL options that repair what it can; empty when nothing
    int exit_code = 0;
};

Verdict decide(const std::vector<FileReport>& reports);
void print_text(const std::vector<FileReport>& reports, const Verdict& verdict);
void print_json(const std::string& dir, const std::vector<FileReport>& reports,
                const Verdict& verdict);
void print_run_error(const std::string& dir, const std::string& error, bool json);

}  // namespace check
