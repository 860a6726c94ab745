// Record operations: keep a data file and all its indexes in step (add, rewrite,
// delete, each undone as far as it went on failure), retrieve whole records through
// any index, remember each data file's current record, and keep the record-lock table.
#include <cstring>

#include "engine.h"

namespace {

// Compares the keys in the index's own ordering. An index that is not open gives false, so the
// caller goes on to the key operation, and the failure is reported there.
bool keys_equal(int16_t key, const uint8_t* a, const uint8_t* b) {
    IndexFileControl* control = idx_control(key);
    return control != nullptr && idx_compare_keys(a, b, control) == 0;
}

// Keeps the caller's pointer, not a copy. The buffer must stay alive and unchanged while the
// record is current, because rewrite, delete, next and previous rebuild the record's present keys
// from it. Passing that same buffer, edited, to isam_rewrite would make old and new keys look
// equal and leave the indexes untouched.
void make_current(int16_t file, uint16_t recno, const void* buffer) {
    rm.current[file].record_no = recno;
    rm.current[file].buffer = static_cast<const uint8_t*>(buffer);
}

// Moves one key of a rewrite: the old key out, the new key in. When the new key
// is refused, the old one is put back so that this index is as before.
int16_t move_rewritten_key(int16_t key, int16_t old_length, int16_t new_length, uint16_t recno) {
    if (old_length != 0 && idx_delete_key(key, rm.old_key, recno) != 0) return isam_lower_failure(key);
    if (new_length != 0 && idx_add_key(key, rm.new_key, recno, SPLIT_MIDDLE) != 0) {
        int16_t status = isam_lower_failure(key);
        if (old_length != 0) idx_add_key(key, rm.old_key, recno, SPLIT_MIDDLE);
        return status;
    }
    return 0;
}

// Next and previous recompute the position from the current record's key, so they
// work from any current record however it became current; a walk's finger only
// spares the comparisons of the descent.
uint16_t step_from_current(int16_t key, bool forward, SearchFinger* finger) {
    if (!forward) return idx_find_lt(key, rm.new_key, rm.old_key);
    return finger != nullptr ? idx_find_gt_walking(key, rm.new_key, rm.old_key, finger)
                             : idx_find_gt(key, rm.new_key, rm.old_key);
}

int16_t next_or_previous(int16_t key, void* buffer, bool forward, SearchFinger* finger = nullptr) {
    if (idx_control(key) == nullptr) return isam_lower_failure(key);
    int16_t file = isam_data_file_of_key(key);
    if (file < 0 || rm.current[file].record_no == 0) return rm_set_status(NOCUR_ERR, file);
    uint16_t recno = rm.current[file].record_no;
    if (isam_build_key(key, rm.current[file].buffer, rm.new_key, recno) == 0)
        return rm_set_status(NOREC_ERR, key);
    return isam_fetch(key, step_from_current(key, forward, finger), buffer);
}

}  // namespace

int16_t isam_lower_failure(int16_t file) {
    return rm_set_status(io_status(), file);
}

int16_t isam_build_key(int16_t key, const uint8_t* record, uint8_t* out, uint16_t recno) {
    return isam_layout_key(rm.key_layouts[key], record, out, recno);
}

int16_t isam_layout_key(const KeyLayout& layout, const uint8_t* record, uint8_t* out,
                        uint16_t recno) {
    int16_t n = 0;
    for (int s = 0; s < MAX_SEGMENTS && layout.segment_offset[s] >= 0; ++s) {
        std::memcpy(out + n, record + layout.segment_offset[s], size_t(layout.segment_length[s]));
        n = int16_t(n + layout.segment_length[s]);
    }
    if (recno != 0 && layout.duplicates == 1) put_record_tail(out + n, recno);
    if (layout.suppress_null == 1) {
        bool all_null = true;
        for (int16_t i = 0; i < n && all_null; ++i) all_null = out[i] == layout.null_byte;
        if (all_null) return 0;
    }
    return n;
}

// Searches every file's index list, each ended by a negative entry or by its full length. Returns
// -1 when no file of the set lists the key.
int16_t isam_data_file_of_key(int16_t key) {
    for (int16_t file = 0; file < rm.set_data_files; ++file) {
        for (int16_t j = 0; j < MAX_KEYS_PER_FILE; ++j) {
            int16_t k = rm.index_lists[file][j];
            if (k < 0) break;
            if (k == key) return file;
        }
    }
    return -1;
}

int16_t isam_read_record(int16_t file, uint16_t recno, void* buffer) {
    if (dat_read(file, recno, buffer) != 0) return isam_lower_failure(file);
    if (static_cast<const uint8_t*>(buffer)[0] == DELETED_MARK)
        return rm_set_status(DELREC_ERR, file);
    make_current(file, recno, buffer);
    return rm_set_status(0, 0);
}

// Last step of all the retrievals: turns the record number an index search returned into a locked,
// read and current record.
int16_t isam_fetch(int16_t key, uint16_t recno, void* buffer) {
    // A search returns 0 both for a failure and for no match; io_status tells the two apart.
    if (recno == 0) return rm_set_status(io_status() != 0 ? io_status() : NOREC_ERR, key);
    int16_t file = isam_data_file_of_key(key);
    // The lock is taken before the read, so the bytes returned are those of a record already
    // locked.
    int16_t status = isam_lock_record(recno, file);
    if (status != 0) return status;
    return isam_read_record(file, recno, buffer);
}

// Takes one table entry per locked record. The whole table is scanned before a free entry is used,
// because the record may already be held in a later entry; asking again then succeeds without a
// second lock.
int16_t isam_lock_record(uint16_t recno, int16_t file) {
    if (!rm.locking_on) return 0;
    RecordLockEntry* free_entry = nullptr;
    for (RecordLockEntry& entry : rm.locks) {
        if (entry.data_file == -1) {
            if (free_entry == nullptr) free_entry = &entry;
        } else if (entry.data_file == file && entry.record_no == recno) {
            return 0;
        }
    }
    if (free_entry == nullptr) return rm_set_status(LOCKFULL_ERR, file);
    int16_t hook = blk_lock_record(recno, dat_control(file));
    if (hook != 0) return rm_set_status(io_status() != 0 ? io_status() : hook, file);
    // The entry is filled only once the lock is granted, so a refusal leaves the table as it was.
    free_entry->data_file = file;
    free_entry->record_no = recno;
    return 0;
}

uint16_t isam_lock_current(int16_t file) {
    rm.isam_status = 0;
    if (dat_control(file) == nullptr) {
        isam_lower_failure(file);
        return 0;
    }
    uint16_t recno = rm.current[file].record_no;
    if (recno == 0) {
        rm_set_status(NOCUR_ERR, file);
        return 0;
    }
    isam_lock_record(recno, file);
    return rm.isam_status == 0 ? recno : 0;
}

// Mode 0 releases every held lock and turns locking off; other modes turn it on. Mode 2 refuses
// with LOCKHELD_ERR if any lock is held, releasing nothing and leaving the setting alone, while
// the remaining nonzero modes release held locks first.
int16_t isam_set_locking(int16_t mode) {
    for (RecordLockEntry& entry : rm.locks) {
        if (entry.data_file == -1) continue;
        if (mode == 2) return rm_set_status(LOCKHELD_ERR, 0);
        blk_unlock_record(entry.record_no, dat_control(entry.data_file));
        entry.data_file = -1;
        entry.record_no = 0;
    }
    rm.locking_on = mode != 0 ? 1 : 0;
    return 0;
}

// Reverses the first count indexes of the file's list, last one first. Results of the calls here
// are not checked, so callers save the status of the original failure before calling.
void isam_undo(int16_t mode, int16_t file, int16_t count, const uint8_t* record, uint16_t recno) {
    if (mode == UNDO_ADD) dat_free_record(file, recno);
    for (int16_t j = int16_t(count - 1); j >= 0; --j) {
        int16_t key = rm.index_lists[file][j];
        if (mode == UNDO_REWRITE) {
            // Both keys are rebuilt exactly as isam_rewrite built them, so the indexes it skipped
            // as unchanged are skipped here too.
            int16_t old_length = isam_build_key(key, rm.current[file].buffer, rm.old_key, recno);
            int16_t new_length = isam_build_key(key, record, rm.new_key, recno);
            if (keys_equal(key, rm.old_key, rm.new_key)) continue;
            if (new_length != 0) idx_delete_key(key, rm.new_key, recno);
            if (old_length != 0) idx_add_key(key, rm.old_key, recno, SPLIT_MIDDLE);
            continue;
        }
        if (isam_build_key(key, record, rm.new_key, 0) == 0) continue;
        if (mode == UNDO_ADD) {
            idx_delete_key(key, rm.new_key, recno);
        } else {
            idx_add_key(key, rm.new_key, recno, SPLIT_MIDDLE);
        }
    }
}

uint16_t isam_store_new_record(int16_t file, const void* record) {
    const uint16_t recno = dat_new_record(file);
    if (recno == 0) {
        isam_lower_failure(file);
        return 0;
    }
    if (dat_write(file, recno, record) != 0)
        isam_lower_failure(file);
    else if (isam_lock_record(recno, file) == 0)
        return recno;
    dat_free_record(file, recno);
    return 0;
}

int16_t isam_add(int16_t file, const void* record) {
    rm.isam_status = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    const uint16_t recno = isam_store_new_record(file, record);
    if (recno == 0) return rm.isam_status;
    int16_t keys = isam_index_count(file);
    for (int16_t j = 0; j < keys; ++j) {
        int16_t key = rm.index_lists[file][j];
        if (isam_build_key(key, bytes, rm.new_key, 0) == 0) continue;  // null key: not indexed
        if (idx_add_key(key, rm.new_key, recno, SPLIT_MIDDLE) != 0) {
            const int16_t status = isam_lower_failure(key);
            isam_undo(UNDO_ADD, file, j, bytes, recno);
            return status;
        }
    }
    make_current(file, recno, record);
    return 0;
}

int16_t isam_rewrite(int16_t file, const void* record) {
    uint16_t recno = isam_lock_current(file);
    if (recno == 0) return rm.isam_status;
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    const uint8_t* current = rm.current[file].buffer;
    int16_t keys = isam_index_count(file);
    for (int16_t j = 0; j < keys; ++j) {
        int16_t key = rm.index_lists[file][j];
        int16_t old_length = isam_build_key(key, current, rm.old_key, recno);
        int16_t new_length = isam_build_key(key, bytes, rm.new_key, recno);
        if (keys_equal(key, rm.old_key, rm.new_key)) continue;
        int16_t status = move_rewritten_key(key, old_length, new_length, recno);
        if (status != 0) {
            isam_undo(UNDO_REWRITE, file, j, bytes, recno);
            return status;
        }
    }
    if (dat_write(file, recno, record) != 0) {
        int16_t status = isam_lower_failure(file);
        isam_undo(UNDO_REWRITE, file, keys, bytes, recno);
        return status;
    }
    return 0;
}

int16_t isam_delete(int16_t file) {
    uint16_t recno = isam_lock_current(file);
    if (recno == 0) return rm.isam_status;
    const uint8_t* record = rm.current[file].buffer;
    int16_t keys = isam_index_count(file);
    for (int16_t j = 0; j < keys; ++j) {
        int16_t key = rm.index_lists[file][j];
        if (isam_build_key(key, record, rm.new_key, 0) == 0) continue;
        if (idx_delete_key(key, rm.new_key, recno) != 0) {
            int16_t status = isam_lower_failure(key);
            isam_undo(UNDO_DELETE, file, j, record, recno);
            return status;
        }
    }
    if (dat_free_record(file, recno) != 0) {
        int16_t status = isam_lower_failure(file);
        isam_undo(UNDO_DELETE, file, keys, record, recno);
        return status;
    }
    return 0;
}

int16_t isam_find_equal(int16_t key, const uint8_t* search, void* buffer) {
    return isam_fetch(key, idx_find_equal(key, search), buffer);
}

// The key found is placed in rm.old_key, a scratch buffer; the caller receives only the record.
int16_t isam_find_at_least(int16_t key, const uint8_t* search, void* buffer) {
    return isam_fetch(key, idx_find_ge(key, search, rm.old_key), buffer);
}

int16_t isam_find_greater(int16_t key, const uint8_t* search, void* buffer) {
    return isam_fetch(key, idx_find_gt(key, search, rm.old_key), buffer);
}

int16_t isam_find_less(int16_t key, const uint8_t* search, void* buffer) {
    return isam_fetch(key, idx_find_lt(key, search, rm.old_key), buffer);
}

int16_t isam_first(int16_t key, void* buffer) {
    return isam_fetch(key, idx_first(key, rm.old_key), buffer);
}

int16_t isam_last(int16_t key, void* buffer) {
    return isam_fetch(key, idx_last(key, rm.old_key), buffer);
}

int16_t isam_next(int16_t key, void* buffer) {
    return next_or_previous(key, buffer, true);
}

int16_t isam_next_walking(int16_t key, void* buffer, SearchFinger* finger) {
    return next_or_previous(key, buffer, true, finger);
}

int16_t isam_previous(int16_t key, void* buffer) {
    return next_or_previous(key, buffer, false);
}

const KeyLayout* isam_key_layout(int16_t key) {
    if (key < 0 || key >= MAX_INDEX_FILES) return nullptr;
    return &rm.key_layouts[key];
}

// Counts entries up to the first negative one: 3, 4, -1 gives 2. A full list has no end mark, so
// the limit is tested before the entry is read. The file number is not checked here.
int16_t isam_index_count(int16_t file) {
    int16_t n = 0;
    while (n < MAX_KEYS_PER_FILE && rm.index_lists[file][n] >= 0) ++n;
    return n;
}

const int16_t* isam_index_list(int16_t file) {
    if (file < 0 || file >= MAX_DATA_FILES) return nullptr;
    return rm.index_lists[file];
}

const char* isam_data_file_name(int16_t file) {
    if (file < 0 || file >= MAX_DATA_FILES) return "";
    return rm.data_file_names[file];
}

// Returns 0 both for a file number out of range and for a file with no current record.
uint16_t isam_current_record(int16_t file) {
    if (file < 0 || file >= MAX_DATA_FILES) return 0;
    return rm.current[file].record_no;
}
