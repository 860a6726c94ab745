// The error exit shared by UPLEVEL and SHELVER (declared in fail.h).
#include "board/fail.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Reports a fatal error on standard error, then passes control to the process-wide hook or exits.
FailHook fail_hook = nullptr;
}

void set_fail_hook(FailHook hook) {
    fail_hook = hook;
}

void fail(const char* message) {
    fail(message, "");
}

void fail(const char* message, const std::string& reason) {
    std::fputs("%% ", stderr);
    std::fputs(message, stderr);
    std::fputs(" %%", stderr);
    std::fputc(7, stderr);
    std::fputc('\n', stderr);
    if (!reason.empty()) {
        std::fputs(reason.c_str(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    if (fail_hook != nullptr) fail_hook(message);
    // Also reached if a hook returns, so control still does not go back to the caller.
    std::exit(1);
}
