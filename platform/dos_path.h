// DOS paths on POSIX: the programs and CRV.P name files the DOS way ('\' or '/'
// as separators, an optional drive prefix); this turns them into native paths.
#pragma once

#include <string>

namespace platform {

// "C:\FILES\A.TXT" -> "/FILES/A.TXT", "C:A.TXT" -> "A.TXT", "DIR\A.TXT" -> "DIR/A.TXT".
// A drive prefix names the one file system there is, so it is dropped; an empty
// result means the current directory.
std::string native_path(const std::string& dos_path);

}  // namespace platform
