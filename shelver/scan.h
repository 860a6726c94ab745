// The directory scan of SHELVER: checks the directory and pattern, walks the
// matching files in order and prints the progress ruler.
#pragma once

#include "shelver/options.h"

namespace shelver {

// Hands every matching file to the entry step until the files run out or the
// operator stops the run. A directory or pattern past its limits scans nothing.
void scan_directory(const RunSettings& settings);

}  // namespace shelver
