// SHELVER's run settings: the command-line options (the long ones read first,
// then the letters), and each path argument split into directory and pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shelver {

struct SplitPath {
    std::string directory;  // DOS text, empty = current directory
    std::string pattern;    // empty = "*.*"
};

// One path argument as typed, and what it names.
struct PathArgument {
    std::string argument;
    SplitPath split;
};

struct RunSettings {
    int16_t binary_mode = -1;  // 1 every file binary, 0 every file text, -1 by extension
    uint16_t area = 0;         // 0 to 255
    uint16_t entry_class = 0;  // 0 to 15
    bool interactive = true;
    // The terminal types UTF-8: descriptions are stored in the board's code page 437.
    bool utf8_terminal = false;
    // Descriptions taken from FILE_ID.DIZ (or DESC.SDI) inside archives.
    bool diz = false;
    // A FILES.BBS-style list of descriptions; empty = none.
    std::string list_file;
    // The paths in the order given; none = the current directory with "*.*".
    std::vector<PathArgument> paths;
    // Set when the command line cannot be carried out (a --list without its file):
    // the line to print, the run then ends with nothing opened.
    std::string fault;
};

// Pattern = what follows the last ':', '/' or '\'; directory = what precedes
// it, less a trailing separator unless that separator follows a drive colon
// or is the whole directory.
SplitPath split_path(const std::string& argument);

// Reads argv[1 .. argc): first the long options (--diz, --list FILE, --list=FILE),
// then the letters in either case (-B -T -D:n -S:x -N, others ignored with a
// warning), every other argument a path, kept in order.
RunSettings read_arguments(int argc, const char* const* argv);

}  // namespace shelver
