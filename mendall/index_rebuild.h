// The index rebuild's working state and its steps, shared by the examination of
// an index (index_rebuild.cpp) and the loading of its keys with the batch replay
// (index_load.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "mendall/mendall.h"
#include "record_manager/format.h"
#include "record_manager/record_manager.h"

// The batch area laid out for one index: keys, then record numbers, then the order
// in which the entries are added. The 16-bit parts may start at an odd byte, so
// they are read and written through the little-endian helpers.
struct BatchLayout {
    int16_t key_length = 0;
    int16_t size = 0;  // b: entries 0 .. b-1 are used
    uint8_t* keys = nullptr;
    uint8_t* records = nullptr;
    uint8_t* order = nullptr;
    const IndexFileControl* control = nullptr;

    uint8_t* key(uint16_t entry) const { return keys + std::size_t(entry) * key_length; }
    uint16_t record(int16_t entry) const { return get_u16(records + 2 * entry); }
    void set_record(int16_t entry, uint16_t r) const { put_u16(records + 2 * entry, r); }
    uint16_t order_at(int16_t n) const { return get_u16(order + 2 * n); }
    void set_order(int16_t n, uint16_t entry) const { put_u16(order + 2 * n, entry); }
};

// The keys of one index rebuild in record order: batch k (from 1) holds entries
// (k - 1) * b to k * b - 1. They are kept whole, beyond the engine's 64 KB cap, and
// the tree is built from them at once when the scan ends.
struct LoadedKeys {
    std::size_t key_length = 0;
    bool unique = false;  // only an index without duplicates can reject a key
    std::vector<uint8_t> keys;
    std::vector<uint16_t> records;
    std::vector<uint8_t> rejected;  // 1: refused as a duplicate
    // For an index without duplicates, once the scan has ended: every entry in the
    // index's order (equal keys in record order), and for each entry the first
    // entry holding its key (itself when it is the first).
    std::vector<uint32_t> in_order;
    std::vector<uint32_t> first_of;

    void start(const IndexFileControl& index, uint16_t last_record) {
        start(index.key_length, index.duplicates, std::size_t(last_record) + 1);
    }
    // For keys of up to `most` records (of record numbers below it).
    void start(int16_t length, int16_t duplicates, std::size_t most) {
        key_length = std::size_t(length);
        unique = duplicates != 1;
        keys.clear();
        records.clear();
        rejected.clear();
        in_order.clear();
        first_of.clear();
        // Room for a key of every record number the scan can meet, and for the
        // longest key a layout can make after the last of them. The key bytes only
        // grow, from index to index: each key is made where it goes.
        const std::size_t room = most * key_length + MAX_KEY_LENGTH;
        if (keys.size() < room) keys.resize(room);
        records.reserve(most);
        rejected.reserve(most);
    }
    // The place of the next key, key_length bytes.
    uint8_t* next_key() { return keys.data() + records.size() * key_length; }
    // Takes the key made at next_key(), `made` bytes of it; the rest of its
    // key_length bytes are zeros.
    void append(uint16_t record, std::size_t made) {
        if (made < key_length) std::memset(next_key() + made, 0, key_length - made);
        records.push_back(record);
        rejected.push_back(0);
    }
    // Takes the key of a record in use as the layout makes it.
    void take(const KeyLayout& layout, uint16_t record, const uint8_t* bytes) {
        const int16_t made = isam_layout_key(layout, bytes, next_key(), record);
        if (made == 0) return;
        // The record number follows the segments of a key with duplicates.
        append(record, std::size_t(made) + (layout.duplicates == 1 ? RECORD_NUMBER_BYTES : 0));
    }
    // Leaves out the keys of the records from `record` on.
    void drop_from(uint16_t record) {
        std::size_t kept = records.size();
        while (kept > 0 && records[kept - 1] >= record) --kept;
        records.resize(kept);
        rejected.resize(kept);
    }
    void swap(LoadedKeys& other) noexcept {
        std::swap(key_length, other.key_length);
        std::swap(unique, other.unique);
        keys.swap(other.keys);
        records.swap(other.records);
        rejected.swap(other.rejected);
        in_order.swap(other.in_order);
        first_of.swap(other.first_of);
    }
    uint32_t size() const { return uint32_t(records.size()); }
    const uint8_t* key(uint32_t entry) const { return keys.data() + entry * key_length; }

    // Sorts every entry once; equal keys then lie side by side, the first of them
    // first, which tells each entry the first entry of its key.
    void find_repeats(const IndexFileControl& index) {
        in_order.resize(size());
        for (uint32_t entry = 0; entry < size(); ++entry) in_order[entry] = entry;
        idx_sort_entries(&index, keys.data(), &in_order);
        first_of.resize(size());
        for (std::size_t i = 0; i < in_order.size(); ++i) {
            const uint32_t entry = in_order[i];
            const bool repeats =
                i > 0 && std::memcmp(key(in_order[i - 1]), key(entry), key_length) == 0;
            first_of[entry] = repeats ? first_of[in_order[i - 1]] : entry;
        }
    }
    // The first entry up to this one whose key equals this one's (itself when new).
    uint32_t first_occurrence(uint32_t entry) const { return first_of[entry]; }
    // True when one of the batch's keys came before it in the scan, in an earlier
    // batch or in this one.
    bool repeats_in(uint32_t first, uint32_t count) const {
        for (uint32_t entry = first; entry < first + count; ++entry)
            if (first_of[entry] != entry) return true;
        return false;
    }
};

// The keys of the indexes of one data file, taken from its records while the
// data file's rebuild reads them all, so that the index rebuilds that follow do
// not read the file again: for each index CRV.P gives the file, the keys its
// load would take, in record order. They serve an index only when its rebuild
// finds everything its own reading would have depended on as the keys were
// taken: the same data file, record length and last record, and the same
// layout, key length and duplicate setting.
struct KeysAhead {
    int16_t data_file = -1;  // -1: none taken
    int16_t record_length = 0;
    uint16_t last_record = 0;
    bool complete = false;  // the data file's rebuild ended well
    struct Index {
        PlannedIndex plan;
        LoadedKeys keys;
    };
    // indexes[0 .. used - 1] are the data file's; the storage of the others is
    // kept for the next data file.
    std::vector<Index> indexes;
    std::size_t used = 0;

    void clear() {
        data_file = -1;
        complete = false;
        used = 0;
    }
    Index& add() {
        if (used == indexes.size()) indexes.emplace_back();
        return indexes[used++];
    }
    Index* begin() { return indexes.data(); }
    Index* end() { return indexes.data() + used; }
    void take_from(uint16_t record, const uint8_t* bytes) {
        if (bytes[0] == DELETED_MARK) return;
        for (Index& index : *this) index.keys.take(index.plan.layout, record, bytes);
    }
};

// The index rebuild's working state, the run's from the first data file whose
// indexes take keys ahead, or its first index, to the end of the rebuild phase
// (made by start_keys_ahead or examine_index_file, ended by
// release_rebuild_storage), and the steps that use it: the batch area laid out
// for the index at hand, the keys taken ahead and the keys loaded (their storage
// kept from one index to the next), and what the bulk build wrote.
struct IndexRebuild {
    explicit IndexRebuild(MendallRun& owner) : run(owner) {}

    int16_t examine(int16_t data_file, const char* data_path, int16_t key, const char* index_path,
                    int16_t key_length, int16_t key_type, int16_t duplicates);
    int16_t open_and_decide(int16_t key, const char* index_path, int16_t key_length,
                            int16_t key_type, int16_t duplicates, bool& rebuild_needed);
    // Puts CRV.P's values into the header where the operator says so; *kept tells
    // whether the header stays as it was. Returns 0, or KMIN_ERR from the
    // capacities (the run is stopped then).
    int16_t reconcile_index_header(IndexFileControl& control, int16_t key_length, int16_t key_type,
                                   int16_t duplicates, bool* kept);
    // The capacities of the header's node size and key length: KLEN_ERR
    // (capacities left alone) for a key length no key buffer holds, and KMIN_ERR,
    // after the line that says so, with the run stopped, for a key too long for
    // the node size.
    int16_t set_index_capacities(IndexFileControl& control);
    int16_t rebuild_index_file(int16_t key, int16_t data_file, const char* data_path);
    int16_t finish_index_rebuild(IndexFileControl& control);
    void lay_out_batch_area(const IndexFileControl& control);
    int16_t load_index_keys(int16_t key, int16_t data_file, const char* data_path);
    // The ADDKEY step of one batch (entries 0 .. last): which of its keys go in,
    // with the batch's progress marks, rejected duplicates and " B%d "; the keys
    // that go in are built into the tree at once when the last batch is done.
    void add_key_batch(int16_t batch_number, int16_t last);
    void count_key_offered(ProgressMarks& marks);
    void count_keys_offered(uint32_t count, ProgressMarks& marks);
    void replay_batch(uint32_t first, int16_t last, ProgressMarks& marks);
    void sort_batch(int16_t low, int16_t high);
    int16_t build_tree(int16_t key);

    MendallRun& run;
    BatchLayout batch;
    uint32_t nodes_built = 0;  // nodes the last bulk build wrote
    // The index was found flagged: nodes a run cut short wrote may still sit
    // unsynced, and the clean header must not reach the disk before them even when
    // the new tree matches them and the bulk build writes nothing.
    bool found_flagged = false;
    LoadedKeys loaded;
    uint16_t keys_loaded = 0;
    KeysAhead ahead;
    // The keys taken ahead for this index, moved into `loaded`; false when none
    // fit it.
    bool take_keys_ahead(int16_t key, int16_t data_file, const DataFileControl& data);
    // The tree's entries in the index's order, kept from one build to the next.
    std::vector<uint32_t> order;
};

// Starts taking, for the indexes CRV.P gives the open data file, their keys from
// its records as its rebuild reads them (KeysAhead::take_from); nullptr when it
// has none whose keys can be taken.
KeysAhead* start_keys_ahead(MendallRun& run, int16_t data_file, const DataFileControl& data);
