// The process set-up every program makes first, on Windows: standard descriptors
// 0 to 2 open (on NUL where one is missing), in binary mode. Windows has no
// file-size limit signal to ignore.
#include <fcntl.h>
#include <io.h>

#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/program_start.h"

namespace platform {

namespace {

bool is_open(int fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    return handle != -1 && handle != -2;
}

bool open_on_null_device(int fd) {
    const int opened = ::_open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (opened < 0) return false;
    if (opened == fd) return true;
    const bool moved = ::_dup2(opened, fd) == 0;
    ::_close(opened);
    return moved;
}

}  // namespace

void start_program() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (!is_open(fd) && !open_on_null_device(fd)) exit_now(EXIT_FATAL);
        ::_setmode(fd, _O_BINARY);
    }
}

}  // namespace platform
