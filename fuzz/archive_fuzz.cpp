// Fuzz target: SHELVER's reading of FILE_ID.DIZ from an archive (--diz). The
// input is the archive's bytes, read from memory through the same bounded
// callbacks as from a file; whatever it holds, the reading ends within its
// bounds with a line or none, and nothing is written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "shelver/archive_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::optional<std::string> line = shelver::archive_description_in(data, size);
    // A line found is trimmed and never empty.
    if (line && (line->empty() || line->front() == ' ' || line->back() == ' ')) __builtin_trap();
    return 0;
}
