// Shared libraries loaded when a program first needs them, not at its start:
// a library that only an option uses costs the other runs nothing, and a
// system without it still runs the program.
#pragma once

namespace platform {

// Loads the library by its file name (as the system's loader finds it); nullptr
// when it is not there. A library is loaded once and stays for the process.
void* load_library(const char* file_name);

// The address of a function or object of a loaded library; nullptr when it has none.
void* library_symbol(void* library, const char* name);

}  // namespace platform
