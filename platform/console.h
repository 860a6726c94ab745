// How the programs' standard output reaches a terminal, a file or a pipe: so that
// the log of a run cut short holds what was printed before, output is never left
// waiting in a full buffer.
#pragma once

namespace platform {

// Line-buffered whatever standard output is (a file or a pipe would otherwise be
// written only in blocks); prompts without a newline are flushed where they wait.
void line_buffered_stdout();

// For a program whose listing runs to thousands of lines: on a terminal the same
// as line_buffered_stdout (each line shows as it is printed); to a file or a pipe
// written in blocks of 64 KB, one system call for hundreds of lines. The program
// flushes standard output itself before each prompt, before every line it writes
// on standard error and before it ends, so that a file or pipe both streams go to
// holds their lines in the order they were printed. (On Windows the same as
// line_buffered_stdout.)
void block_buffered_stdout_off_terminal();

// Written as printed: for a program whose messages begin with a newline and end
// without one, and whose progress marks stand alone on their line, so that line
// buffering would hold back the text printed last.
void unbuffered_stdout();

}  // namespace platform
