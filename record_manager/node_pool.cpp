// The shared node-buffer pool of the index files (least-recently-used
// replacement, lazy write-back, lookup by hashed chains), through which search,
// insertion and deletion reach every node, and the slots of a node.
#include <cstring>
#include <string>

#include "engine.h"

namespace {

int16_t entry_size(const NodeBuffer* buffer) {
    return int16_t(idx_entry_size(buffer->key_length, buffer->packed != 0));
}

// Start of slot i: the pointer word, or the key itself in a packed leaf.
uint8_t* slot_start(NodeBuffer* buffer, int16_t i) {
    return buffer->key_area + int32_t(i - 1) * entry_size(buffer);
}

void touch(NodeBuffer* buffer) {
    uint16_t clock = uint16_t(rm.use_clock + 1);
    if (clock == 0) {
        // Wrapped: shift every stamp down so that the oldest nonzero one
        // becomes 1 and the order of the buffers is kept.
        uint16_t smallest = 0xFFFF;
        for (int16_t k = 0; k < rm.buffer_count; ++k) {
            uint16_t stamp = rm.buffers[k].use_stamp;
            if (stamp != 0 && stamp < smallest) smallest = stamp;
        }
        uint16_t shift = uint16_t(smallest - 1);
        for (int16_t k = 0; k < rm.buffer_count; ++k) {
            if (rm.buffers[k].use_stamp != 0)
                rm.buffers[k].use_stamp = uint16_t(rm.buffers[k].use_stamp - shift);
        }
        clock = uint16_t(0 - shift);
    }
    rm.use_clock = clock;
    buffer->use_stamp = clock;
}

// A buffer is on the lookup chain of the node it holds while it holds one.
void unchain(NodeBuffer* buffer) {
    if (buffer->owner_file < 0) return;
    const int16_t k = int16_t(buffer - rm.buffers);
    int16_t* link = &rm.pool_chain_head[pool_chain(buffer->owner_file, buffer->node_number)];
    while (*link >= 0 && *link != k) link = &rm.buffers[*link].chain_next;
    if (*link == k) *link = buffer->chain_next;
    buffer->chain_next = -1;
}

// Gives the buffer the identity of a node, on that node's chain.
void hold_node(NodeBuffer* buffer, int16_t owner_file, uint16_t node_number) {
    unchain(buffer);
    buffer->owner_file = owner_file;
    buffer->node_number = node_number;
    int16_t& head = rm.pool_chain_head[pool_chain(owner_file, node_number)];
    buffer->chain_next = head;
    head = int16_t(buffer - rm.buffers);
}

// The buffer holding the node, the first in pool order should two hold it.
NodeBuffer* held_buffer(int16_t owner_file, uint16_t node_number) {
    NodeBuffer* found = nullptr;
    for (int16_t k = rm.pool_chain_head[pool_chain(owner_file, node_number)]; k >= 0;
         k = rm.buffers[k].chain_next) {
        NodeBuffer* buffer = &rm.buffers[k];
        if (buffer->node_number == node_number && buffer->owner_file == owner_file &&
            (found == nullptr || buffer < found))
            found = buffer;
    }
    return found;
}

void mark_free(NodeBuffer* buffer) {
    unchain(buffer);
    buffer->owner_file = -1;
    buffer->use_stamp = 0;
    buffer->dirty_flag = NODE_CLEAN;
}

// The buffer with the smallest stamp; on a tie the later buffer wins.
bool is_better_victim(const NodeBuffer* candidate, const NodeBuffer* victim) {
    if (candidate == rm.pinned_buffer) return false;
    return victim == nullptr || candidate->use_stamp <= victim->use_stamp;
}

NodeBuffer* choose_victim() {
    NodeBuffer* victim = nullptr;
    for (int16_t k = 0; k < rm.buffer_count; ++k) {
        if (is_better_victim(&rm.buffers[k], victim)) victim = &rm.buffers[k];
    }
    return victim;
}

int16_t write_back(NodeBuffer* buffer) {
    const IndexFileControl* owner = &rm.index_files[buffer->owner_file];
    uint8_t* image = buffer->image;
    put_u16(image + node_layout::entry_count, uint16_t(buffer->entry_count));
    put_u16(image + node_layout::right_link, buffer->right_link);
    put_u16(image + node_layout::left_link, buffer->left_link);
    image[node_layout::leaf_flag] = buffer->leaf_flag;
    int16_t status = blk_transfer(Transfer::write, owner->handle, buffer->node_number,
                                  uint16_t(owner->node_size), image, 0);
    if (status != 0) return status;
    buffer->dirty_flag = NODE_CLEAN;
    return 0;
}

int16_t prepare_victim(NodeBuffer* victim) {
    if (victim->owner_file >= 0 && victim->dirty_flag == NODE_DIRTY) return write_back(victim);
    return 0;
}

// A node whose count claims more entries than its kind holds would send every
// slot access past the node; it is refused like a node that could not be read.
bool count_fits(const NodeBuffer* buffer) {
    int16_t limit = buffer->leaf_flag == 1 ? int16_t(buffer->capacity - 1) : buffer->capacity;
    return buffer->entry_count <= limit;
}

int16_t load(NodeBuffer* buffer, uint16_t node_no, const IndexFileControl* control) {
    hold_node(buffer, control->file_number, node_no);
    buffer->dirty_flag = NODE_CLEAN;
    buffer->key_length = control->key_length;
    touch(buffer);
    int16_t status = blk_transfer(Transfer::read, control->handle, node_no,
                                  uint16_t(control->node_size), buffer->image, 0);
    if (status != 0) {
        // The image is undefined now; the buffer must not pass for node_no.
        mark_free(buffer);
        return status;
    }
    const uint8_t* image = buffer->image;
    buffer->entry_count = get_i16(image + node_layout::entry_count);
    buffer->right_link = get_u16(image + node_layout::right_link);
    buffer->left_link = get_u16(image + node_layout::left_link);
    buffer->leaf_flag = image[node_layout::leaf_flag];
    idx_set_node_kind(buffer, buffer->leaf_flag, control);
    if (!count_fits(buffer)) {
        const int16_t count = buffer->entry_count;
        mark_free(buffer);
        return idx_fail(READ_ERR, control,
                          "node " + std::to_string(node_no) + " holds " + std::to_string(count) +
                              " entries, more than a node of its kind can hold");
    }
    return 0;
}

// Frees every buffer of a file that is being closed; free buffers carry stamp
// 0, so they are the first victims.
void release_buffers(int16_t file) {
    for (int16_t k = 0; k < rm.buffer_count; ++k) {
        if (rm.buffers[k].owner_file == file) mark_free(&rm.buffers[k]);
    }
}

}  // namespace

int16_t idx_write_back_file(int16_t file, const IndexFileControl* control) {
    for (int16_t k = 0; k < rm.buffer_count; ++k) {
        NodeBuffer* buffer = &rm.buffers[k];
        if (buffer->owner_file != file || buffer->dirty_flag != NODE_DIRTY) continue;
        if (control->update_flag == 0) rm_fatal(FATAL_DIRTY_CLEAN_HEADER);
        if (int16_t status = write_back(buffer)) {
            // The header on disk still says "changed", so the file will be
            // rebuilt; what stays in the pool must not pass for its nodes
            // later, nor be written through a handle that may be reused.
            release_buffers(file);
            return status;
        }
    }
    release_buffers(file);
    return 0;
}

// ---------------------------------------------------------------------------
// Buffer pool.
// ---------------------------------------------------------------------------

NodeBuffer* idx_node_get(uint16_t node_no, IndexFileControl* control) {
    if (NodeBuffer* buffer = held_buffer(control->file_number, node_no)) {
        touch(buffer);
        return buffer;
    }
    NodeBuffer* victim = choose_victim();
    if (prepare_victim(victim) != 0) return nullptr;
    if (load(victim, node_no, control) != 0) return nullptr;
    return victim;
}

NodeBuffer* idx_new_node(IndexFileControl* control, uint16_t* node_no) {
    uint16_t next = uint16_t(control->last_node + 1);
    if (next == 0) {
        // Every node number is in use; last_node stays at 65535.
        rm_set_io_status(IFULL_ERR);
        return nullptr;
    }
    NodeBuffer* victim = choose_victim();
    if (prepare_victim(victim) != 0) return nullptr;
    control->last_node = next;
    hold_node(victim, control->file_number, next);
    victim->key_length = control->key_length;
    victim->entry_count = 0;
    victim->right_link = 0;
    victim->left_link = 0;
    victim->dirty_flag = NODE_DIRTY;
    *node_no = next;
    return victim;
}

void idx_drop_buffers(int16_t file) {
    release_buffers(file);
}

void idx_pin_buffer(NodeBuffer* buffer) {
    rm.pinned_buffer = buffer;
}

void idx_node_set_count(NodeBuffer* buffer, int16_t n) {
    if (n < 0) rm_fatal_in(FATAL_NEGATIVE_COUNT, buffer->owner_file);
    touch(buffer);
    buffer->dirty_flag = NODE_DIRTY;
    buffer->entry_count = n;
}

// ---------------------------------------------------------------------------
// Entries.
// ---------------------------------------------------------------------------

void idx_set_node_kind(NodeBuffer* buffer, uint8_t leaf_flag, const IndexFileControl* control) {
    buffer->leaf_flag = leaf_flag;
    if (leaf_flag == 1) {
        buffer->capacity = control->leaf_capacity;
        buffer->packed = control->duplicates == 1 ? 1 : 0;
    } else {
        buffer->capacity = control->branch_capacity;
        buffer->packed = 0;
    }
}

uint8_t* idx_slot_address(NodeBuffer* buffer, int16_t i) {
    return buffer->packed ? slot_start(buffer, i) : slot_start(buffer, i) + 2;
}

uint16_t idx_slot_child(NodeBuffer* buffer, int16_t i) {
    if (buffer->packed) rm_fatal_in(FATAL_PACKED_CHILD, buffer->owner_file);
    return get_u16(slot_start(buffer, i));
}

uint16_t idx_slot_record(NodeBuffer* buffer, int16_t i) {
    if (buffer->packed) {
        return get_record_tail(slot_start(buffer, i) + buffer->key_length - RECORD_NUMBER_BYTES);
    }
    return get_u16(slot_start(buffer, i));
}

void idx_slot_set_pointer(NodeBuffer* buffer, int16_t i, uint16_t value) {
    if (buffer->packed) return;
    put_u16(slot_start(buffer, i), value);
}

void idx_append_record_number(uint8_t* key, const IndexFileControl* control, uint16_t record_no) {
    put_record_tail(key + control->key_length - RECORD_NUMBER_BYTES, record_no);
}

void idx_move_entries(NodeBuffer* source, NodeBuffer* destination, int forward, int16_t first,
                      int16_t last, int16_t offset) {
    if (last < first) return;
    if (source->owner_file != destination->owner_file) rm_fatal(FATAL_MOVE_ACROSS_FILES);
    uint8_t* from = slot_start(source, int16_t(first + offset));
    uint8_t* to = slot_start(destination, first);
    int32_t bytes = int32_t(last - first + 1) * entry_size(destination);
    if (forward) {
        for (int32_t i = 0; i < bytes; ++i) to[i] = from[i];
    } else {
        for (int32_t i = bytes - 1; i >= 0; --i) to[i] = from[i];
    }
}
