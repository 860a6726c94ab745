// How the programs' standard output reaches a terminal, a file or a pipe: so that
// the log of a run cut short holds what was printed before, output is never left
// waiting in a full buffer.
#pragma once

namespace platform {

// Line-buffered whatever standard output is (a file or a pipe would otherwise be
// written only in blocks); prompts without a newline are flushed where they wait.
void line_buffered_stdout();

// Written as printed: for a program whose messages begin with a newline and end
// without one, and whose progress marks stand alone on their line, so that line
// buffering would hold back the text printed last.
void unbuffered_stdout();

}  // namespace platform
