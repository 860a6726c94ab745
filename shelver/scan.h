// The directory scan of SHELVER: checks the directory and pattern, walks the
// matching files in order and prints the progress ruler.
#pragma once

#include <string>
#include <vector>

#include "shelver/options.h"

namespace shelver {

// Hands every matching file to the entry step until the files run out or the
// operator stops the run. A directory or pattern past its limits scans nothing.
// Returns the regular files of the directory that match the pattern but were
// passed over because their names cannot be DOS 8.3 names.
std::vector<std::string> scan_directory(const RunSettings& settings);

}  // namespace shelver
