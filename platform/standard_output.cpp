// The end-of-run check of standard output (see standard_output.h).
#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

bool standard_output_complete(const char* program, const char* advice, int known_error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    if (flushed && !std::ferror(stdout)) return true;
    const int error = known_error != 0 ? known_error : (flushed ? 0 : flush_error);
    std::fprintf(stderr, "%s: standard output: %s (%s)\n", program,
                 error != 0 ? std::strerror(error) : "could not be written", advice);
    return false;
}

}  // namespace platform
