// The directory scan of SHELVER: checks each path argument, walks the matching
// files of each in order and prints the progress ruler over all of them.
#pragma once

#include <string>
#include <vector>

#include "shelver/descriptions.h"
#include "shelver/options.h"

namespace shelver {

struct ScanResult {
    // Regular files that match a pattern but were passed over because their
    // names cannot be DOS 8.3 names, over all paths, in the order found.
    std::vector<std::string> passed_over;
    // False when some path examined no directory (each said why on standard error).
    bool every_path_examined = true;
};

// Hands every matching file of every path to the entry step until the files run
// out or the operator stops the run; the ruler counts across the paths as one listing.
ScanResult scan_paths(const RunSettings& settings, const DescriptionList& list);

}  // namespace shelver
