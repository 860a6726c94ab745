// Internal to the record manager: the one process-wide engine state, the node
// buffer of the index pool, and the node-level operations that index search,
// insertion and deletion share. The on-disk format itself is format.h.
//
// Only the record manager's own sources and the harnesses that look inside it
// (tests/, fuzz/, bench/, through the target crv_record_manager_internals) see
// this directory; everyone else works through record_manager.h and repair.h.
#pragma once

#ifndef CRV_RECORD_MANAGER_INTERNALS
#error "engine.h is the record manager's own: use record_manager/record_manager.h or repair.h"
#endif

#include <cstdint>

#include "layer_state.h"
#include "record_manager/format.h"
#include "record_manager/record_manager.h"

// Whether a pool buffer holds changes its node on disk lacks.
constexpr uint8_t NODE_DIRTY = 'y';
constexpr uint8_t NODE_CLEAN = 'n';

// One buffer of the node pool. The last four fields are working copies of the
// node head: copied from the image after a read and back before a write.
struct NodeBuffer {
    uint16_t node_number;
    int16_t owner_file;  // -1 = free
    uint16_t use_stamp;
    int16_t key_length;
    uint8_t dirty_flag;  // NODE_DIRTY or NODE_CLEAN
    uint8_t* key_area;   // image + 7
    uint8_t* image;      // idx_node_size(node_units) + NODE_SPARE_BYTES bytes
    uint8_t packed;      // 1 = leaf of an index with duplicates (no pointer words)
    int16_t capacity;
    int16_t entry_count;
    uint16_t right_link;
    uint16_t left_link;
    uint8_t leaf_flag;
    int16_t chain_next;  // next buffer of the same lookup chain, -1 = last
};

// The pool's lookup chains: a buffer that holds a node is on the chain of
// pool_chain(owner, node), so that finding a node does not scan the pool.
constexpr int32_t POOL_CHAINS = 2048;
constexpr int32_t pool_chain(int16_t owner_file, uint16_t node_number) {
    return int32_t((uint32_t(uint16_t(owner_file)) * 40503u + node_number) & (POOL_CHAINS - 1));
}

// Room for one more entry, of the longest key and a pointer word, while a full
// node waits to be split.
constexpr int16_t NODE_SPARE_BYTES = MAX_KEY_LENGTH + RECORD_NUMBER_BYTES;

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

// The whole engine state. Each field says who writes it and who reads it;
// "rm_start" also covers its reset of the field.
// An entry of idx_sort_entries (key_sort.cpp) as it is sorted.
struct SortEntry {
    uint64_t prefix;  // the image's first 8 bytes (then the word being sorted by), first byte highest
    uint32_t entry;
    uint32_t image;  // where the entry's image lies among the images, in the order they came
};

struct EngineState {
    // Status variables. io_status: written by rm_set_io_status (every lower-layer
    // operation clears it on entry and sets it on failure), read through
    // io_status() by the record layer and the programs. isam_status and
    // isam_status_file: written by rm_set_status (record layer), read through
    // isam_status() and isam_status_file() by the programs.
    int16_t io_status;
    int16_t isam_status;
    int16_t isam_status_file;
    // The failures behind them, made where each failure happened: io_failure is
    // written with io_status by rm_fail and rm_set_io_status (it stands for
    // io_status only while its code is io_status, since the operations clear
    // io_status on entry by hand), isam_failure with isam_status and
    // isam_status_file by rm_set_status and rm_set_failure. Read through
    // rm_io_failure() and rm_isam_failure().
    Failure io_failure;
    Failure isam_failure;
    // True while the failure is a default Failure: clearing the status (on every
    // transfer, every operation's entry) then leaves it as it is instead of
    // writing the whole value again. Written with the failures.
    bool io_failure_clear;
    bool isam_failure_clear;
    // What rm_io_failure() and rm_isam_failure() return when the failure behind a
    // status is gone (its code is no longer the status's): made afresh each time.
    Failure plain_io_failure;
    Failure plain_isam_failure;

    // The fatal stop: the program's hook, written by rm_set_fatal_hook and read
    // by rm_fatal; the file of the stop in progress, written by rm_fatal_in and
    // read by rm_fatal_file(). A program sets its hook once, before it starts
    // the engine: rm_start and rm_stop leave both as they are.
    FatalHook fatal_hook = nullptr;
    int16_t fatal_file = -1;

    // Written by rm_start; read by dat_create/idx_create (stored in new
    // headers) and dat_open/idx_open (compared with the header).
    uint16_t signature;
    // Capacities: written by rm_start (0 again by rm_stop), read by every
    // file-number check and the pool loops, and by rm_*_count().
    int16_t data_file_count;   // D
    int16_t index_file_count;  // I
    int16_t node_units;        // U: idx_create's node size, idx_open's largest
    int16_t buffer_count;      // B

    // Allocated by rm_start, released by rm_stop. The control tables are
    // written by the create/open/close and header operations of their layer and
    // read by every operation on an open file (MENDALL rewrites the header
    // fields of an entry it opened for repair, through repair.h); buffers and
    // node_images belong to the pool of node_pool.cpp, the only code that
    // writes them.
    DataFileControl* data_files;
    IndexFileControl* index_files;
    NodeBuffer* buffers;
    uint8_t* node_images;

    // Stamp source of the pool's least-recently-used choice: written by
    // rm_start and by touch() in node_pool.cpp, read there.
    uint16_t use_clock;
    int16_t pool_chain_head[POOL_CHAINS];  // first buffer of each lookup chain, -1 = none
    // The buffer an insertion is splitting, kept out of the victim choice for
    // its own new sibling: written by idx_pin_buffer (index_insert.cpp) and
    // rm_start, read by the victim choice in node_pool.cpp.
    NodeBuffer* pinned_buffer;

    // Scratch buffers, each written and read by one operation at a time:
    // transfer_buffer by dat_read_header/idx_read_header (the header block) and
    // dat_new_record (a released record's head); found_key by idx_search, read
    // by idx_find_ge; work_key by idx_add_key and idx_delete_key, the key with
    // its record number; separator by a split in idx_insert_entry, read as it
    // climbs to the parent.
    uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
    uint8_t found_key[KEY_BUFFER_SIZE];
    uint8_t work_key[KEY_BUFFER_SIZE];
    uint8_t separator[KEY_BUFFER_SIZE];
    // Node 0 as idx_write_header writes it: the 19 header bytes, then zeros up
    // to the node size (at most 32767 bytes). Filled afresh by each write.
    uint8_t header_block[0x8000];
    // A data file's header area as dat_write_header writes it (record_length × H
    // bytes, below 128 + record_length), or a released record as
    // dat_free_record writes it: filled afresh by each write (data_file.cpp).
    uint8_t data_block[DATA_HEADER_AREA_MAX];

    // Record layer tables: written by isam_open_set, read by the record
    // operations (record_ops.cpp) and isam_close_set.
    int16_t set_data_files;  // data files of the open set
    int16_t share_mode;      // the parameter file's, passed to every open and close
    int16_t index_lists[MAX_DATA_FILES][MAX_KEYS_PER_FILE];  // a data file's keys, -1 ends
    // Each data file's name as the parameter file gives it, for messages.
    char data_file_names[MAX_DATA_FILES][MAX_PATH_LENGTH + 1];
    KeyLayout key_layouts[MAX_INDEX_FILES];                  // how each key is cut out
    // Each data file's current record: written when a record operation reads
    // (finds) or adds a record, read by isam_next, isam_previous, isam_rewrite,
    // isam_delete and isam_lock_current.
    CurrentRecord current[MAX_DATA_FILES];
    // Record-lock table: emptied by isam_open_set and isam_set_locking, filled
    // by isam_lock_record while locking_on (written by isam_set_locking).
    RecordLockEntry locks[RECORD_LOCK_ENTRIES];
    int16_t locking_on;
    // The set lock was taken by isam_open_set, so isam_close_set gives it up; a
    // lock its caller took first spans more than the open and stays.
    bool set_lock_taken_by_open;
    // A record's new and old key for the one key being updated: written and
    // read by isam_add, isam_rewrite, isam_delete and the walks of record_ops.cpp.
    uint8_t new_key[MAX_KEY_LENGTH + 2];
    uint8_t old_key[MAX_KEY_LENGTH + 2];

    // The branch nodes an insertion passed on its way down, from element 1 at
    // the root; element 0 stays 0 and marks the top. Written by idx_add_key
    // (path_depth reset) and idx_descend, read and popped by idx_insert_entry as
    // splits climb; rm_start clears both.
    int32_t path_depth;
    // Counts the starts and stops of the engine: written by rm_start and rm_stop,
    // read by the record layer's load (set_load.cpp), which is over once the
    // engine it began under has stopped or started again.
    uint32_t generation;
    // The record layer's load (set_load.cpp): on from isam_start_load, which
    // writes the generation it began under, to isam_end_load. Its key lists grow
    // with the set and stay in set_load.cpp, outside the fixed state.
    bool loading;
    uint32_t load_generation;
    uint16_t descent_path[DESCENT_PATH_SIZE];

    // The lower layers (layer_state.h). Each is written and read by its own file
    // only. The seam and the handle names are the process's, not one start's:
    // rm_start and rm_stop leave them, as they leave the descriptors; the
    // write-behind and the read-ahead are dropped by both (forget_load); the
    // load's key lists by isam_start_load and isam_end_load. These grow with the
    // set: they are the one memory allocated after rm_start.
    BlockSeam seam;  // block_seam.cpp; its event log and sync count: block_io.cpp
    int32_t allocated_blocks;  // blk_alloc's blocks not yet freed (block_io.cpp)
    HandleEntry handles[HANDLE_ENTRIES];       // block_io.cpp
    std::vector<Gathering> gatherings;         // write_behind.cpp, a few data files
    std::vector<std::unique_ptr<ReadAhead>> read_aheads;  // read_ahead.cpp, a few files
    std::vector<CollectedKeys> load_keys;      // set_load.cpp, one per index

    // Scratch of the bulk build (index_bulk.cpp): nodes assembled for one run
    // write, and the run read back to compare with it. A node is at most 32767
    // bytes, a run at most BLK_RUN_WRITE_MAX.
    uint8_t bulk_run[BLK_RUN_WRITE_MAX];
    uint8_t bulk_compare[BLK_RUN_WRITE_MAX];
    // Scratch of idx_sort_entries (key_sort.cpp): the radix counts of the eight
    // prefix bytes, the keys' sort images when they are not their own, and the
    // entries being sorted with the radix passes' spare array, kept from sort to
    // sort so that their pages are not faulted in again for every index.
    std::size_t sort_counts[8][256];
    std::vector<uint8_t> sort_images;
    std::vector<SortEntry> sort_order;
    std::vector<SortEntry> sort_spare;
    std::vector<uint64_t> sort_packed;  // up to 65536 entries, each packed into one number
    std::vector<uint64_t> sort_packed_spare;
    std::vector<uint32_t> sort_came;  // the entries as they came, by place
};

// The one instance (engine.cpp). It stays a global: a fatal stop, which ends
// the process from deep inside any operation, and the test seam's exit-time dump
// reach it without a handle passed down, and the public operations take no
// state argument.
extern EngineState rm;

// Puts the engine state back as it was when the process started, except the
// fatal hook and what the test seam read from the environment; for in-process
// harnesses (the fuzz targets) between inputs, after rm_stop. Open descriptors
// are the caller's to close.
void rm_clear_state();

// ---------------------------------------------------------------------------
// Failures (engine.cpp, block_io.cpp).
// ---------------------------------------------------------------------------
// Stores the failure as the lower layer's: io_status := its code. Returns the code.
int16_t rm_fail(const Failure& failure);
// A failure of the index of key `file`, named as the file was opened when it is
// open (rm_data_failure, its counterpart for a data file, is in record_manager.h).
Failure rm_index_failure(int16_t code, int16_t file);
// A failed open or create of `path` as data file or index `file`: the facts the
// platform layer kept of it (errno or other reason, the name found on disk).
Failure rm_open_failure(int16_t code, FailureFile kind, int16_t file, const char* path);

// What the block layer knows of an open handle: the name it was opened by, as
// found on disk, and which file of the set it is once an open or header read of
// the data or index layer has said so. False for a handle it does not know.
struct HandleFile {
    const char* named;
    const char* found;
    FailureFile kind;
    int16_t number;
};
bool blk_handle_file(int16_t handle, HandleFile* file);
// The data or index layer says which file of the set an open handle is.
void blk_note_file(int16_t handle, FailureFile kind, int16_t number);

// ---------------------------------------------------------------------------
// Node-level operations of the index layer: the node pool and the slots of a
// node (node_pool.cpp), the update flag (index_file.cpp).
// ---------------------------------------------------------------------------
NodeBuffer* idx_node_get(uint16_t node_no, IndexFileControl* control);
NodeBuffer* idx_new_node(IndexFileControl* control, uint16_t* node_no);
void idx_node_set_count(NodeBuffer* buffer, int16_t n);
// Copies the entries of slots first + offset .. last + offset of source to slots
// first .. last of destination (nothing when last < first), lowest byte first when
// forward is not 0, else highest first, so that a move within one node may
// overlap itself: forward for a move to lower slots, backward for one to higher.
// Fatal 217 for two nodes of different files.
void idx_move_entries(NodeBuffer* source, NodeBuffer* destination, int forward, int16_t first,
                      int16_t last, int16_t offset);
enum class CopyOrder { backward, forward };
inline void idx_move_entries(NodeBuffer* source, NodeBuffer* destination, CopyOrder order,
                             int16_t first, int16_t last, int16_t offset) {
    idx_move_entries(source, destination, order == CopyOrder::forward ? 1 : 0, first, last, offset);
}
uint8_t* idx_slot_address(NodeBuffer* buffer, int16_t i);
uint16_t idx_slot_child(NodeBuffer* buffer, int16_t i);
uint16_t idx_slot_record(NodeBuffer* buffer, int16_t i);
void idx_slot_set_pointer(NodeBuffer* buffer, int16_t i, uint16_t value);
// Makes the buffer a leaf (leaf_flag 1) or a branch node, with that kind's
// capacity; only the leaves of an index with duplicates are packed.
void idx_set_node_kind(NodeBuffer* buffer, uint8_t leaf_flag, const IndexFileControl* control);
enum class NodeKind : uint8_t { branch = 0, leaf = 1 };  // the node's leaf_flag
inline void idx_set_node_kind(NodeBuffer* buffer, NodeKind kind, const IndexFileControl* control) {
    idx_set_node_kind(buffer, uint8_t(kind), control);
}
int16_t idx_set_update_flag(IndexFileControl* control);
// Frees every buffer of the file, dirty or not: what they hold is no longer its nodes.
void idx_drop_buffers(int16_t file);
// At the close of index `file`: writes back every dirty buffer of the file (fatal
// 206 when its header is clean), then frees all its buffers. A write-back that
// fails frees them all the same and returns its 35 or 37.
int16_t idx_write_back_file(int16_t file, const IndexFileControl* control);
// The number of a control that is an entry of the engine's index table, else -1
// (index_file.cpp).
int16_t idx_table_number(const IndexFileControl* control);
// Stores a failure of the index file of that control, named as it was opened,
// as the lower layer's (rm_fail); returns the code (index_file.cpp).
int16_t idx_fail(int16_t code, const IndexFileControl* control, const std::string& detail);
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

// How idx_search_node reads a node.
enum class NodeSearchMode {
    exact,     // a leaf, for the key itself: a larger slot key ends the search
    at_least,  // a leaf, for the first key at least the key: when the leaf has
               // none (or no entries), the search goes on to its right neighbour
    locate,    // any node, for the slot whose key is at least the key: the
               // descent, the moves right and the place of an insertion
};

enum class NodeSearchOutcome {
    slot,    // slot holds the key (compare 0) or, except when exact, the first key above it
    beyond,  // the key lies in a node further right; slot is 0
    none,    // no slot holds the key; slot is where it would be inserted
             // (0 in a node without entries, entry_count + 1 past the last key)
};

struct NodeSearchResult {
    NodeSearchOutcome outcome;
    int16_t slot;
    int16_t compare;  // the key against the last slot key compared, as idx_compare_keys
                      // gives it; 1 when beyond, -1 in a node without entries
};

// Searches one node for key. The key lies beyond the node when it is above the
// node's high key (a leaf's high-key slot, a branch node's last entry). Otherwise
// the entries are bisected down to at most three candidates, which are then
// scanned from the lowest; equal keys are found wherever the bisection meets
// them. Reads the node only; changes nothing but the pool's use stamps. Fatal
// 207 if the range to scan comes out empty.
NodeSearchResult idx_search_node(NodeBuffer* buffer, const uint8_t* key, NodeSearchMode mode);

// The leaf entry an index search reached.
struct SearchHit {
    uint16_t record;  // its record number; 0 = no entry (io_status tells a failure)
    uint16_t leaf;    // the leaf and slot, the position a find starts a walk from
    int16_t slot;
};
// Descends to the key's leaf and moves right along the leaves while the key lies
// beyond them; mode exact or at_least. A hit's key is copied into rm.found_key.
SearchHit idx_search(IndexFileControl* control, const uint8_t* key, NodeSearchMode mode);
// The part of idx_search after the descent: the search of the leaf it reached
// (nullptr: the descent failed) and the moves right from it.
SearchHit idx_search_from_leaf(IndexFileControl* control, NodeBuffer* buffer, const uint8_t* key,
                               NodeSearchMode mode);
// The same from the leaf's search result `where`: the moves right and the hit.
SearchHit idx_search_from(IndexFileControl* control, NodeBuffer* buffer, const uint8_t* key,
                          NodeSearchMode mode, NodeSearchResult where);
// From buffer (null: a read failed) along the right links while the key lies
// beyond the node, locking the next node before unlocking the one left. The
// node whose range holds the key, its search result in *where; null with the
// read's status, or with LINK_ERR on a damaged link.
NodeBuffer* idx_move_right(const uint8_t* key, IndexFileControl* control, NodeBuffer* buffer,
                           NodeSearchResult* where);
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
// Places (key, pointer) at slot of node, as the node search gave it, and splits
// upwards along rm.descent_path while a node overflows.
int16_t idx_insert_entry(NodeBuffer* node, IndexFileControl* control, const uint8_t* key,
                         uint16_t pointer, int16_t slot, int16_t split_mode);
int16_t idx_new_root(IndexFileControl* control, uint16_t left_pointer, uint16_t right_node,
                     const uint8_t* key);
int16_t idx_delete_entry(IndexFileControl* control, const uint8_t* key, uint16_t record_no);

// The write-behind and the read-ahead forget every handle's run and chunks
// without writing them (the engine starting or stopping).
void blk_drop_gatherings();
void blk_drop_read_aheads();

// Load internals (set_load.cpp), called by isam_close_set: builds an index from
// the keys a load collected for it (0 when it has none), and ends the load.
int16_t isam_build_loaded_index(int16_t key);
void isam_end_load();

// Record layer internals (record_ops.cpp): the length of a data file's index list.
int16_t isam_index_count(int16_t file);
// Carries the lower layer's failure (io_status) up unchanged as the record
// layer's, naming the data file or key it concerns; returns its status.
int16_t isam_lower_failure(int16_t file);
// The first step of an add, before any key: a new record of the data file holding
// `record`, locked when locking is on. Returns its number, or 0 with isam_status
// and isam_status_file set and the record released again.
uint16_t isam_store_new_record(int16_t file, const void* record);
