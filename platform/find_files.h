// Directory search: the POSIX counterpart of the DOS find-first / find-next
// services. Lists the ordinary files of a directory whose names DOS could hold
// and that match a DOS 8.3 wildcard pattern, in a stable order.
#pragma once

#include <string>
#include <vector>

namespace platform {

// True when DOS could hold the name: 1 to 8 characters, optionally a dot and
// 1 to 3 more, none of them a character DOS forbids in names. Bytes above 127 are
// refused too: the system's names are UTF-8 (or unknown bytes), which the board
// would show as code page 437 characters that were never the name.
bool is_dos_name(const std::string& name);

// True when DOS could take the pattern: as a name, with "?" and "*" allowed, and
// an empty extension after the dot ("*." takes the names without one).
bool is_dos_pattern(const std::string& pattern);

bool has_wildcard(const std::string& text);

// DOS wildcard match, ignoring case. The pattern and the name are each laid
// out as an 8-character name part and a 3-character extension padded with
// blanks; "*" fills the rest of its part with "?", and "?" matches any
// character of the name, the blank padding included (so "A?.TXT" matches
// "A.TXT", as on DOS). "*.*" therefore matches every name; "*" alone matches
// only names without an extension.
bool dos_wildcard_match(const std::string& pattern, const std::string& name);

// The regular files of `directory` (a DOS path: '\' or '/' separators, an
// optional drive prefix; empty = current directory) whose names are DOS names
// matching `pattern`, sorted by upper-cased name. Names are returned as the
// directory holds them. A directory that cannot be read gives no names.
// When `passed_over` is given, it receives, in the same order, the regular files
// that match the pattern as DOS would lay them out but whose names DOS could not
// hold (too long, two dots, a forbidden character), so that they can be reported;
// names with a leading dot, which the system hides, are left out. A pattern
// without wildcards that is not a DOS name names one file exactly (in any case):
// when it is there, it goes to `passed_over`.
std::vector<std::string> find_files(const std::string& directory, const std::string& pattern,
                                    std::vector<std::string>* passed_over = nullptr);

}  // namespace platform
