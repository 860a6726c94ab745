// Standard output on Windows (see console.h) and the console's character set (see
// code_page.h). Standard input, output and error are in binary mode, as every
// file is: the programs write their own line ends (LF, and CR LF where a format
// asks for it), which text mode would turn into CR CR LF.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/win32.h"

namespace platform {

namespace {

void binary_standard_streams() {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

}  // namespace

void line_buffered_stdout() {
    binary_standard_streams();
    // The C runtime of Windows takes line buffering for full buffering: output
    // is written as printed instead, which keeps every line as it comes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void block_buffered_stdout_off_terminal() {
    line_buffered_stdout();
}

void unbuffered_stdout() {
    binary_standard_streams();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// A console speaks UTF-8 when its code page is 65001; any other code page (437,
// the DOS one, is the usual) takes the board's bytes as they are. Without a
// console (pipes, files), the operator's side is taken as UTF-8, as a C.UTF-8
// locale is on POSIX.
bool terminal_speaks_utf8() {
    DWORD mode = 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const bool console = (out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) ||
                         (in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode));
    if (!console) return true;
    return ::GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace platform
