// Index rebuild, the loading: reads the key of every live record of the index's
// data file, decides batch by batch (the ADDKEY step) which keys go in, replaying a
// batch's sort in the batch area where it holds a repeated key, and builds the new
// tree from them at once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mendall/index_rebuild.h"
#include "mendall/record_scan.h"
#include "record_manager/repair.h"

namespace {

constexpr uint16_t PROGRESS_INTERVAL = 128;

int16_t batch_size_for(int16_t key_length) {
    return int16_t(BATCH_AREA_SIZE / (key_length + 4) - 1);
}

// The key must come out of the record, and the record must fit the record buffer.
bool layout_fits_record(const KeyLayout& layout, int16_t record_length) {
    for (int s = 0; s < MAX_SEGMENTS && layout.segment_offset[s] >= 0; ++s) {
        if (layout.segment_offset[s] + layout.segment_length[s] > record_length) return false;
    }
    return true;
}

}  // namespace

void IndexRebuild::lay_out_batch_area(const IndexFileControl& control) {
    batch.key_length = control.key_length;
    batch.size = batch_size_for(control.key_length);
    batch.keys = run.batch_area.get();
    batch.records = batch.keys + std::size_t(batch.size + 1) * control.key_length;
    batch.order = batch.records + 2 * std::size_t(batch.size);
    batch.control = &control;
}

void IndexRebuild::count_key_offered(ProgressMarks& marks) {
    ++keys_loaded;
    if (keys_loaded % PROGRESS_INTERVAL == 0) marks.add();
}

// As count_key_offered `count` times: a mark at each multiple of the interval
// the count passes (65536 is one, so the count's wrap changes nothing).
void IndexRebuild::count_keys_offered(uint32_t count, ProgressMarks& marks) {
    const uint32_t from = keys_loaded;
    const uint32_t to = from + count;
    for (uint32_t m = from / PROGRESS_INTERVAL; m < to / PROGRESS_INTERVAL; ++m) marks.add();
    keys_loaded = uint16_t(to);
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

    // Keys refused as duplicates are left out, and with duplicates every key ends
    // in its own record number: no two keys that go in are equal.
    if (idx_bulk_build_of_entries(key, loaded.keys.data(), loaded.records.data(), order.data(),
                                  uint32_t(order.size()), &nodes_built,
                                  BulkKeyOrder::sorted_distinct) != 0) {
        std::printf("\nADDKEY terminating with code %d", io_status());
        return set_run_status(run, io_status(), key);
    }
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

    const uint32_t last = data.last_record;
    uint32_t next = last + 1;
    int16_t status = 0;
    if (!take_keys_ahead(key, data_file, data)) {
        loaded.start(control, data.last_record);
        next = 0;
        status = scan_records(run.scan_buffer, data.handle, data.record_length,
                              dat_header_records(data.record_length), last, &next,
                              [&](uint16_t recno, const uint8_t* record) -> int16_t {
                                  if (record[0] != DELETED_MARK) loaded.take(layout, recno, record);
                                  return 0;
                              });
    }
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

bool IndexRebuild::take_keys_ahead(int16_t key, int16_t data_file, const DataFileControl& data) {
    if (!ahead.complete || ahead.data_file != data_file ||
        ahead.record_length != data.record_length || ahead.last_record != data.last_record)
        return false;
    const IndexFileControl& control = *idx_repair_control(key);
    for (KeysAhead::Index& index : ahead) {
        if (index.plan.key != key) continue;
        if (index.plan.key_length != control.key_length ||
            (index.plan.duplicates == 1) != (control.duplicates == 1) ||
            !same_layout(index.plan.layout, run.key_layouts[key]))
            return false;
        loaded.swap(index.keys);
        index.plan.key = -1;  // taken
        return true;
    }
    return false;
}

KeysAhead* start_keys_ahead(MendallRun& run, int16_t data_file, const DataFileControl& data) {
    if (run.index_rebuild == nullptr) run.index_rebuild.reset(new IndexRebuild(run));
    KeysAhead& ahead = run.index_rebuild->ahead;
    ahead.clear();
    if (data.record_length <= 0 || data.record_length > RECORD_BUFFER_SIZE) return nullptr;
    const int32_t length = blk_length(data.handle);
    const std::size_t held =
        length < 0 ? std::size_t(MAX_RECORD_NUMBER) + 1
                   : std::min<std::size_t>(std::size_t(length) / std::size_t(data.record_length),
                                           std::size_t(MAX_RECORD_NUMBER) + 1);
    for (const PlannedIndex& plan : run.planned_indexes) {
        if (plan.data_file != data_file || plan.key_length < 1 ||
            plan.key_length > MAX_KEY_LENGTH || !layout_fits_record(plan.layout, data.record_length))
            continue;
        KeysAhead::Index& index = ahead.add();
        // The keys of the last index loaded are done with: their storage, the
        // largest yet, serves again.
        if (ahead.used == 1 &&
            run.index_rebuild->loaded.keys.capacity() > index.keys.keys.capacity())
            index.keys.swap(run.index_rebuild->loaded);
        index.plan = plan;
        index.keys.start(plan.key_length, plan.duplicates, held);
    }
    if (ahead.used == 0) return nullptr;
    ahead.data_file = data_file;
    ahead.record_length = data.record_length;
    return &ahead;
}

void IndexRebuild::add_key_batch(int16_t batch_number, int16_t last) {
    if (batch_number == 1) keys_loaded = 0;
    const uint32_t first = uint32_t(batch_number - 1) * uint32_t(batch.size);
    const uint32_t count = uint32_t(last) + 1;
    ProgressMarks marks('i');
    if (loaded.unique && loaded.repeats_in(first, count)) {
        replay_batch(first, last, marks);
    } else {
        count_keys_offered(count, marks);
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
