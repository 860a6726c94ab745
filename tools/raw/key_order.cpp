// Key comparison by key type, as the index files order their keys.
#include "tools/raw/key_order.h"

#include "record_manager/format.h"

namespace raw {

int compare_keys(const uint8_t* a, const uint8_t* b, int length, int key_type) {
    // Every type but 0 and 2 is read as a number, as type 1 is.
    const uint8_t type = key_type == KEY_STRING         ? KEY_STRING
                         : key_type == KEY_BINARY_RECNO ? KEY_BINARY_RECNO
                                                        : KEY_BINARY;
    return key_compare(a, b, length, type);
}

}  // namespace raw
