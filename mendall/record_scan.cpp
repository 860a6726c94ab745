// The buffer of the rebuild phase's sequential reads (record_scan.h): one run of
// whole records, the run's, kept from one scan to the next.
#include "mendall/record_scan.h"

uint8_t* scan_buffer(std::vector<uint8_t>& buffer, int16_t record_length) {
    const std::size_t size =
        std::max<std::size_t>(SCAN_RUN_BYTES / uint32_t(record_length), 1) * uint32_t(record_length);
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}
