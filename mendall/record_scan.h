// Sequential reading of a data file for the rebuild phase: its records in runs of
// whole records, each run as large as the scan buffer and never past the end of
// the file, handed one by one to a visitor. The records of the data file being
// examined can be kept as read, so that the scans of its indexes visit them from
// memory instead of reading the file again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "record_manager/record_manager.h"

// Bytes a run reads at most (the program's own buffer, not the engine's).
constexpr uint32_t SCAN_RUN_BYTES = 128 * 1024;

// The buffer of every scan, sized for the record length at hand (record_scan.cpp).
uint8_t* scan_buffer(int16_t record_length);

// Visits, in order, the records first .. last of the open file that it holds whole:
// visit(record_no, bytes) returns 0 to go on or a status that ends the scan with
// it. A failed read ends the scan with its status. *next is then the first record
// not visited, so that next <= last tells a file that ends before last.
template <class Visit>
int16_t scan_records(int16_t handle, int16_t record_length, uint32_t first, uint32_t last,
                     uint32_t* next, Visit&& visit) {
    const uint32_t size = uint32_t(record_length);
    const int32_t length = blk_length(handle);
    // A length the system cannot tell (or beyond 31 bits) holds every record number.
    const uint32_t held = length < 0 ? MAX_RECORD_NUMBER + 1 : uint32_t(length) / size;
    const uint32_t end = std::min(last + 1, held);
    const uint32_t per_run = std::max<uint32_t>(1, SCAN_RUN_BYTES / size);
    uint8_t* buffer = scan_buffer(record_length);
    *next = first;
    while (*next < end) {
        const uint32_t n = std::min(per_run, end - *next);
        if (blk_transfer_run(0, handle, *next, uint16_t(size), buffer, n) != 0) return io_status();
        for (uint32_t i = 0; i < n; ++i, ++*next) {
            if (int16_t status = visit(uint16_t(*next), buffer + std::size_t(i) * size))
                return status;
        }
    }
    return 0;
}

// The records of one data file as the file holds them, kept from the scan that
// read them: records first .. end - 1, and whether the file ended there.
struct RecordImage {
    int16_t file = -1;  // -1: nothing kept
    uint32_t record_length = 0;
    uint32_t first = 0;
    uint32_t end = 0;
    bool file_ended = false;
    std::vector<uint8_t> bytes;
};

// The image of the data file being examined (record_scan.cpp).
RecordImage& record_image();

// Forgets the records kept; keep says whether the next scan of file fills the
// image again (a data file with indexes).
void start_record_image(int16_t file, bool keep);

// A record the rebuild wrote: the image is kept in step with the file.
void update_record_image(int16_t file, uint16_t record_no, const uint8_t* bytes);

// As scan_records, for data file `file`: visits the records from the image when
// it holds first .. last (or holds them up to where the file ends); otherwise
// reads the file, and keeps what it read in the image when the image is wanted
// for this file and the scan read everything it was asked for.
template <class Visit>
int16_t scan_data_records(int16_t file, int16_t handle, int16_t record_length, uint32_t first,
                          uint32_t last, uint32_t* next, Visit&& visit) {
    RecordImage& image = record_image();
    const uint32_t size = uint32_t(record_length);
    if (image.file == file && image.record_length == size && image.first == first &&
        (last + 1 <= image.end || image.file_ended)) {
        const uint32_t end = std::min(last + 1, image.end);
        for (*next = first; *next < end; ++*next) {
            if (int16_t status = visit(uint16_t(*next),
                                       image.bytes.data() + std::size_t(*next - first) * size))
                return status;
        }
        return 0;
    }
    const bool keep = image.file == file && image.record_length == 0;
    if (keep) {
        image.bytes.clear();
        const int32_t length = blk_length(handle);
        if (length > 0)
            image.bytes.reserve(std::min<std::size_t>(std::size_t(length),
                                                      std::size_t(MAX_RECORD_NUMBER + 1) * size));
    }
    const int16_t status = scan_records(
        handle, record_length, first, last, next, [&](uint16_t record_no, const uint8_t* record) {
            if (keep) image.bytes.insert(image.bytes.end(), record, record + size);
            return visit(record_no, record);
        });
    if (keep && status == 0) {
        image.record_length = size;
        image.first = first;
        image.end = *next;
        image.file_ended = *next <= last;
    } else if (keep) {
        image.bytes.clear();
    }
    return status;
}
