// The entry step of SHELVER: one file found by the scan becomes one file-area
// record, unless the file area lists it already or the operator passes it over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shelver/descriptions.h"
#include "shelver/options.h"

namespace shelver {

enum EntryAnswer : int {
    ENTRY_ALREADY_LISTED = 0,  // found through the file-name key; nothing shown
    ENTRY_SHOWN = 1,           // shown to the operator: added or passed over
    ENTRY_STOP = 2,            // the operator typed an empty line
};

// `name` is the file's name as the directory holds it, `file_path` its native
// path on disk; `measure` gives its length in bytes, or -1 when it cannot be
// opened or is not a regular file, and is called only for a file that is added.
// A file the list describes (or, with --diz, an archive that holds its
// description) is added with that description without a prompt. Stops the
// program through fail when the add fails.
EntryAnswer enter_file(const std::string& name, const std::string& file_path,
                       const std::function<int64_t()>& measure, const RunSettings& settings,
                       const DescriptionList& list);

}  // namespace shelver
