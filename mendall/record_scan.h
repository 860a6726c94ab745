// Sequential reading of a data file for the rebuild phase: its records in runs of
// whole records, each run as large as the scan buffer and never past the end of
// the file, handed one by one to a visitor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "record_manager/record_manager.h"

// Bytes a run reads at most (the program's own buffer, not the engine's).
constexpr uint32_t SCAN_RUN_BYTES = 128 * 1024;

// The run's buffer of every scan, grown to the record length at hand (record_scan.cpp).
uint8_t* scan_buffer(std::vector<uint8_t>& buffer, int16_t record_length);

// Visits, in order, the records first .. last of the open file that it holds whole,
// read into `buffer` (the run's scan buffer):
// visit(record_no, bytes) returns 0 to go on or a status that ends the scan with
// it. A failed read ends the scan with its status. *next is then the first record
// not visited, so that next <= last tells a file that ends before last.
template <class Visit>
int16_t scan_records(std::vector<uint8_t>& buffer, int16_t handle, int16_t record_length,
                     uint32_t first, uint32_t last, uint32_t* next, Visit&& visit) {
    const uint32_t size = uint32_t(record_length);
    const int32_t length = blk_length(handle);
    // A length the system cannot tell (or beyond 31 bits) holds every record number.
    const uint32_t held = length < 0 ? MAX_RECORD_NUMBER + 1 : uint32_t(length) / size;
    const uint32_t end = std::min(last + 1, held);
    const uint32_t per_run = std::max<uint32_t>(1, SCAN_RUN_BYTES / size);
    uint8_t* run_bytes = scan_buffer(buffer, record_length);
    *next = first;
    while (*next < end) {
        const uint32_t n = std::min(per_run, end - *next);
        if (blk_transfer_run(0, handle, *next, uint16_t(size), run_bytes, n) != 0)
            return io_status();
        for (uint32_t i = 0; i < n; ++i, ++*next) {
            if (int16_t status = visit(uint16_t(*next), run_bytes + std::size_t(i) * size))
                return status;
        }
    }
    return 0;
}
