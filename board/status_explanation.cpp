// Explanation lines of a failure value: the file, what happened and what to do.
#include "board/status_explanation.h"

#include <cerrno>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/program_info.h"
#include "record_manager/record_manager.h"
#include "record_manager/status_text.h"

namespace {

// The platform layer's facts again, for its wording of a refused open.
platform::OpenFailure open_facts(const Failure& failure) {
    platform::OpenFailure facts;
    facts.reason = failure.open_reason;
    facts.named = failure.named;
    facts.resolved = failure.found;
    facts.error = failure.error;
    return facts;
}

bool is_open_failure(const Failure& failure) {
    return rm_status_is_open_failure(failure.code) &&
           failure.open_reason != platform::OpenReason::none;
}

}  // namespace

std::string failure_file(const Failure& failure) {
    if (failure.named[0] != '\0') {
        const std::string named = failure.named;
        const std::string found = failure.found;
        if (found.empty() || found == platform::native_path(named)) return named;
        return named + " as " + found;
    }
    switch (failure.kind) {
        case FailureFile::none:
            return "";
        case FailureFile::parameter_file:
            return "CRV.P";
        case FailureFile::data_file:
            return "data file " + std::to_string(failure.number);
        case FailureFile::index_file:
            return "key " + std::to_string(failure.number);
    }
    return "";
}

std::string failure_what(const Failure& failure) {
    // A refused open is said as every program and tool says it, by the platform
    // layer's reason alone; the status is on the line before.
    if (is_open_failure(failure))
        return failure.detail[0] != '\0' ? std::string(failure.detail)
                                         : platform::describe_open_failure(open_facts(failure));
    std::string what = "status " + std::to_string(failure.code);
    const StatusText* text = rm_status_text(failure.code);
    const bool detailed = failure.detail[0] != '\0';
    // A detail says what happened in full, except after a failed transfer or
    // open, where it says where (the block, the bytes) or why (the reason).
    const bool with_meaning =
        text != nullptr && (!detailed || failure.code == SEEK_ERR || failure.code == READ_ERR ||
                            failure.code == WRITE_ERR);
    if (text == nullptr && !detailed) what += ": a status the record manager does not set";
    if (with_meaning) what += std::string(": ") + text->meaning;
    if (detailed) what += std::string(": ") + failure.detail;
    if (failure.error != 0) what += std::string(": ") + std::strerror(failure.error);
    return what;
}

std::string failure_text(const Failure& failure) {
    const std::string file = failure_file(failure);
    return (file.empty() ? "" : file + ": ") + failure_what(failure);
}

std::string failure_advice(const Failure& failure) {
    if (is_open_failure(failure)) {
        const platform::OpenFailure facts = open_facts(failure);
        if (failure.code == PFOPEN_ERR && facts.reason == platform::OpenReason::system &&
            facts.error == ENOENT)
            return platform::missing_parameter_file_advice();
        return platform::default_advice(facts);
    }
    // A MEM_ERR with a reason is one the capacities CRV.P gives make certain;
    // without one, the system's memory ran out and CRV.P may be right.
    if (failure.kind == FailureFile::parameter_file && failure.code != PFOPEN_ERR &&
        (failure.code != MEM_ERR || failure.detail[0] != '\0'))
        return "correct CRV.P: " + platform::missing_parameter_file_advice();
    return "";
}

std::string failure_line(const std::string& program, const Failure& failure,
                         const std::string& advice) {
    std::string line = program + ": " + failure_text(failure);
    if (!advice.empty()) line += " (" + advice + ")";
    return line;
}

std::string failure_line(const std::string& program, const Failure& failure) {
    return failure_line(program, failure, failure_advice(failure));
}
