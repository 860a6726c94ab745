// The entry step of SHELVER: one file found by the scan becomes one file-area
// record, unless the file area lists it already or the operator passes it over.
#pragma once

#include <string>

#include "shelver/options.h"

namespace shelver {

enum EntryAnswer : int {
    ENTRY_ALREADY_LISTED = 0,  // found through the file-name key; nothing shown
    ENTRY_SHOWN = 1,           // shown to the operator: added or passed over
    ENTRY_STOP = 2,            // the operator typed an empty line
};

// `name` is the file's name as the directory holds it, `file_path` its native
// path on disk for measuring. Stops the program through fail when the add fails.
EntryAnswer enter_file(const std::string& name, const std::string& file_path,
                       const RunSettings& settings);

}  // namespace shelver
