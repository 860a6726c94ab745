// Ctrl-C and Ctrl-Break on Windows (see interrupt.h), through SetConsoleCtrlHandler.
// The system runs the handler on a thread of its own while the program goes on,
// so one atomic state decides between the handler and the program: the handler
// ends the process only from the normal state, and once the program holds
// interrupts back (an undo is running) the handler ignores every event. A close
// of the console, a log-off or a shut-down counts as SIGTERM.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/win32.h"

namespace platform {

namespace {

enum State { running, held, ending };

std::atomic<const char*> interrupt_line{nullptr};
std::atomic<int> state{running};
std::atomic<int> noted_signal{0};
std::atomic<void (*)(int)> own_handler{nullptr};
bool line_on_a_terminal = false;
enum class Mode { none, end, note, call };
std::atomic<Mode> mode{Mode::none};

int signal_of(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

void end_now(int signal) {
    const char* line = interrupt_line.load();
    if (line != nullptr) {
        if (line_on_a_terminal) write_error_text("\n", 1);
        write_error_text(line, std::strlen(line));
        write_error_text("\n", 1);
    }
    exit_now(EXIT_SIGNAL + signal);
}

// The standard input becomes NUL: a read waiting for the operator is cancelled
// (it returns as the end of the input), and no later read waits again.
void note(int signal) {
    noted_signal.store(signal);
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const int null = ::_open("NUL", _O_RDONLY | _O_BINARY);
    if (null >= 0) {
        ::_dup2(null, 0);
        ::_close(null);
    }
    if (in != nullptr && in != INVALID_HANDLE_VALUE) ::CancelIoEx(in, nullptr);
}

void deliver(int signal) {
    switch (mode.load()) {
        case Mode::note:
            note(signal);
            return;
        case Mode::end:
        case Mode::call: {
            int expected = running;
            if (!state.compare_exchange_strong(expected, ending)) return;  // held back
            if (mode.load() == Mode::end) end_now(signal);
            if (void (*handler)(int) = own_handler.load()) handler(signal);
            exit_now(EXIT_SIGNAL + signal);
        }
        case Mode::none:
            return;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    if (mode.load() == Mode::none) return FALSE;
    deliver(signal_of(event));
    return TRUE;
}

void install(Mode next) {
    static const bool installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
    mode.store(next);
}

}  // namespace

void set_interrupt_line(const char* line) {
    interrupt_line.store(line);
}

void end_on_interrupt() {
    line_on_a_terminal = is_terminal(2);
    install(Mode::end);
}

void stop_on_interrupt() {
    install(Mode::note);
}

int interrupt_signal() {
    return noted_signal.load();
}

void call_on_interrupt(void (*handler)(int signal)) {
    own_handler.store(handler);
    install(Mode::call);
}

void hold_interrupts() {
    int expected = running;
    if (state.compare_exchange_strong(expected, held) || expected == held) return;
    // The handler is ending the process on its thread: wait for it to do so.
    for (;;) ::Sleep(INFINITE);
}

// Windows has no SIGSTOP: the stop seam halts nothing there (the tests that use
// it do not run on Windows).
void raise_interrupt(bool stop) {
    if (stop) return;
    deliver(SIGINT);
}

}  // namespace platform
