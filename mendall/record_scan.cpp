// The buffer of the rebuild phase's sequential reads (record_scan.h): one run of
// whole records, kept from one scan to the next.
#include "mendall/record_scan.h"

#include <cstring>

uint8_t* scan_buffer(int16_t record_length) {
    static std::vector<uint8_t> buffer;
    const std::size_t size =
        std::max<std::size_t>(SCAN_RUN_BYTES / uint32_t(record_length), 1) * uint32_t(record_length);
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

namespace {
RecordImage image;
}  // namespace

RecordImage& record_image() {
    return image;
}

void start_record_image(int16_t file, bool keep) {
    image.file = keep ? file : -1;
    image.record_length = 0;
    image.first = image.end = 0;
    image.file_ended = false;
    image.bytes.clear();
}

void update_record_image(int16_t file, uint16_t record_no, const uint8_t* bytes) {
    if (image.file != file || image.record_length == 0) return;
    if (record_no < image.first || record_no >= image.end) return;
    std::memcpy(image.bytes.data() + std::size_t(record_no - image.first) * image.record_length,
                bytes, image.record_length);
}
