// The error exit shared by UPLEVEL and SHELVER (declared in fail.h).
#include "board/fail.h"

#include <cstdio>
#include <cstdlib>

void fail(const char* message) {
    std::fputs("%% ", stderr);
    std::fputs(message, stderr);
    std::fputs(" %%", stderr);
    std::fputc(7, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(1);
}
