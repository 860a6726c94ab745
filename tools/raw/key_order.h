// Key comparison in the order of an index's key type, for the checker's own
// reading of index files: format.h's key_compare, which needs no engine, with
// every key type but 0 and 2 read as type 1.
#pragma once

#include <cstdint>

namespace raw {

// Negative, zero or positive as a orders before, equal to or after b:
// type 0 bytes first to last; type 1 bytes last to first (a little-endian
// number); type 2 the first length-2 bytes last to first, then the final two
// bytes first to last (the big-endian record number).
int compare_keys(const uint8_t* a, const uint8_t* b, int length, int key_type);

}  // namespace raw
