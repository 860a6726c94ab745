// Buffering of standard output (see console.h) and the terminal's character set
// (see code_page.h), on POSIX.
#include "platform/console.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "platform/code_page.h"

namespace platform {

void line_buffered_stdout() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void block_buffered_stdout_off_terminal() {
    if (::isatty(STDOUT_FILENO) == 1) {
        line_buffered_stdout();
        return;
    }
    static char buffer[64 * 1024];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void unbuffered_stdout() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool terminal_speaks_utf8() {
    bool utf8 = false;
    if (std::setlocale(LC_ALL, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr &&
               (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    }
    std::setlocale(LC_ALL, "C");
    return utf8;
}

}  // namespace platform
