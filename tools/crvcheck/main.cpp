// crvcheck: examines the board's file set that CRV.P describes, read-only, and
// says whether it is sound or what MENDALL can repair. Exit 0 sound, 1 damaged,
// 2 could not check.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_layout.h"
#include "platform/console.h"
#include "platform/open_failure.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/set_lock.h"
#include "platform/standard_output.h"
#include "record_manager/record_manager.h"
#include "tools/crvcheck/check_model.h"
#include "tools/crvcheck/report.h"
#include "tools/raw/param_file.h"

namespace {

constexpr int EXIT_NOT_CHECKED = 2;

constexpr platform::OptionHelp OPTIONS[] = {
    {"DIR", "the board's directory (default the current one)"},
    {"--json", "one JSON object instead of the text report"},
    {"-h", "the same as --help"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "crvcheck", "[DIR] [--json]",
    "Checks the board's file set read-only: sound, or what MENDALL repairs.", OPTIONS};

std::vector<check::FileReport> check_file_set(const std::string& dir, const raw::ParamSet& set) {
    std::vector<check::FileReport> reports;
    check::DataImage message_headers;
    // One buffer that every file is read through.
    std::vector<uint8_t> buffer;
    for (std::size_t i = 0; i < set.data_files.size(); ++i) {
        const raw::DataGroup& group = set.data_files[i];
        check::DataImage image;
        reports.push_back(check::check_data_file(dir, int(i), group, image, buffer));
        if (int(i) == check::TEXT_DATA) {
            check::check_text_chains(message_headers, image, reports.back());
            check::note_chains_left_to_the_link_check(message_headers, image, reports);
        }
        image.keys.resize(group.indexes.size());  // empty when the records were not read
        for (std::size_t k = 0; k < group.indexes.size(); ++k) {
            const raw::IndexGroup& index = group.indexes[k];
            reports.push_back(
                check::check_index_file(dir, set, index, image, image.keys[k], group.path, buffer));
            check::check_keys_taken_in(index, image, image.keys[k], reports.back());
        }
        if (int(i) == check::MESSAGE_DATA) message_headers = std::move(image);
        if (int(i) == check::TEXT_DATA) message_headers = check::DataImage{};
    }
    for (check::FileReport& r : reports) r.close_findings();
    return reports;
}

}  // namespace

static int run_tool(int argc, char** argv) {
    platform::start_program(argc, argv);
    platform::line_buffered_stdout();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return 0;
    std::string dir = ".";  // unless a directory is given
    bool json = false;
    bool have_dir = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            platform::print_help(PROGRAM);
            return 0;
        } else if (argv[i][0] == '-' || have_dir) {
            platform::print_usage(stderr, PROGRAM);
            return EXIT_NOT_CHECKED;
        } else {
            dir = argv[i];
            have_dir = true;
        }
    }

    if (!isam_lock_set_for_reading("CRV.P", dir.c_str())) {
        check::print_run_error(dir, platform::open_failure_text(platform::last_open_failure()),
                               json);
        return EXIT_NOT_CHECKED;
    }
    // The files of a conversion cut short decide the verdict whatever the set holds.
    const UnfinishedConversion conversion = find_unfinished_conversion(dir);
    // A board that has not been converted holds 3.04 files under the names of
    // the new set: they are not a damaged set, and MENDALL must not touch them.
    if (!conversion) {
        const std::string system_info = unconverted_system_info(dir);
        if (!system_info.empty()) {
            check::print_unconverted_verdict(dir, system_info, json);
            return 1;
        }
    }
    raw::ParamSet set;
    std::string error;
    if (!raw::read_param_file(dir, set, error)) {
        if (conversion) {
            check::print_conversion_verdict(dir, error, check::decide({}, conversion), json);
            return 1;
        }
        check::print_run_error(dir, error, json);
        return EXIT_NOT_CHECKED;
    }
    // A CRV.P that gives a file of the board's data set another record length is
    // wrong itself: no file can be judged against it, and MENDALL refuses it.
    if (const BoardLayoutFault fault = board_parameter_fault(set.data_file_count, set.data_files)) {
        check::print_run_error(dir,
                               board_parameter_fault_line(fault) +
                                   "; the programs refuse it with status 120, file " +
                                   std::to_string(fault.file),
                               json);
        return EXIT_NOT_CHECKED;
    }
    std::vector<check::FileReport> reports = check_file_set(dir, set);
    check::Verdict verdict = check::decide(reports, conversion);
    if (json)
        check::print_json(dir, reports, verdict);
    else
        check::print_text(reports, verdict);
    return verdict.exit_code;
}

// A report the output could not take (a full disk, a closed pipe with SIGPIPE
// ignored) is no report, whatever the run found.
int main(int argc, char** argv) {
    // The locks of the run (platform/set_lock.h), shared: it only reads the set;
    // they are given up when it ends.
    const platform::SetLock set_lock(platform::LockKind::shared);
    const int result = run_tool(argc, argv);
    if (!platform::standard_output_complete(
            "crvcheck", "the report", "run this again"))
        return EXIT_NOT_CHECKED;
    return result;
}
