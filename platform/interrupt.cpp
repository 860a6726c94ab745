// Signal handlers for SIGINT and SIGTERM (see interrupt.h). Only async-signal-safe
// calls run in them: write, open, dup2, close and _exit.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/exit_status.h"

namespace platform {

namespace {

std::atomic<const char*> interrupt_line{nullptr};
// On a terminal the signal usually comes at a question, with the cursor after it:
// the line then starts on a line of its own.
bool line_on_a_terminal = false;
volatile sig_atomic_t noted_signal = 0;

static_assert(std::atomic<const char*>::is_always_lock_free);

void write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= std::size_t(n);
    }
}

void end_now(int signal) {
    const char* line = interrupt_line.load();
    if (line != nullptr) {
        if (line_on_a_terminal) write_all(STDERR_FILENO, "\n", 1);
        write_all(STDERR_FILENO, line, std::strlen(line));
        write_all(STDERR_FILENO, "\n", 1);
    }
    ::_exit(EXIT_SIGNAL + signal);
}

// The standard input becomes /dev/null: a read waiting for the operator returns
// (interrupted, or at the end of its input), and no later read waits again.
void note(int signal) {
    const int saved_errno = errno;
    noted_signal = signal;
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        if (null != STDIN_FILENO) ::close(null);
    }
    errno = saved_errno;
}

// Without SA_RESTART, so that a read waiting at the console returns at once.
// Each handler runs with both signals blocked, so that a second never cuts it short.
void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void set_interrupt_line(const char* line) {
    interrupt_line.store(line);
}

void end_on_interrupt() {
    line_on_a_terminal = ::isatty(STDERR_FILENO) == 1;
    install(end_now);
}

void stop_on_interrupt() {
    install(note);
}

int interrupt_signal() {
    return noted_signal;
}

void call_on_interrupt(void (*handler)(int signal)) {
    install(handler);
}

void hold_interrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void raise_interrupt(bool stop) {
    std::raise(stop ? SIGSTOP : SIGINT);
}

}  // namespace platform
