// The error exit of UPLEVEL and SHELVER: the message framed by "%% " and " %%",
// a bell and a newline on standard error, then exit code 1.
#pragma once

#include <string>

// The message is written literally (no format processing), so a file name holding
// '%' is printed as it stands.
[[noreturn]] void fail(const char* message);

// The same, followed by a second line on standard error that says why (nothing
// when it is empty): "program: FILE: what happened (what to do)".
[[noreturn]] void fail(const char* message, const std::string& reason);

// When a hook is set, fail calls it (after writing the message) instead of ending
// the process; the hook must not return (it may throw). UPLEVEL's run guard sets
// one that puts the directory back before it ends the run with 1; the fuzz
// targets set one that throws.
using FailHook = void (*)(const char* message);
void set_fail_hook(FailHook hook);
