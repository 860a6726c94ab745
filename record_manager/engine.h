// Internal to the record manager: the one process-wide engine state, the node
// buffer of the index pool, and the node-level operations that index search,
// insertion and deletion share. The on-disk format itself is format.h.
#pragma once

#include <cstdint>

#include "record_manager/format.h"
#include "record_manager/record_manager.h"

// One buffer of the node pool. The last four fields are working copies of the
// node head: copied from the image after a read and back before a write.
struct NodeBuffer {
    uint16_t node_number;
    int16_t owner_file;  // -1 = free
    uint16_t use_stamp;
    int16_t key_length;
    uint8_t dirty_flag;  // 'y' or 'n'
    uint8_t* key_area;   // image + 7
    uint8_t* image;      // node_units * 128 + 50 bytes
    uint8_t packed;      // 1 = leaf of an index with duplicates (no pointer words)
    int16_t capacity;
    int16_t entry_count;
    uint16_t right_link;
    uint16_t left_link;
    uint8_t leaf_flag;
};

constexpr int16_t NODE_SPARE_BYTES = 50;  // room for one more entry while splitting

// Room for any tree that 16-bit node numbers allow: a tree can never have more
// levels than nodes. Element 0 stays 0 and marks the top of the path.
constexpr int32_t DESCENT_PATH_SIZE = 65536;

struct RecordLockEntry {
    int16_t data_file;  // -1 = free
    uint16_t record_no;
};

struct CurrentRecord {
    uint16_t record_no;     // 0 = none
    const uint8_t* buffer;  // the caller's buffer, kept by reference
};

struct EngineState {
    // Status variables.
    int16_t io_status;
    int16_t isam_status;
    int16_t isam_status_file;

    // Capacities fixed by rm_start.
    uint16_t signature;
    int16_t data_file_count;   // D
    int16_t index_file_count;  // I
    int16_t node_units;        // U
    int16_t buffer_count;      // B

    // Allocated by rm_start, released by rm_stop.
    DataFileControl* data_files;
    IndexFileControl* index_files;
    NodeBuffer* buffers;
    uint8_t* node_images;

    uint16_t use_clock;
    int32_t path_depth;

    // Results of the last index search.
    int16_t found_slot;
    int16_t last_compare;
    uint16_t found_leaf;

    uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
    uint8_t found_key[KEY_BUFFER_SIZE];
    uint8_t work_key[KEY_BUFFER_SIZE];
    uint8_t separator[KEY_BUFFER_SIZE];

    // Record layer tables, filled by isam_open_set.
    int16_t set_data_files;
    int16_t share_mode;
    int16_t index_lists[MAX_DATA_FILES][MAX_KEYS_PER_FILE];
    KeyLayout key_layouts[MAX_INDEX_FILES];
    CurrentRecord current[MAX_DATA_FILES];
    RecordLockEntry locks[RECORD_LOCK_ENTRIES];
    int16_t locking_on;
    // The set lock was taken by isam_open_set, so isam_close_set gives it up; a
    // lock its caller took first spans more than the open and stays.
    bool set_lock_taken_by_open;
    uint8_t new_key[MAX_KEY_LENGTH + 2];
    uint8_t old_key[MAX_KEY_LENGTH + 2];

    uint16_t descent_path[DESCENT_PATH_SIZE];
};

// The one instance (engine.cpp).
extern EngineState rm;

// Test seam for in-process fuzzing and tests: when a hook is set, rm_fatal
// calls it (after printing the message) instead of ending the process; the
// hook must not return (it may throw or jump). Programs never set it.
using FatalHook = void (*)(int16_t code);
void rm_set_fatal_hook(FatalHook hook);

// ---------------------------------------------------------------------------
// Node-level operations of the index layer (index_file.cpp).
// ---------------------------------------------------------------------------
NodeBuffer* idx_node_get(uint16_t node_no, IndexFileControl* control);
NodeBuffer* idx_new_node(IndexFileControl* control, uint16_t* node_no);
void idx_node_set_count(NodeBuffer* buffer, int16_t n);
void idx_move_entries(NodeBuffer* source, NodeBuffer* destination, int forward, int16_t first,
                      int16_t last, int16_t offset);
uint8_t* idx_slot_address(NodeBuffer* buffer, int16_t i);
uint16_t idx_slot_child(NodeBuffer* buffer, int16_t i);
uint16_t idx_slot_record(NodeBuffer* buffer, int16_t i);
void idx_slot_set_pointer(NodeBuffer* buffer, int16_t i, uint16_t value);
// Makes the buffer a leaf (leaf_flag 1) or a branch node, with that kind's
// capacity; only the leaves of an index with duplicates are packed.
void idx_set_node_kind(NodeBuffer* buffer, uint8_t leaf_flag, const IndexFileControl* control);
int16_t idx_set_update_flag(IndexFileControl* control);
// Keeps one buffer out of the victim choice while it is being split (null = none).
void idx_pin_buffer(NodeBuffer* buffer);
void idx_append_record_number(uint8_t* key, const IndexFileControl* control, uint16_t record_no);

// Bounds a loop that follows node links (child pointers, right or left links).
// In a sound tree no descent or walk reaches a node twice, so a node number
// outside 1..last_node, or more steps than last_node, means the links are
// damaged: a wild link or a cycle. last_node is read at each step because an
// insertion allocates nodes while it climbs.
class LinkBound {
   public:
    explicit LinkBound(const IndexFileControl* control) : control_(control) {}
    bool admits(uint16_t node) {
        uint16_t last = control_->last_node;
        return node != 0 && node <= last && ++steps_ <= int32_t(last);
    }

   private:
    const IndexFileControl* control_;
    int32_t steps_ = 0;
};

// Search internals (index_search.cpp).
int16_t idx_search_node(NodeBuffer* buffer, const uint8_t* key, char mode);
uint16_t idx_search(IndexFileControl* control, const uint8_t* key, char mode);
NodeBuffer* idx_move_right(const uint8_t* key, IndexFileControl* control, NodeBuffer* buffer);
// The fatal errors of one caller's descent: a link outside the tree, and a
// branch node with no slot for the key.
struct DescentFatals {
    int16_t bad_link;
    int16_t no_slot;
};
// Descends from the root (not 0) to the leaf whose range holds key: from each
// branch node to its right neighbour when the key lies beyond its high key, else
// down the key's child. With remember_path, each branch node left downwards is
// pushed on rm.descent_path. The leaf's buffer, or null when a read failed.
NodeBuffer* idx_descend(IndexFileControl* control, const uint8_t* key, DescentFatals fatals,
                        bool remember_path);

// Insertion and deletion internals (index_insert.cpp, index_delete.cpp).
int16_t idx_insert_entry(NodeBuffer* node, IndexFileControl* control, const uint8_t* key,
                         uint16_t pointer, int16_t split_mode);
int16_t idx_new_root(IndexFileControl* control, uint16_t left_pointer, uint16_t right_node,
                     const uint8_t* key);
int16_t idx_delete_entry(IndexFileControl* control, const uint8_t* key, uint16_t record_no);

// Record layer internals (record_ops.cpp): the length of a data file's index list.
int16_t isam_index_count(int16_t file);
