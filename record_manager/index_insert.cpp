// Index insertion: descends like a search, remembering the branch nodes passed,
// inserts into the leaf and splits upwards until a node has room or a new root
// is made. The split point is the caller's choice (middle or lopsided).
#include <cstring>

#include "engine.h"

namespace {

void copy_key(uint8_t* to, const uint8_t* from, const IndexFileControl* control) {
    std::memmove(to, from, size_t(control->key_length));
}

void fill_high_key(uint8_t* to, const IndexFileControl* control) {
    std::memset(to, 0xFF, size_t(control->key_length));
}

bool is_leaf(const NodeBuffer* node) {
    return node->leaf_flag == 1;
}

// A leaf holds capacity - 1 keys (the last slot is its high key); a branch
// node holds capacity entries.
bool must_split(const NodeBuffer* node, int16_t n) {
    return is_leaf(node) ? node->capacity <= n : node->capacity < n;
}

// Split point: how many of the n entries the node keeps. Unsigned 16-bit
// arithmetic, so n * 6 stays exact for every node size the engine can hold.
int16_t split_point(int16_t n, int16_t split_mode) {
    uint16_t entries = uint16_t(n);
    if (split_mode == SPLIT_MIDDLE) return int16_t(entries / 2);
    if (split_mode == SPLIT_ASCENDING) return int16_t(uint16_t(entries * 6) / 7);
    return int16_t(entries / 7 + 1);
}

void place_entry(NodeBuffer* node, const IndexFileControl* control, const uint8_t* key,
                 uint16_t pointer, int16_t slot, int16_t n) {
    if (is_leaf(node) && node->capacity == n) {
        // The high key sits in slot n; park it in slot n + 1 before the shift.
        copy_key(idx_slot_address(node, int16_t(n + 1)), idx_slot_address(node, n), control);
    }
    if (slot == 0)
        slot = n;
    else
        idx_move_entries(node, node, CopyOrder::backward, int16_t(slot + 1), n, -1);
    copy_key(idx_slot_address(node, slot), key, control);
    idx_slot_set_pointer(node, slot, pointer);
}

int16_t relink_right_neighbour(uint16_t neighbour_no, uint16_t q_no, IndexFileControl* control) {
    blk_lock_node(neighbour_no, control);
    NodeBuffer* neighbour = idx_node_get(neighbour_no, control);
    if (neighbour == nullptr) return io_status();
    neighbour->left_link = q_no;
    idx_node_set_count(neighbour, neighbour->entry_count);
    blk_unlock_node(neighbour_no, control);
    return 0;
}

// Moves the upper n - h entries of node into the new node q and links q in
// to the right of node. The separator buffer receives node's new high key.
void split_into(NodeBuffer* node, NodeBuffer* q, uint16_t q_no, const IndexFileControl* control,
                int16_t n, int16_t h) {
    copy_key(rm.separator, idx_slot_address(node, h), control);
    idx_move_entries(node, q, CopyOrder::forward, 1, int16_t(n - h), h);
    if (is_leaf(node)) {
        copy_key(idx_slot_address(q, n), idx_slot_address(node, int16_t(n + 1)), control);
        copy_key(idx_slot_address(node, n), rm.separator, control);
    }
    q->right_link = node->right_link;
    q->leaf_flag = node->leaf_flag;
    if (is_leaf(node)) q->left_link = node->node_number;
    node->right_link = q_no;
    idx_node_set_count(q, int16_t(n - h));
    idx_node_set_count(node, h);
}

}  // namespace

int16_t idx_new_root(IndexFileControl* control, uint16_t left_pointer, uint16_t right_node,
                     const uint8_t* key) {
    uint16_t root_no = 0;
    NodeBuffer* root = idx_new_node(control, &root_no);
    if (root == nullptr) return io_status();
    int16_t high_slot;
    if (right_node != 0) {
        idx_set_node_kind(root, NodeKind::branch, control);
        idx_slot_set_pointer(root, 2, right_node);
        high_slot = 2;
    } else {
        idx_set_node_kind(root, NodeKind::leaf, control);
        high_slot = control->leaf_capacity;
    }
    copy_key(idx_slot_address(root, 1), key, control);
    idx_slot_set_pointer(root, 1, left_pointer);
    fill_high_key(idx_slot_address(root, high_slot), control);
    idx_node_set_count(root, right_node != 0 ? 2 : 1);
    control->root_node = root_no;
    return 0;
}

int16_t idx_insert_entry(NodeBuffer* node, IndexFileControl* control, const uint8_t* key,
                         uint16_t pointer, int16_t slot, int16_t split_mode) {
    for (;;) {
        int16_t n = int16_t(node->entry_count + 1);
        place_entry(node, control, key, pointer, slot, n);
        uint16_t node_no = node->node_number;
        if (!must_split(node, n)) {
            idx_node_set_count(node, n);
            blk_unlock_node(node_no, control);
            return 0;
        }

        uint16_t q_no = 0;
        idx_pin_buffer(node);
        NodeBuffer* q = idx_new_node(control, &q_no);
        idx_pin_buffer(nullptr);
        if (q == nullptr) return io_status();
        idx_set_node_kind(q, node->leaf_flag, control);
        split_into(node, q, q_no, control, n, split_point(n, split_mode));
        if (is_leaf(q) && q->right_link != 0) {
            if (int16_t status = relink_right_neighbour(q->right_link, q_no, control))
                return status;
        }

        // Send (separator, split node) up to the parent taken from the path.
        uint16_t send_up = node_no;
        uint16_t parent_no = rm.descent_path[rm.path_depth];
        if (rm.path_depth > 0) --rm.path_depth;
        if (parent_no == 0) {
            blk_unlock_node(node_no, control);
            return idx_new_root(control, node_no, q_no, rm.separator);
        }
        blk_lock_node(parent_no, control);
        NodeBuffer* parent = idx_node_get(parent_no, control);
        NodeSearchResult where{};
        parent = idx_move_right(rm.separator, control, parent, &where);
        if (parent == nullptr) return io_status();
        // Only a parent without entries has no slot for the separator; its
        // slot 0 would lie before the node.
        if (where.slot < 1) rm_fatal_in(FATAL_ADD_NO_SLOT, control->file_number);
        // The entry at or above the separator pointed to the split node; it
        // keeps its key (the old high key, now q's) and points to q instead.
        uint16_t child = idx_slot_child(parent, where.slot);
        if (child != node_no) send_up = child;
        blk_unlock_node(node_no, control);
        idx_slot_set_pointer(parent, where.slot, q_no);
        node = parent;
        slot = where.slot;
        key = rm.separator;
        pointer = send_up;
    }
}

namespace {

// Nodes an insertion into this full-or-not leaf would allocate: one per full
// node from the leaf up the path, plus a new root when the root splits too.
int32_t nodes_needed(NodeBuffer* leaf, IndexFileControl* control, bool* failed) {
    if (!must_split(leaf, int16_t(leaf->entry_count + 1))) return 0;
    int32_t needed = 1;
    for (int32_t depth = rm.path_depth; depth > 0; --depth) {
        NodeBuffer* branch = idx_node_get(rm.descent_path[depth], control);
        if (branch == nullptr) {
            *failed = true;
            return 0;
        }
        if (!must_split(branch, int16_t(branch->entry_count + 1))) return needed;
        ++needed;
    }
    return needed + 1;
}

// Refuses, before anything changes, an insertion whose splits would need more
// node numbers than remain. Only looked at when node numbers are nearly gone;
// then the path is read, and the leaf fetched again in case its buffer went.
int16_t check_node_numbers(NodeBuffer** leaf, IndexFileControl* control) {
    int32_t remaining = 0xFFFF - int32_t(control->last_node);
    if (remaining > rm.path_depth + 1) return 0;
    uint16_t leaf_no = (*leaf)->node_number;
    bool failed = false;
    int32_t needed = nodes_needed(*leaf, control, &failed);
    if (failed) return io_status();
    if (needed > remaining) return rm_set_io_status(IFULL_ERR);
    *leaf = idx_node_get(leaf_no, control);
    if (*leaf == nullptr) return io_status();
    return 0;
}

}  // namespace

int16_t idx_add_key(int16_t file, const uint8_t* key, uint16_t record_no, int16_t split_mode) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return io_status();
    if (record_no == 0) return rm_set_io_status(KRECZ_ERR);
    copy_key(rm.work_key, key, control);
    if (control->duplicates == 1) idx_append_record_number(rm.work_key, control, record_no);
    rm.path_depth = 0;

    if (control->root_node == 0) {
        // Refused before the header is marked: the index stays as it was.
        if (control->last_node == 0xFFFF) return rm_set_io_status(IFULL_ERR);
        if (int16_t status = idx_set_update_flag(control)) return status;
        if (int16_t status = idx_new_root(control, record_no, 0, rm.work_key)) return status;
        control->key_count = int16_t(uint16_t(control->key_count) + 1);
        return 0;
    }

    NodeBuffer* descended =
        idx_descend(control, rm.work_key, {FATAL_ADD_NODE_ZERO, FATAL_ADD_NO_SLOT}, true);
    if (descended == nullptr) return io_status();
    uint16_t node = descended->node_number;

    blk_lock_node(node, control);
    NodeSearchResult where{};
    NodeBuffer* leaf = idx_move_right(rm.work_key, control, idx_node_get(node, control), &where);
    if (leaf == nullptr) return io_status();
    if (where.compare == 0) {
        blk_unlock_node(leaf->node_number, control);
        return rm_set_io_status(DUPKEY_ERR);
    }
    uint16_t leaf_no = leaf->node_number;
    if (int16_t status = check_node_numbers(&leaf, control)) {
        blk_unlock_node(leaf_no, control);
        return status;
    }
    if (int16_t status = idx_set_update_flag(control)) return status;
    if (int16_t status =
            idx_insert_entry(leaf, control, rm.work_key, record_no, where.slot, split_mode))
        return status;
    control->key_count = int16_t(uint16_t(control->key_count) + 1);
    return 0;
}
