// The facts of a failed open, kept in one place: which file (as the caller named
// it and as it was found on disk) and why it could not be used. Every open of the
// platform layer records them, so that a program can say on its standard error
// stream why a file of the board was refused, whichever layer refused it.
#pragma once

#include <string>

namespace platform {

enum class OpenReason {
    none,           // the last open succeeded
    system,         // the system refused: see error (an errno value)
    ambiguous,      // two or more names differ from the name only in case
    not_regular,    // a FIFO, a device, a directory or a socket: never read as data
    symbolic_link,  // a file to be created is a symbolic link, which is not followed
    locked,         // another program holds the lock of the file set
    foreign,        // a file to be created exists and is not one the caller may replace
};

struct OpenFailure {
    OpenReason reason = OpenReason::none;
    std::string named;     // the name as the caller gave it (a DOS name, as CRV.P spells it)
    std::string resolved;  // the native path that was tried ("" when none was reached)
    int error = 0;         // the errno value, for OpenReason::system
    std::string others;    // ambiguous: every name found, "A and B"; not_regular: "a FIFO";
                           // locked: the holder where known, "shelver, process 1234"
};

// The facts of the last open through the platform layer that failed since the last
// one that succeeded; reason none when the last open succeeded or none was made.
const OpenFailure& last_open_failure();

// Every open of the platform layer calls these: forget the last failure when an open
// starts, keep the facts when it fails.
void clear_open_failure();
void record_open_failure(OpenFailure failure);
// Shorthand for OpenReason::system with the current errno.
void record_system_failure(const std::string& named, const std::string& resolved, int error);

// What happened, as text: strerror for a system error, or the reason in words
// ("another program is using the set", "not a regular file (a FIFO)" ...).
std::string describe_open_failure(const OpenFailure& failure);

// The file as an operator should read it: the name as given, and where a different
// spelling was found on disk, that too ("MSGHEAD.DAT as msghead.dat").
std::string failure_file_name(const OpenFailure& failure);

// What the operator can do about a reason that needs no knowledge of the program
// ("wait until it has finished, then run this again" for the lock, access for a
// permission refused, a copy for a read-only file system); "" when the remedy
// depends on the file (a missing file, another system error). A file the board's
// CRV.P names may also be put right there; one a program looks for by its own
// fixed name (UPLEVEL's 3.04 files) cannot.
enum class NamedBy { parameter_file, program };
std::string default_advice(const OpenFailure& failure, NamedBy named_by = NamedBy::parameter_file);

// "FILE: what happened (advice)": the line below without the program's name, for
// a program that frames its lines itself. The advice is left out when empty.
std::string open_failure_text(const OpenFailure& failure, const std::string& advice);
std::string open_failure_text(const OpenFailure& failure);

// The line a program prints on standard error after its own failure message:
//   program: FILE: what happened (advice)
// The advice in parentheses is left out when empty. No newline at the end.
std::string open_failure_line(const std::string& program, const OpenFailure& failure,
                              const std::string& advice);
std::string open_failure_line(const std::string& program, const OpenFailure& failure);

}  // namespace platform
