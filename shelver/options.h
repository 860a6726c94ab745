// SHELVER's run settings: the command-line options, the path argument split
// into directory and pattern, and the DOS full-path rule used by the scan and
// by the entry step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace shelver {

constexpr std::size_t MAX_DIRECTORY_LENGTH = 64;
constexpr std::size_t MAX_PATTERN_LENGTH = 12;
constexpr std::size_t FULL_PATH_LIMIT = 76;

struct RunSettings {
    int16_t binary_mode = -1;  // 1 every file binary, 0 every file text, -1 by extension
    uint16_t area = 0;         // 0 to 255
    uint16_t entry_class = 0;  // 0 to 15
    bool interactive = true;
    // The terminal types UTF-8: descriptions are stored in the board's code page 437.
    bool utf8_terminal = false;
    std::string directory;  // DOS text, empty = current directory
    std::string pattern;    // empty = "*.*"
};

struct SplitPath {
    std::string directory;
    std::string pattern;
};

// Pattern = what follows the last ':', '/' or '\'; directory = what precedes
// it, less a trailing separator unless that separator follows a drive colon
// or is the whole directory.
SplitPath split_path(const std::string& argument);

// Reads argv[1 .. argc): options in either case (-B -T -D:n -S:x -N, others
// ignored) and paths, a later path replacing an earlier one.
RunSettings read_arguments(int argc, const char* const* argv);

// The DOS full path of a name in a directory, or nullopt past the length
// limit: a name holding ':', '/' or '\' is a path of at most 76 characters by
// itself; otherwise directory and name together must stay below 76.
std::optional<std::string> full_path(const std::string& directory, const std::string& name);

}  // namespace shelver
