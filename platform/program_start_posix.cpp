// The process set-up every program makes first: standard descriptors open, and
// the file-size limit signal ignored.
#include "platform/program_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/exit_status.h"
#include "platform/standard_output.h"

namespace platform {

namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The lowest free number is taken by an open, so the closed descriptor is the one
// that gets the null device; dup2 makes sure of it.
bool open_on_null_device(int fd) {
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened == fd) return true;
    const bool moved = ::dup2(opened, fd) == fd;
    ::close(opened);
    return moved;
}

}  // namespace

void start_program(int&, char**&) {
    for (int fd = 0; fd <= 2; ++fd)
        if (!is_open(fd) && !open_on_null_device(fd)) ::_exit(EXIT_FATAL);
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    watch_standard_output();
}

}  // namespace platform
