// Record-layer test helpers (see isam_fixtures.h).
#include "tests/support/isam_fixtures.h"

#include <cstring>

#include "engine.h"

namespace test_support {

// Works directly on the global rm tables: one helper resets them, one closes the files they mark
// open, and one walks an open index into a vector. The reset closes no files, so close_everything
// has to come first when some are open.
void reset_record_layer() {
    rm.set_data_files = 0;
    rm.share_mode = 0;
    std::memset(rm.index_lists, 0, sizeof rm.index_lists);
    std::memset(rm.key_layouts, 0, sizeof rm.key_layouts);
    for (CurrentRecord& current : rm.current) current = CurrentRecord{0, nullptr};
    for (RecordLockEntry& lock : rm.locks) lock = RecordLockEntry{-1, 0};
    rm.locking_on = 0;
}

void close_everything() {
    for (int16_t k = 0; k < rm.data_file_count; ++k)
        if (rm.data_files[k].open_flag == OPEN_FLAG_OPEN) dat_close(k, 0);
    for (int16_t k = 0; k < rm.index_file_count; ++k)
        if (rm.index_files[k].open_flag == OPEN_FLAG_OPEN) idx_close(k, 0);
    rm_stop();
}

std::vector<IndexEntry> index_entries(int16_t key) {
    std::vector<IndexEntry> entries;
    const IndexFileControl* control = idx_control(key);
    // A missing control block gives the same empty list as an index without entries.
    if (control == nullptr) return entries;
    size_t length = size_t(control->key_length);
    uint8_t found[KEY_BUFFER_SIZE];
    // Record number 0 ends the walk. Each key is copied out because found is reused.
    for (uint16_t recno = idx_first(key, found); recno != 0; recno = idx_next(key, found))
        entries.push_back(IndexEntry{std::vector<uint8_t>(found, found + length), recno});
    return entries;
}

std::vector<uint8_t> padded(const std::string& text, size_t width) {
    std::vector<uint8_t> bytes(width, 0);
    // With "abc", width 5 gives two trailing NULs and width 2 gives "ab".
    std::memcpy(bytes.data(), text.data(), text.size() < width ? text.size() : width);
    return bytes;
}

}  // namespace test_support
