// Index rebuild: examines an index by how idx_open fails, repairs or reconciles its
// header, and when needed empties it in place and reloads the key of every live
// record of its data file, in batches sorted by key (the ADDKEY step).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mendall/mendall.h"
#include "record_manager/engine.h"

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

BatchLayout batch;
uint8_t key_buffer[REBUILD_KEY_BUFFER_SIZE];

int16_t batch_size_for(int16_t key_length) {
    return int16_t(BATCH_AREA_SIZE / (key_length + 4) - 1);
}

void lay_out_batch_area(const IndexFileControl& control) {
    batch.key_length = control.key_length;
    batch.size = batch_size_for(control.key_length);
    batch.keys = mend.batch_area;
    batch.records = batch.keys + std::size_t(batch.size + 1) * control.key_length;
    batch.order = batch.records + 2 * std::size_t(batch.size);
    batch.control = &control;
}

bool key_length_usable(int16_t key_length) {
    return key_length >= 1 && key_length <= MAX_KEY_LENGTH;
}

// Nodes are read and written whole through the engine's node buffers.
bool node_size_usable(int16_t node_size) {
    return node_size > 0 && node_size <= int16_t(rm.node_units * 128);
}

// The key must come out of the record, and the record must fit the record buffer.
bool layout_fits_record(const KeyLayout& layout, int16_t record_length) {
    for (int s = 0; s < MAX_SEGMENTS && layout.segment_offset[s] >= 0; ++s) {
        if (layout.segment_offset[s] + layout.segment_length[s] > record_length) return false;
    }
    return true;
}

// Opens the index file itself when idx_open refused it, so that it can be repaired.
int16_t open_for_repair(IndexFileControl& control, const char* index_path) {
    control.handle = blk_open(index_path);
    return control.handle < 0 ? IOPEN_ERR : 0;
}

void header_from_parameters(IndexFileControl& control, int16_t key_length, int16_t key_type,
                            int16_t duplicates) {
    control.node_size = int16_t(rm.node_units * 128);
    control.key_length = key_length;
    control.key_type = uint8_t(key_type);
    control.duplicates = uint8_t(duplicates);
    control.signature = ENGINE_SIGNATURE;
}

// Decides by the outcome of idx_open; returns 0 with rebuild_needed set, or a status.
int16_t open_and_decide(int16_t key, const char* index_path, int16_t key_length, int16_t key_type,
                        int16_t duplicates, bool& rebuild_needed) {
    IndexFileControl& control = rm.index_files[key];
    const int16_t opened = idx_open(key, index_path, 0);
    switch (opened) {
        case 0: {
            if (!key_length_usable(key_length)) return KLEN_ERR;
            const int r = reconcile_index_header(control, key_length, key_type, duplicates);
            if (r == 1 && mend.data_rebuilt == 0 && idx_key_count(key) != 0) {
                rebuild_needed = false;
            }
            break;
        }
        case IOPEN_ERR:
            if (idx_create(key, index_path, key_length, key_type, duplicates) != 0) {
                return io_status();
            }
            break;
        case IFLAG_ERR:
        case ISIG_ERR:
            if (open_for_repair(control, index_path) != 0) return IOPEN_ERR;
            if (idx_read_header(&control) != 0) return io_status();
            if (!key_length_usable(key_length)) return KLEN_ERR;
            reconcile_index_header(control, key_length, key_type, duplicates);
            break;
        case READ_ERR:
        case NSIZE_ERR:
            if (open_for_repair(control, index_path) != 0) return IOPEN_ERR;
            if (!key_length_usable(key_length)) return KLEN_ERR;
            header_from_parameters(control, key_length, key_type, duplicates);
            set_index_capacities(control);
            break;
        default:
            return io_status();
    }
    if (!rebuild_needed) return 0;
    // A damaged header that was kept may still carry a key length no key buffer
    // holds, a node size no node buffer holds, or capacities that do not fit its
    // node: the tree is regrown from empty, so its capacities follow from the rest.
    if (!key_length_usable(control.key_length)) return KLEN_ERR;
    if (!node_size_usable(control.node_size)) return NSIZE_ERR;
    set_index_capacities(control);
    return 0;
}

// Empties the index in place and marks it on disk as being changed.
int16_t rebuild_index_file(int16_t key, int16_t data_file, const char* data_path) {
    IndexFileControl& control = rm.index_files[key];
    std::printf("\n\nRebuilding index file ");
    control.open_flag = OPEN_FLAG_OPEN;
    control.last_node = 0;
    control.root_node = 0;
    control.key_count = 0;
    control.file_number = key;
    control.update_flag = UPDATE_FLAG_SET;
    control.current_node = 0;
    control.current_slot = 0;
    // Flagged on disk before the first node of the new tree can be written.
    if (idx_write_header(&control) != 0) return set_run_status(io_status(), key);
    if (blk_sync(control.handle) != 0) return set_run_status(io_status(), key);

    const int16_t status = load_index_keys(key, data_file, data_path);
    if (status != 0) return status;
    // The count is shown unsigned: up to 65535 records can carry a key.
    std::printf("\nIndex file rebuild complete (%ld entries).", long(uint16_t(idx_key_count(key))));
    return 0;
}

}  // namespace

int16_t examine_index_file(int16_t data_file, const char* data_path, int16_t key,
                           const char* index_path, int16_t key_length, int16_t key_type,
                           int16_t duplicates) {
    std::printf("\n\nExamining index file %s.", index_path);
    bool rebuild_needed = true;
    const int16_t status =
        open_and_decide(key, index_path, key_length, key_type, duplicates, rebuild_needed);
    if (status != 0) return set_run_status(status, key);

    if (!rebuild_needed) {
        std::printf("\nNo index file rebuild necessary.");
    } else if (rebuild_index_file(key, data_file, data_path) != 0) {
        return mend.run_status;
    }
    return set_run_status(idx_close(key, 0), key);
}

int reconcile_index_header(IndexFileControl& control, int16_t key_length, int16_t key_type,
                           int16_t duplicates) {
    const int a = reconcile_word(control.node_size, int16_t(rm.node_units * 128), "node size");
    const int b = reconcile_word(control.key_length, key_length, "key length");
    const int c = reconcile_byte(control.key_type, key_type, "key type");
    const int d = reconcile_byte(control.duplicates, duplicates, "duplicate flag");
    int result = (a == 1 && b == 1 && c == 1 && d == 1) ? 1 : 0;
    if (result == 0) set_index_capacities(control);
    if (control.signature != ENGINE_SIGNATURE) {
        control.signature = ENGINE_SIGNATURE;
        result = 0;
    }
    return result;
}

// Leaves the capacities alone (and returns KLEN_ERR) for a key length no key
// buffer holds; the caller refuses the index then.
int16_t set_index_capacities(IndexFileControl& control) {
    if (!key_length_usable(control.key_length)) return KLEN_ERR;
    control.branch_capacity = int16_t((control.node_size - 7) / (control.key_length + 2));
    if (control.branch_capacity < 3) {
        std::printf("\n\nKey length too long for node size. Error #20 (KMIN_ERR)");
        end_program();
    }
    control.leaf_capacity = control.duplicates == 1
                                ? int16_t((control.node_size - 7) / control.key_length)
                                : control.branch_capacity;
    return 0;
}

int16_t load_index_keys(int16_t key, int16_t data_file, const char* data_path) {
    if (dat_open(data_file, data_path, 0) != 0) return set_run_status(io_status(), data_file);
    const DataFileControl& data = rm.data_files[data_file];
    const KeyLayout& layout = mend.key_layouts[key];
    if (data.record_length > RECORD_BUFFER_SIZE ||
        !layout_fits_record(layout, data.record_length)) {
        return set_run_status(PFSEG_ERR, key);
    }

    const IndexFileControl& control = rm.index_files[key];
    lay_out_batch_area(control);
    std::printf("with Batch Size = %d.\n", batch.size);
    mend.keys_loaded = 0;

    int16_t batches = 0;
    int16_t position = int16_t(batch.size - 1);
    const uint32_t last = data.last_record;
    for (uint32_t r = dat_header_records(data.record_length); r <= last; ++r) {
        const uint16_t recno = uint16_t(r);
        if (dat_read(data_file, recno, mend.record_buffer) != 0) {
            return set_run_status(io_status(), data_file);
        }
        if (mend.record_buffer[0] == DELETED_MARK) continue;
        std::memset(key_buffer, 0, sizeof key_buffer);
        if (isam_layout_key(layout, mend.record_buffer, key_buffer, recno) == 0) continue;

        ++position;
        if (position == batch.size) {
            if (batches != 0) {
                const int16_t status =
                    add_key_batch(key, control.key_length, batches, int16_t(batch.size - 1));
                if (status != 0) return status;
            }
            position = 0;
            ++batches;
        }
        std::memcpy(batch.key(uint16_t(position)), key_buffer, std::size_t(control.key_length));
        batch.set_record(position, recno);
        batch.set_order(position, uint16_t(position));
    }
    if (batches != 0) {
        const int16_t status = add_key_batch(key, control.key_length, batches, position);
        if (status != 0) return status;
    }
    return set_run_status(dat_close(data_file, 0), data_file);
}

int16_t add_key_batch(int16_t key, int16_t key_length, int16_t batch_number, int16_t last) {
    (void)key_length;  // the layout already carries it
    const int16_t split_mode = batch_number == 1 ? SPLIT_ASCENDING : SPLIT_MIDDLE;
    if (batch_number == 1) mend.keys_loaded = 0;
    sort_batch(0, last);
    for (int16_t n = 0; n <= last; ++n) {
        const uint16_t entry = batch.order_at(n);
        const uint16_t recno = batch.record(int16_t(entry));
        const int16_t status = idx_add_key(key, batch.key(entry), recno, split_mode);
        if (status == DUPKEY_ERR) {
            std::printf("\nDuplicate key rejected for record #%d\n", int(recno));
        } else if (status != 0) {
            std::printf("\nADDKEY terminating with code %d", io_status());
            return set_run_status(io_status(), key);
        }
        ++mend.keys_loaded;
        if (mend.keys_loaded % PROGRESS_INTERVAL == 0) std::printf("i");
    }
    std::printf(" B%d ", batch_number);
    return 0;
}

// In-place quicksort of the order entries by the keys they designate. The pivot is
// the key of the middle entry, compared in its slot (keys never move). The smaller
// part is sorted by recursion and the larger one by the loop, bounding the depth.
void sort_batch(int16_t low, int16_t high) {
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
