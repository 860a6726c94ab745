// What every program and tool does first, before it opens any file: the process
// is put in the state the rest of the code relies on.
#pragma once

namespace platform {

// Descriptors 0, 1 and 2 are made open (on the null device where one was closed),
// so that no file the program opens takes the number of a standard stream: with
// standard input closed, CRV.P would otherwise become descriptor 0 and its lines
// would be read as the operator's answers. A closed standard input thus reads as
// end of input, and output to a closed stream goes nowhere. A file-size limit
// (ulimit -f) makes a write beyond it fail (EFBIG) instead of ending the process,
// so that the program reports the file and undoes what it must. Standard output is
// watched, so that a failed write's reason reaches the end-of-run check (see
// standard_output.h). Ends the process
// with exit status 2 when a standard descriptor cannot be opened at all.
// On Windows argc and argv are replaced by the arguments of the command line as
// the system holds it, in UTF-16, converted to UTF-8 like every other name the
// programs handle (the C runtime's own argv is in the ANSI code page, which
// cannot hold every name a directory may have); on POSIX they are left alone.
void start_program(int& argc, char**& argv);

}  // namespace platform
