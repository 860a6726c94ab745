// The process set-up every program makes first, on Windows: standard descriptors
// 0 to 2 open (on NUL where one is missing), in binary mode, and the arguments
// taken from the UTF-16 command line. Windows has no file-size limit signal to
// ignore.
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>  // after windows.h, which it needs
// clang-format on

#include <cwchar>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/program_start.h"
#include "platform/win32.h"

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

// The command line split as the C runtime splits it, each argument in UTF-8; the
// strings live as long as the process. False (nothing changed) when the system
// cannot split it.
bool utf8_arguments(int& argc, char**& argv) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return false;
    arguments.clear();
    for (int i = 0; i < count; ++i) arguments.push_back(win32::narrow(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    pointers.clear();
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
    return true;
}

}  // namespace

void start_program(int& argc, char**& argv) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (!is_open(fd) && !open_on_null_device(fd)) exit_now(EXIT_FATAL);
        ::_setmode(fd, _O_BINARY);
    }
    utf8_arguments(argc, argv);
}

}  // namespace platform
