// Buffering of standard output (see console.h).
#include "platform/console.h"

#include <cstdio>

namespace platform {

void line_buffered_stdout() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void unbuffered_stdout() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace platform
