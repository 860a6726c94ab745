// The end-of-run check of standard output (see standard_output.h).
#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <unistd.h>
#endif

namespace platform {

namespace {

// The system's error of the first write to standard output that failed, 0 while
// none has. A line-buffered stream writes as it goes and drops what a failed
// write held, so by the end of the run the flush has nothing left to fail on and
// the reason would be gone.
int first_error = 0;

#if defined(__GLIBC__)
// Writes what the stream hands over to descriptor 1, as the C library's own
// stream does (a write cut short is continued; a failure ends the transfer and
// marks the stream), and keeps the first failure's errno.
ssize_t write_to_descriptor(void*, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n <= 0) {
            if (first_error == 0) first_error = n < 0 ? errno : EIO;
            return done > 0 ? ssize_t(done) : -1;
        }
        done += std::size_t(n);
    }
    return ssize_t(size);
}
#endif

}  // namespace

void watch_standard_output() {
#if defined(__GLIBC__)
    // The C library lets a program put another stream in stdout's place; nothing
    // has been printed yet when this runs, and the programs reach descriptor 1
    // only through stdout.
    cookie_io_functions_t functions{};
    functions.write = write_to_descriptor;
    if (FILE* watched = ::fopencookie(nullptr, "w", functions)) {
        std::setvbuf(watched, nullptr, _IOLBF, BUFSIZ);
        stdout = watched;
    }
#endif
}

namespace {

const char* remedy(int error) {
    switch (error) {
        case EPIPE:
            return "let the program it goes to read all of it";
        case 0:
        case ENOSPC:
        case EFBIG:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "free space where it goes";
        default:
            return "send it where it can be written";
    }
}

}  // namespace

bool standard_output_complete(const char* program, const char* what, const char* then,
                              int known_error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    if (flushed && !std::ferror(stdout)) return true;
    int error = known_error != 0 ? known_error : first_error;
    if (error == 0 && !flushed) error = flush_error;
    std::fprintf(stderr, "%s: standard output: %s (%s is incomplete; %s, then %s)\n", program,
                 error != 0 ? std::strerror(error) : "could not be written", what, remedy(error),
                 then);
    return false;
}

}  // namespace platform
