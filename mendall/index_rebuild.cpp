// Index rebuild: examines an index by how idx_open fails, repairs or reconciles its
// header, and when needed empties it in place, reads the key of every live record
// of its data file, decides batch by batch (the ADDKEY step) which keys go in, and
// builds the new tree from them at once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "mendall/mendall.h"
#include "mendall/record_scan.h"
#include "platform/code_page.h"
#include "record_manager/repair.h"

namespace {

constexpr uint16_t PROGRESS_INTERVAL = 128;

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

int16_t batch_size_for(int16_t key_length) {
    return int16_t(BATCH_AREA_SIZE / (key_length + 4) - 1);
}

bool key_length_usable(int16_t key_length) {
    return key_length >= 1 && key_length <= MAX_KEY_LENGTH;
}

// Nodes are read and written whole through the engine's node buffers.
bool node_size_usable(int16_t node_size) {
    return node_size > 0 && node_size <= int16_t(idx_node_size(rm_node_units()));
}

// The key must come out of the record, and the record must fit the record buffer.
bool layout_fits_record(const KeyLayout& layout, int16_t record_length) {
    for (int s = 0; s < MAX_SEGMENTS && layout.segment_offset[s] >= 0; ++s) {
        if (layout.segment_offset[s] + layout.segment_length[s] > record_length) return false;
    }
    return true;
}

// An index cut short no longer holds the nodes its header counts; searching it
// would fail at the first missing node, so it is rebuilt as a damaged index is.
bool holds_every_node(const IndexFileControl& control) {
    return !file_cut_short(control.handle, uint32_t(control.last_node) + 1, control.node_size,
                           "Index");
}

// An index that idx_open refused for its signature, its node size, a short or a
// useless header is repaired by rewriting it; when its first word is not this
// record manager's signature it may be no index at all, and it is rewritten only
// on the operator's yes. An empty file holds nothing to lose.
int16_t ask_before_overwriting(const IndexFileControl& control, const char* index_path) {
    const int32_t length = blk_length(control.handle);
    if (length == 0) return 0;
    uint8_t word[2] = {0, 0};
    const bool read = length >= 2;
    // A word that is there but cannot be read is a failure of the disk, not a
    // foreign file.
    if (read && blk_transfer(0, control.handle, 0, 2, word, 0) != 0) {
        const int16_t status = io_status();
        blk_close(control.handle, 0);
        return status;
    }
    const uint16_t signature = get_u16(word);
    if (read && signature == ENGINE_SIGNATURE) return 0;
    std::printf("\nIndex file %s was not written by this record manager",
                platform::terminal_text(index_path).c_str());
    if (read) std::printf(" (signature 0x%04X)", unsigned(signature));
    std::printf(":\n\tDo you wish to continue? If so, it is overwritten and ");
    std::printf("\n\trebuilt from its data file. (Y/N)? ");
    if (ask_yes_no()) return 0;
    blk_close(control.handle, 0);
    return ISIG_ERR;
}

void header_from_parameters(IndexFileControl& control, int16_t key_length, int16_t key_type,
                            int16_t duplicates) {
    control.node_size = int16_t(idx_node_size(rm_node_units()));
    control.key_length = key_length;
    control.key_type = uint8_t(key_type);
    control.duplicates = uint8_t(duplicates);
    control.signature = ENGINE_SIGNATURE;
}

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
        key_length = std::size_t(index.key_length);
        unique = index.duplicates != 1;
        keys.clear();
        records.clear();
        rejected.clear();
        in_order.clear();
        first_of.clear();
        // Room for a key of every record number the scan can meet, and for the
        // longest key a layout can make after the last of them. The key bytes only
        // grow, from index to index: each key is made where it goes.
        const std::size_t most = std::size_t(last_record) + 1;
        const std::size_t room = most * key_length + MAX_KEY_LENGTH;
        if (keys.size() < room) keys.resize(room);
        records.reserve(most);
        rejected.reserve(most);
    }
    // The place of the next key, key_length bytes, all zero.
    uint8_t* next_key() {
        uint8_t* at = keys.data() + records.size() * key_length;
        std::memset(at, 0, key_length);
        return at;
    }
    // Takes the key made at next_key().
    void append(uint16_t record) {
        records.push_back(record);
        rejected.push_back(0);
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

}  // namespace

// The index rebuild's working state, the run's from its first index to the end of
// the rebuild phase (made by examine_index_file, ended by release_rebuild_storage),
// and the steps that use it: the batch area laid out for the index at hand, the
// keys loaded from its data file (their storage kept from one index to the next),
// and what the bulk build wrote.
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
    // The tree's entries in the index's order, kept from one build to the next.
    std::vector<uint32_t> order;
    std::vector<uint8_t> tree_keys;
    std::vector<uint16_t> tree_records;
};

void EndIndexRebuild::operator()(IndexRebuild* rebuild) const {
    delete rebuild;
}

void IndexRebuild::lay_out_batch_area(const IndexFileControl& control) {
    batch.key_length = control.key_length;
    batch.size = batch_size_for(control.key_length);
    batch.keys = run.batch_area.get();
    batch.records = batch.keys + std::size_t(batch.size + 1) * control.key_length;
    batch.order = batch.records + 2 * std::size_t(batch.size);
    batch.control = &control;
}

// Decides by the outcome of idx_open and its verdict on the header; returns 0
// with rebuild_needed set, or a status.
int16_t IndexRebuild::open_and_decide(int16_t key, const char* index_path, int16_t key_length,
                                      int16_t key_type, int16_t duplicates, bool& rebuild_needed) {
    IndexFileControl& control = *idx_repair_control(key);
    found_flagged = false;
    IndexHeaderVerdict verdict{};
    const int16_t opened = idx_open_judged(key, index_path, 0, &verdict);
    if (opened == 0) {
        if (!key_length_usable(key_length)) return KLEN_ERR;
        bool kept = false;
        if (int16_t stop = reconcile_index_header(control, key_length, key_type, duplicates, &kept))
            return stop;
        if (kept && run.data_rebuilt == 0 && idx_key_count(key) != 0 && holds_every_node(control)) {
            rebuild_needed = false;
        }
    } else if (opened == IOPEN_ERR) {
        if (idx_create(key, index_path, key_length, key_type, duplicates) != 0) {
            return io_status();
        }
    } else if (verdict.repair == IndexHeaderRepair::reconcile) {
        if (idx_open_for_repair(key, index_path) != 0) return IOPEN_ERR;
        if (int16_t refused = ask_before_overwriting(control, index_path)) return refused;
        if (idx_read_header(&control) != 0) return io_status();
        found_flagged = control.update_flag != 0;
        if (!key_length_usable(key_length)) return KLEN_ERR;
        bool kept = false;
        if (int16_t stop = reconcile_index_header(control, key_length, key_type, duplicates, &kept))
            return stop;
    } else if (verdict.repair == IndexHeaderRepair::remake || opened == READ_ERR) {
        // A header too short to read whole is as useless as one whose sizes
        // cannot be trusted: it is made again from CRV.P.
        if (idx_open_for_repair(key, index_path) != 0) return IOPEN_ERR;
        if (int16_t refused = ask_before_overwriting(control, index_path)) return refused;
        if (!key_length_usable(key_length)) return KLEN_ERR;
        header_from_parameters(control, key_length, key_type, duplicates);
        if (set_index_capacities(control) == KMIN_ERR) return KMIN_ERR;
    } else {
        return io_status();
    }
    if (!rebuild_needed) return 0;
    // A damaged header that was kept may still carry a key length no key buffer
    // holds, a node size no node buffer holds, or capacities that do not fit its
    // node: the tree is regrown from empty, so its capacities follow from the rest.
    if (!key_length_usable(control.key_length)) return KLEN_ERR;
    if (!node_size_usable(control.node_size)) return NSIZE_ERR;
    return set_index_capacities(control);
}

// Empties the index in place and marks it on disk as being changed.
int16_t IndexRebuild::rebuild_index_file(int16_t key, int16_t data_file, const char* data_path) {
    std::printf("\n\nRebuilding index file ");
    // Flagged before the first node of the new tree can be written; the bulk
    // build makes the flag durable before it writes a node, and writes none
    // where the file holds the new tree already.
    if (idx_restart_tree(key) != 0) return set_run_status(run, io_status(), key);

    const int16_t status = load_index_keys(key, data_file, data_path);
    if (status != 0) return status;
    // The count is shown unsigned: up to 65535 records can carry a key.
    std::printf("\nIndex file rebuild complete (%ld entries).", long(uint16_t(idx_key_count(key))));
    return 0;
}

// The new tree durable (and whatever a run cut short left unsynced), then the clean
// header, which idx_close then finds written.
// The header is not synced: should it be lost, the index reads as flagged and the
// next run rebuilds it again, so nothing waits for it.
int16_t IndexRebuild::finish_index_rebuild(IndexFileControl& control) {
    if ((nodes_built != 0 || found_flagged) && blk_sync(control.handle) != 0) return io_status();
    control.update_flag = 0;
    if (idx_write_header(&control) != 0) return io_status();
    return 0;
}

void IndexRebuild::count_key_offered(ProgressMarks& marks) {
    ++keys_loaded;
    if (keys_loaded % PROGRESS_INTERVAL == 0) marks.add();
}

// A batch that holds a key the index has already, or one key twice: its sort is
// replayed in the batch area, so that the same records are rejected at the same
// places among the progress marks.
void IndexRebuild::replay_batch(uint32_t first, int16_t last, ProgressMarks& marks) {
    const std::size_t length = loaded.key_length;
    for (int16_t e = 0; e <= last; ++e) {
        std::memcpy(batch.key(uint16_t(e)), loaded.key(first + uint32_t(e)), length);
        batch.set_record(e, loaded.records[first + uint32_t(e)]);
        batch.set_order(e, uint16_t(e));
    }
    sort_batch(0, last);
    const uint8_t* previous = nullptr;
    for (int16_t n = 0; n <= last; ++n) {
        const uint16_t e = batch.order_at(n);
        const uint32_t entry = first + e;
        const uint8_t* key = batch.key(e);
        // Taken by an earlier batch, or by the entry before it in this one: equal
        // keys lie side by side once sorted.
        if (loaded.first_occurrence(entry) < first ||
            (previous != nullptr && std::memcmp(previous, key, length) == 0)) {
            loaded.rejected[entry] = 1;
            char line[64];
            std::snprintf(line, sizeof line, "\nDuplicate key rejected for record #%d\n",
                          int(batch.record(int16_t(e))));
            marks.text(line);
        }
        previous = key;
        count_key_offered(marks);
    }
}

// The keys that went in, in the index's order (idx_sort_entries), built into the
// tree at once. A failure is reported as a failed ADDKEY step reports it.
int16_t IndexRebuild::build_tree(int16_t key) {
    const IndexFileControl& control = *idx_repair_control(key);
    const std::size_t length = loaded.key_length;
    order.clear();
    order.reserve(loaded.size());
    if (loaded.unique) {
        // Sorted already to find the repeated keys; the ones refused are left out.
        for (const uint32_t entry : loaded.in_order)
            if (loaded.rejected[entry] == 0) order.push_back(entry);
    } else {
        for (uint32_t entry = 0; entry < loaded.size(); ++entry) order.push_back(entry);
        idx_sort_entries(&control, loaded.keys.data(), &order);
    }

    tree_keys.resize(order.size() * length);
    tree_records.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::memcpy(tree_keys.data() + i * length, loaded.key(order[i]), length);
        tree_records[i] = loaded.records[order[i]];
    }
    // Keys refused as duplicates are left out, and with duplicates every key ends
    // in its own record number: no two keys that go in are equal.
    if (idx_bulk_build(key, tree_keys.data(), tree_records.data(), uint32_t(order.size()),
                       &nodes_built, BulkKeyOrder::sorted_distinct) != 0) {
        std::printf("\nADDKEY terminating with code %d", io_status());
        return set_run_status(run, io_status(), key);
    }
    return 0;
}

int16_t IndexRebuild::examine(int16_t data_file, const char* data_path, int16_t key,
                              const char* index_path, int16_t key_length, int16_t key_type,
                              int16_t duplicates) {
    std::printf("\n\nExamining index file %s.", platform::terminal_text(index_path).c_str());
    bool rebuild_needed = true;
    const int16_t status =
        open_and_decide(key, index_path, key_length, key_type, duplicates, rebuild_needed);
    if (status != 0) return set_run_status(run, status, key);

    if (!rebuild_needed) {
        std::printf("\nNo index file rebuild necessary.");
    } else if (rebuild_index_file(key, data_file, data_path) != 0) {
        return run.run_status;
    } else if (int16_t status = finish_index_rebuild(*idx_repair_control(key))) {
        // As idx_close leaves an index whose clean header could not be written.
        idx_abandon(key);
        return set_run_status(run, status, key);
    }
    return set_run_status(run, idx_close(key, 0), key);
}

int16_t IndexRebuild::reconcile_index_header(IndexFileControl& control, int16_t key_length,
                                             int16_t key_type, int16_t duplicates, bool* kept) {
    const int a =
        reconcile_word(control.node_size, int16_t(idx_node_size(rm_node_units())), "node size");
    const int b = reconcile_word(control.key_length, key_length, "key length");
    const int c = reconcile_byte(control.key_type, key_type, "key type");
    const int d = reconcile_byte(control.duplicates, duplicates, "duplicate flag");
    *kept = a == 1 && b == 1 && c == 1 && d == 1;
    if (!*kept && set_index_capacities(control) == KMIN_ERR) return KMIN_ERR;
    if (control.signature != ENGINE_SIGNATURE) {
        control.signature = ENGINE_SIGNATURE;
        *kept = false;
    }
    return 0;
}

// Leaves the capacities alone (and returns KLEN_ERR) for a key length no key
// buffer holds; the caller refuses the index then.
int16_t IndexRebuild::set_index_capacities(IndexFileControl& control) {
    if (!key_length_usable(control.key_length)) return KLEN_ERR;
    control.branch_capacity = int16_t(idx_branch_capacity(control.node_size, control.key_length));
    if (control.branch_capacity < MIN_BRANCH_ENTRIES) {
        std::printf("\n\nKey length too long for node size. Error #20 (KMIN_ERR)");
        run.stopped = true;
        return KMIN_ERR;
    }
    control.leaf_capacity =
        int16_t(idx_leaf_capacity(control.node_size, control.key_length, control.duplicates == 1));
    return 0;
}

int16_t IndexRebuild::load_index_keys(int16_t key, int16_t data_file, const char* data_path) {
    if (dat_open(data_file, data_path, 0) != 0) return set_run_status(run, io_status(), data_file);
    const DataFileControl& data = *dat_repair_control(data_file);
    const KeyLayout& layout = run.key_layouts[key];
    if (data.record_length > RECORD_BUFFER_SIZE ||
        !layout_fits_record(layout, data.record_length)) {
        return set_run_status(run, PFSEG_ERR, key);
    }

    const IndexFileControl& control = *idx_repair_control(key);
    lay_out_batch_area(control);
    std::printf("with Batch Size = %d.\n", batch.size);
    keys_loaded = 0;
    loaded.start(control, data.last_record);

    const uint32_t last = data.last_record;
    uint32_t next = 0;
    int16_t status = scan_records(
        run.scan_buffer, data.handle, data.record_length, dat_header_records(data.record_length),
        last, &next, [&](uint16_t recno, const uint8_t* record) -> int16_t {
            if (record[0] == DELETED_MARK) return 0;
            if (isam_layout_key(layout, record, loaded.next_key(), recno) == 0) return 0;
            loaded.append(recno);
            return 0;
        });
    // A record the header counts and the file does not hold whole fails as its read would.
    if (status == 0 && next <= last) status = rm_set_io_status(READ_ERR);
    // The batches are decided once the scan has ended, when one sort of all the keys
    // has told which of them repeat; they print what they printed when each was
    // decided as the scan went on: every batch a later key began, and when the scan
    // ended well the last one too.
    if (loaded.unique) loaded.find_repeats(control);
    const uint32_t size = uint32_t(batch.size);
    const uint32_t batches = (loaded.size() + size - 1) / size;
    for (uint32_t b = 1; b < batches; ++b) add_key_batch(int16_t(b), int16_t(size - 1));
    if (status != 0) return set_run_status(run, status, data_file);
    if (batches != 0)
        add_key_batch(int16_t(batches), int16_t(loaded.size() - (batches - 1) * size - 1));
    status = build_tree(key);
    if (status != 0) return status;
    return set_run_status(run, dat_close(data_file, 0), data_file);
}

void IndexRebuild::add_key_batch(int16_t batch_number, int16_t last) {
    if (batch_number == 1) keys_loaded = 0;
    const uint32_t first = uint32_t(batch_number - 1) * uint32_t(batch.size);
    const uint32_t count = uint32_t(last) + 1;
    ProgressMarks marks('i');
    if (loaded.unique && loaded.repeats_in(first, count)) {
        replay_batch(first, last, marks);
    } else {
        for (uint32_t n = 0; n < count; ++n) count_key_offered(marks);
    }
    char end[16];
    std::snprintf(end, sizeof end, " B%d ", batch_number);
    marks.text(end);
}

// In-place quicksort of the order entries by the keys they designate. The pivot is
// the key of the middle entry, compared in its slot (keys never move). The smaller
// part is sorted by recursion and the larger one by the loop, bounding the depth.
void IndexRebuild::sort_batch(int16_t low, int16_t high) {
    while (low < high) {
        const uint8_t* pivot = batch.key(batch.order_at(int16_t((low + high) / 2)));
        int16_t i = low, j = high;
        while (i <= j) {
            while (idx_compare_keys(batch.key(batch.order_at(i)), pivot, batch.control) < 0) ++i;
            while (idx_compare_keys(batch.key(batch.order_at(j)), pivot, batch.control) > 0) --j;
            if (i <= j) {
                const uint16_t t = batch.order_at(i);
                batch.set_order(i, batch.order_at(j));
                batch.set_order(j, t);
                ++i;
                --j;
            }
        }
        if (j - low < high - i) {
            sort_batch(low, j);
            low = i;
        } else {
            sort_batch(i, high);
            high = j;
        }
    }
}

int16_t examine_index_file(MendallRun& run, int16_t data_file, const char* data_path, int16_t key,
                           const char* index_path, int16_t key_length, int16_t key_type,
                           int16_t duplicates) {
    if (run.index_rebuild == nullptr) run.index_rebuild.reset(new IndexRebuild(run));
    return run.index_rebuild->examine(data_file, data_path, key, index_path, key_length, key_type,
                                      duplicates);
}
