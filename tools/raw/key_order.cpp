// Key comparison by key type, as the index files order their keys.
#include "tools/raw/key_order.h"

namespace raw {

int compare_keys(const uint8_t* a, const uint8_t* b, int length, int key_type) {
    if (key_type == 0) {
        for (int i = 0; i < length; ++i)
            if (a[i] != b[i]) return int(a[i]) - int(b[i]);
        return 0;
    }
    int number_bytes = key_type == 2 && length >= 2 ? length - 2 : length;
    for (int i = number_bytes - 1; i >= 0; --i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    for (int i = number_bytes; i < length; ++i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    return 0;
}

}  // namespace raw
