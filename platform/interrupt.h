// SIGINT and SIGTERM. A program either ends at once with one line that says what
// was interrupted and what to do next, or stops its work at the next safe point
// and ends as it would have (closing what it opened).
#pragma once

namespace platform {

// The line (without its newline) written to standard error when a signal ends the
// program; a text that lives as long as the program. Changed as the run moves on,
// so that the line tells where it was.
void set_interrupt_line(const char* line);

// From now on SIGINT and SIGTERM write the interrupt line to standard error (on a
// line of its own when that is a terminal) and end
// the program with 128 + the signal's number (130, 143). Nothing else is written:
// the handler calls only write and _exit, and no buffer is flushed.
void end_on_interrupt();

// From now on SIGINT and SIGTERM are only noted: the program asks
// interrupt_signal() and stops at its next safe point. A read of the standard input
// that waits is ended (as the end of the input), and so is every later one.
void stop_on_interrupt();

// The signal noted by stop_on_interrupt (SIGINT or SIGTERM), or 0.
int interrupt_signal();

// From now on SIGINT and SIGTERM call handler with the signal's number, for a
// program that writes its own line. The handler may run in the middle of any
// step (on Windows, on a thread of its own): it may only call write_error_text
// and exit_now.
void call_on_interrupt(void (*handler)(int signal));

// From now on SIGINT and SIGTERM are held back until the process ends, for work
// that an interrupt would leave half done (putting a directory back). A handler
// already running is let finish, and this call then never returns.
void hold_interrupts();

// Test seam: acts as the operator's interrupt would at this point (SIGINT), or
// (stop) as a SIGSTOP that halts the process until it is continued.
void raise_interrupt(bool stop);

}  // namespace platform
