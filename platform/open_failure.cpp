// The one record of the last failed open and its wording for the operator.
#include "platform/open_failure.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos_path.h"

namespace platform {

namespace {

OpenFailure& last() {
    // Built on first use, so it is ready even for a call made while other files' statics are being
    // initialised. There is one record for the whole process, with no lock around it.
    static OpenFailure failure;
    return failure;
}

}  // namespace

const OpenFailure& last_open_failure() {
    // The caller gets a reference to the live record, which the next clear or record changes; copy
    // it to keep the facts across another open.
    return last();
}

void clear_open_failure() {
    // Assigning a whole new value resets the texts and the error number along with the reason.
    last() = OpenFailure{};
}

void record_open_failure(OpenFailure failure) {
    last() = std::move(failure);
}

void record_system_failure(const std::string& named, const std::string& resolved, int error) {
    // The error comes in as an argument, so a caller can take errno first and then close a
    // descriptor without losing it.
    record_open_failure({OpenReason::system, named, resolved, error, ""});
}

std::string describe_open_failure(const OpenFailure& failure) {
    switch (failure.reason) {
        case OpenReason::none:
            return "no failure";
        case OpenReason::system:
            return std::strerror(failure.error);
        case OpenReason::ambiguous:
            return "names that differ only in case: " + failure.others +
                   "; which one is meant cannot be told";
        case OpenReason::not_regular:
            return "not a regular file (" + failure.others + "), so it is not used";
        case OpenReason::symbolic_link:
            return "a symbolic link, which is not followed when a file is created";
        case OpenReason::locked:
            // The holder, where the system can tell: "shelver, process 1234".
            if (failure.others.empty()) return "another program is using the set";
            return "another program is using the set: " + failure.others;
        case OpenReason::foreign:
            return "exists and is not a file of the board's record manager; it was left as it is";
    }
    return "unknown failure";
}

std::string failure_file_name(const OpenFailure& failure) {
    // The resolved path is compared with the converted name, so a change made by native_path alone
    // does not show up as a second spelling.
    if (failure.resolved.empty() || failure.resolved == native_path(failure.named))
        return failure.named;
    return failure.named + " as " + failure.resolved;
}

namespace {

// The parameter file cannot be corrected by editing itself.
bool names_parameter_file(const OpenFailure& failure) {
    const std::string native = native_path(failure.named);
    const std::size_t slash = native.find_last_of('/');
    // Just the last path part counts, in any case, so "conf/crv.p" is recognised too.
    return same_name_ignoring_case(slash == std::string::npos ? native : native.substr(slash + 1),
                                   "CRV.P");
}

}  // namespace

std::string default_advice(const OpenFailure& failure, NamedBy named_by) {
    if (names_parameter_file(failure) &&
        (failure.reason == OpenReason::not_regular || failure.reason == OpenReason::symbolic_link))
        return "put the board's parameter file in its place";
    const std::string or_parameters =
        named_by == NamedBy::parameter_file ? ", or correct CRV.P" : "";
    switch (failure.reason) {
        case OpenReason::ambiguous:
            return "rename or remove all but one of them";
        case OpenReason::not_regular:
            return "put the board's file in its place" + or_parameters;
        case OpenReason::symbolic_link:
            return "replace the link with the file itself" + or_parameters;
        case OpenReason::locked:
            return "wait until it has finished, then run this again";
        case OpenReason::foreign:
            return named_by == NamedBy::parameter_file ? "move it away or correct CRV.P"
                                                       : "move it away";
        case OpenReason::system:
            // What the system refused for every file alike; a missing file is
            // each caller's to advise on.
            if (failure.error == EACCES || failure.error == EPERM)
                return "the user that runs this needs access to it and to its directory";
            if (failure.error == EROFS)
                return "copy the board to a file system that can be written, and run this "
                       "there";
            break;
        case OpenReason::none:
            break;
    }
    return "";
}

std::string open_failure_text(const OpenFailure& failure, const std::string& advice) {
    // For a locked MSGHEAD.DAT with no other spelling found, and the default advice, this builds
    // "MSGHEAD.DAT: another program is using the set (wait until it has finished, then run this
    // again)".
    std::string text = failure_file_name(failure) + ": " + describe_open_failure(failure);
    if (!advice.empty()) text += " (" + advice + ")";
    return text;
}

std::string open_failure_text(const OpenFailure& failure) {
    return open_failure_text(failure, default_advice(failure));
}

std::string open_failure_line(const std::string& program, const OpenFailure& failure,
                              const std::string& advice) {
    return program + ": " + open_failure_text(failure, advice);
}

std::string open_failure_line(const std::string& program, const OpenFailure& failure) {
    return open_failure_line(program, failure, default_advice(failure));
}

}  // namespace platform
