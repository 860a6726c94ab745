// The error exit of UPLEVEL and SHELVER: the message framed by "%% " and " %%",
// a bell and a newline on standard error, then exit code 1.
#pragma once

// The message is written literally (no format processing), so a file name holding
// '%' is printed as it stands.
[[noreturn]] void fail(const char* message);
