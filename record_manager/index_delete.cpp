// Index deletion: removes one (key, record number) entry from its leaf. Nodes
// are never merged or freed; an emptied leaf keeps its links and high key and
// searches pass over it.
#include <cstring>

#include "engine.h"

int16_t idx_delete_entry(IndexFileControl* control, const uint8_t* key, uint16_t record_no) {
    rm_set_io_status(0);
    if (control->root_node == 0) return rm_set_io_status(NOKEY_ERR);
    NodeBuffer* descended =
        idx_descend(control, key, {FATAL_DELETE_NODE_ZERO, FATAL_DELETE_NO_SLOT}, false);
    if (descended == nullptr) return io_status();
    uint16_t node = descended->node_number;

    blk_lock_node(node, control);
    NodeSearchResult where{};
    NodeBuffer* leaf = idx_move_right(key, control, idx_node_get(node, control), &where);
    if (leaf == nullptr) return io_status();
    uint16_t leaf_no = leaf->node_number;
    if (where.compare != 0) {
        blk_unlock_node(leaf_no, control);
        return rm_set_io_status(NOKEY_ERR);
    }
    int16_t found = where.slot;
    if (idx_slot_record(leaf, found) != record_no) {
        blk_unlock_node(leaf_no, control);
        return rm_set_io_status(KEYREC_ERR);
    }
    if (int16_t status = idx_set_update_flag(control)) return status;
    int16_t count = leaf->entry_count;
    if (found != count) idx_move_entries(leaf, leaf, CopyOrder::forward, found, int16_t(count - 1), 1);
    idx_node_set_count(leaf, int16_t(count - 1));
    blk_unlock_node(leaf_no, control);
    control->key_count = int16_t(uint16_t(control->key_count) - 1);
    return 0;
}

int16_t idx_delete_key(int16_t file, const uint8_t* key, uint16_t record_no) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return io_status();
    std::memmove(rm.work_key, key, size_t(control->key_length));
    // Overwrites the last two key bytes, high byte first (258 gives 1, 2), in the work copy, so
    // the caller's key stays as it was.
    if (control->duplicates == 1) idx_append_record_number(rm.work_key, control, record_no);
    return idx_delete_entry(control, rm.work_key, record_no);
}

uint16_t idx_delete_unique_key(int16_t file, const uint8_t* key) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return 0;
    if (control->duplicates == 1) {
        rm_set_io_status(DUPDEL_ERR);
        return 0;
    }
    uint16_t record_no = idx_search(control, key, NodeSearchMode::exact).record;
    if (record_no == 0) {
        rm_set_io_status(NOKEY_ERR);
        return 0;
    }
    if (idx_delete_entry(control, key, record_no) != 0) return 0;
    return record_no;
}
