// Loading a file set that was just created: every file of the set is written
// through the write-behind, and the records' keys are kept in memory, one list
// per index, until the set is closed; each index is then built at once from its
// sorted keys instead of one insertion per record. A load cut short leaves an
// incomplete set, which is made again from its sources, never repaired; its
// owner makes the finished set durable.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine.h"

namespace {

// The load is outside the engine's fixed tables: its key lists (rm.load_keys)
// grow with the set.

// A load is on from isam_start_load until isam_end_load, or until the engine it
// began under stops or starts again (a run ended by a failure).
bool load_active() {
    if (rm.loading && rm.load_generation != rm.generation) isam_end_load();
    return rm.loading;
}

// The key as idx_add_key would store it: the record number closes a key of an
// index with duplicates.
void complete_key(uint8_t* key, const IndexFileControl* control, uint16_t recno) {
    if (control->duplicates == 1) idx_append_record_number(key, control, recno);
}

// Takes back the last key collected for each of the first `count` indexes of a
// record's data file whose key was collected, as an add that fails takes back
// the keys it had already added.
void take_back(int16_t file, int16_t count, const uint8_t* record) {
    for (int16_t j = int16_t(count - 1); j >= 0; --j) {
        const int16_t key = rm.index_lists[file][j];
        if (isam_build_key(key, record, rm.new_key, 0) == 0) continue;
        CollectedKeys& keys = rm.load_keys[std::size_t(key)];
        const std::size_t length = std::size_t(keys.key_length);
        if (keys.unique) keys.seen.take_back_last(keys.bytes, length);
        keys.bytes.resize(keys.bytes.size() - length);
        keys.records.pop_back();
    }
}

int16_t collect_key(int16_t key, uint16_t recno) {
    IndexFileControl* control = idx_control(key);
    if (control == nullptr) return io_status();
    CollectedKeys& keys = rm.load_keys[std::size_t(key)];
    complete_key(rm.new_key, control, recno);
    const std::size_t length = std::size_t(keys.key_length);
    if (keys.unique &&
        !keys.seen.add(rm.new_key, keys.bytes, length, uint32_t(keys.records.size())))
        return rm_set_io_status(DUPKEY_ERR);
    keys.bytes.insert(keys.bytes.end(), rm.new_key, rm.new_key + length);
    keys.records.push_back(recno);
    return 0;
}

// The whole tree at once from the keys in ascending order of the index's own
// comparison (idx_sort_entries), taken from the lists where they were collected
// (idx_bulk_build_of_entries): no sorted copy of the keys is made. An index that
// received no key is left as it was created.
int16_t build_index(int16_t key, CollectedKeys& keys) {
    IndexFileControl* control = idx_control(key);
    if (control == nullptr) return io_status();
    if (keys.records.empty()) return 0;
    std::vector<uint32_t> order(keys.records.size());
    std::iota(order.begin(), order.end(), 0u);
    idx_sort_entries(control, keys.bytes.data(), &order);
    // A unique index refused repeated keys as they came, and with duplicates
    // every key ends in its own record number: no two keys are equal.
    return idx_bulk_build_of_entries(key, keys.bytes.data(), keys.records.data(), order.data(),
                                     uint32_t(order.size()), nullptr,
                                     BulkKeyOrder::sorted_distinct);
}

}  // namespace

int16_t isam_start_load() {
    rm.isam_status = 0;
    rm.load_keys.assign(std::size_t(rm.index_file_count), CollectedKeys{});
    for (int16_t file = 0; file < rm.set_data_files; ++file) {
        DataFileControl* data = dat_control(file);
        if (data == nullptr || blk_write_behind(data->handle) != 0) return isam_lower_failure(file);
        const int16_t count = isam_index_count(file);
        for (int16_t j = 0; j < count; ++j) {
            const int16_t key = rm.index_lists[file][j];
            IndexFileControl* control = idx_control(key);
            if (control == nullptr || blk_write_behind(control->handle) != 0)
                return isam_lower_failure(key);
            CollectedKeys& keys = rm.load_keys[std::size_t(key)];
            keys.active = true;
            keys.key_length = control->key_length;
            keys.unique = control->duplicates != 1;
        }
    }
    rm.loading = true;
    rm.load_generation = rm.generation;
    return 0;
}

int16_t isam_load_add(int16_t file, const void* record) {
    if (!load_active()) return isam_add(file, record);
    rm.isam_status = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    const uint16_t recno = isam_store_new_record(file, record);
    if (recno == 0) return rm.isam_status;
    const int16_t count = isam_index_count(file);
    for (int16_t j = 0; j < count; ++j) {
        const int16_t key = rm.index_lists[file][j];
        if (isam_build_key(key, bytes, rm.new_key, 0) == 0) continue;  // null key: not indexed
        if (collect_key(key, recno) != 0) {
            const int16_t status = isam_lower_failure(key);
            dat_free_record(file, recno);
            take_back(file, j, bytes);
            return status;
        }
    }
    rm.current[file].record_no = recno;
    rm.current[file].buffer = bytes;
    return 0;
}

void isam_expect_load(int16_t file, uint32_t records) {
    if (!load_active() || file < 0 || file >= rm.set_data_files) return;
    // No data file holds more records than its record numbers can name.
    records = std::min<uint32_t>(records, 65535);
    const int16_t count = isam_index_count(file);
    for (int16_t j = 0; j < count; ++j) {
        const int16_t key = rm.index_lists[file][j];
        if (key < 0 || std::size_t(key) >= rm.load_keys.size()) continue;
        CollectedKeys& keys = rm.load_keys[std::size_t(key)];
        if (!keys.active) continue;
        const std::size_t length = std::size_t(keys.key_length);
        const std::size_t total = keys.records.size() + records;
        keys.bytes.reserve(total * length);
        keys.records.reserve(total);
        if (keys.unique) keys.seen.reserve(keys.bytes, length, total);
    }
}

int16_t isam_build_loaded_index(int16_t key) {
    if (!load_active() || key < 0 || std::size_t(key) >= rm.load_keys.size()) return 0;
    CollectedKeys& keys = rm.load_keys[std::size_t(key)];
    if (!keys.active) return 0;
    keys.active = false;
    const int16_t status = build_index(key, keys);
    keys = CollectedKeys{};
    return status;
}

void isam_end_load() {
    rm.loading = false;
    rm.load_keys.clear();
}
