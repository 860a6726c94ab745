// The record manager's public interface: status codes, the in-memory records of
// open data and index files, key layouts, and the rm_/blk_/dat_/idx_/isam_
// operations that the programs call. Every operation reports through status codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record_manager/failure.h"
#include "record_manager/format.h"

// ---------------------------------------------------------------------------
// Status registry. Lower-layer codes go to io_status, record-layer codes to
// isam_status; MENDALL's own pair uses 120 and 121.
// ---------------------------------------------------------------------------
constexpr int16_t DUPKEY_ERR = 2;
constexpr int16_t KEYREC_ERR = 3;
constexpr int16_t NOKEY_ERR = 4;
constexpr int16_t DUPDEL_ERR = 5;
constexpr int16_t MEM_ERR = 10;
constexpr int16_t PARM_ERR = 11;
constexpr int16_t IOPEN_ERR = 12;
constexpr int16_t DOPEN_ERR = 13;
constexpr int16_t IFLAG_ERR = 14;
constexpr int16_t DFLAG_ERR = 15;
constexpr int16_t ICREAT_ERR = 16;
constexpr int16_t DCREAT_ERR = 17;
constexpr int16_t KMIN_ERR = 20;
constexpr int16_t RLEN_ERR = 21;
constexpr int16_t INUM_ERR = 22;
constexpr int16_t DNUM_ERR = 23;
constexpr int16_t ICLOSE_ERR = 24;
constexpr int16_t DCLOSE_ERR = 25;
constexpr int16_t INOPEN_ERR = 26;
constexpr int16_t DNOPEN_ERR = 27;
constexpr int16_t KRECZ_ERR = 28;
constexpr int16_t RECZ_ERR = 29;
constexpr int16_t RECHI_ERR = 30;
constexpr int16_t NDEL_ERR = 31;
constexpr int16_t FREED_ERR = 32;
constexpr int16_t NBUF_ERR = 33;
constexpr int16_t LINK_ERR = 34;
constexpr int16_t SEEK_ERR = 35;
constexpr int16_t READ_ERR = 36;
constexpr int16_t WRITE_ERR = 37;
constexpr int16_t NSIZE_ERR = 40;
constexpr int16_t IFULL_ERR = 41;
constexpr int16_t ISIG_ERR = 43;
constexpr int16_t DSIG_ERR = 44;
constexpr int16_t KLEN_ERR = 45;
constexpr int16_t IOPENED_ERR = 46;
constexpr int16_t DOPENED_ERR = 47;
constexpr int16_t NOCUR_ERR = 100;
constexpr int16_t NOREC_ERR = 101;
constexpr int16_t PFOPEN_ERR = 102;
constexpr int16_t PFHEAD_ERR = 103;
constexpr int16_t PFDATA_ERR = 104;
constexpr int16_t PFINDEX_ERR = 105;
constexpr int16_t PFDLINE_ERR = 106;
constexpr int16_t PFKEYS_ERR = 107;
constexpr int16_t PFINUM_ERR = 108;
constexpr int16_t PFSEGS_ERR = 109;
constexpr int16_t PFSEG_ERR = 110;
constexpr int16_t PFILINE_ERR = 111;
constexpr int16_t LOCKHELD_ERR = 112;
constexpr int16_t LOCKFULL_ERR = 113;  // 113 is also FATAL_KEY_TYPE, in the fatal registry
constexpr int16_t DELREC_ERR = 114;
constexpr int16_t KSUM_ERR = 115;
constexpr int16_t MODE_ERR = 116;
constexpr int16_t PFNAME_ERR = 117;  // the parameter file names one file twice
constexpr int16_t PFRECLEN_ERR = 120;
constexpr int16_t BATCHMEM_ERR = 121;

// Fatal errors: a broken internal invariant. rm_fatal prints "\nFatal error #%d."
// on standard output and exits with code 2, which tells the fatal stop from the
// ordinary failures (1) and from success (0).
// Fatal codes are a registry of their own: 113 is also the status LOCKFULL_ERR,
// but a status goes to io_status or isam_status and a fatal code only to the
// fatal message, so the two never meet.
constexpr int16_t FATAL_KEY_TYPE = 113;
constexpr int16_t FATAL_DIRTY_CLEAN_HEADER = 206;
constexpr int16_t FATAL_EMPTY_SEARCH_RANGE = 207;
constexpr int16_t FATAL_PACKED_CHILD = 209;
constexpr int16_t FATAL_PREV_NEGATIVE_COUNT = 211;
constexpr int16_t FATAL_FIRST_NODE_ZERO = 212;
constexpr int16_t FATAL_LAST_NODE_ZERO = 213;
constexpr int16_t FATAL_SEARCH_NO_SLOT = 214;
constexpr int16_t FATAL_SEARCH_NODE_ZERO = 215;
constexpr int16_t FATAL_NEGATIVE_COUNT = 216;
constexpr int16_t FATAL_MOVE_ACROSS_FILES = 217;
constexpr int16_t FATAL_ADD_NO_SLOT = 218;
constexpr int16_t FATAL_ADD_NODE_ZERO = 219;
constexpr int16_t FATAL_DELETE_NO_SLOT = 220;
constexpr int16_t FATAL_DELETE_NODE_ZERO = 221;
constexpr int16_t FATAL_RECORDS_EXHAUSTED = 222;
// 223, MENDALL's data rebuild running out of record numbers, is never raised:
// the rebuild ends the file at record 65535 and repairs what it holds.

// ---------------------------------------------------------------------------
// Engine constants.
// ---------------------------------------------------------------------------
constexpr int16_t KEY_BUFFER_SIZE =
    MAX_KEY_LENGTH + RECORD_NUMBER_BYTES;  // a key and a record number
constexpr int16_t TRANSFER_BUFFER_SIZE = HEADER_BLOCK_SIZE;
constexpr uint8_t OPEN_FLAG_OPEN = 'y';
constexpr uint8_t OPEN_FLAG_CLOSED = 'n';

// Split modes of idx_add_key.
constexpr int16_t SPLIT_MIDDLE = 0;
constexpr int16_t SPLIT_ASCENDING = 1;   // keep six sevenths in the left node
constexpr int16_t SPLIT_DESCENDING = 2;  // keep one seventh plus one

// File-set open modes.
constexpr int16_t OPEN_CREATE = 1;
constexpr int16_t OPEN_EXISTING = 2;

// Parameter-file limits.
constexpr int16_t MAX_DATA_FILES = 10;
constexpr int16_t MAX_INDEX_FILES = 20;
constexpr int16_t MAX_KEYS_PER_FILE = 10;
constexpr int16_t MAX_SEGMENTS = 3;
constexpr int16_t MAX_PATH_LENGTH = 63;
constexpr int16_t RECORD_LOCK_ENTRIES = 32;

// ---------------------------------------------------------------------------
// In-memory records. The leading fields mirror the on-disk headers; the header
// codecs in data_file.cpp and index_file.cpp read and write them field by field.
// ---------------------------------------------------------------------------
struct DataFileControl {
    uint16_t signature;
    int16_t record_length;
    uint16_t free_head;
    uint16_t active_records;
    uint16_t last_record;
    uint8_t update_flag;
    int16_t file_number;
    int16_t handle;
    uint8_t open_flag;
};

struct IndexFileControl {
    uint16_t signature;
    int16_t leaf_capacity;
    int16_t branch_capacity;
    int16_t key_length;
    int16_t node_size;
    uint16_t root_node;
    uint16_t last_node;
    int16_t key_count;
    uint8_t update_flag;
    uint8_t key_type;
    uint8_t duplicates;
    uint16_t current_node;
    int16_t current_slot;
    uint8_t open_flag;
    int16_t handle;
    int16_t file_number;
    // Leaf moves of consecutive idx_next (positive) or idx_prev (negative)
    // calls since the position was last set; bounds a walk around a cycle.
    int32_t walk_moves;
};

// How a key is cut out of a record: up to three segments (an offset below 0
// ends the list), with the duplicates and null-key settings of its index.
struct KeyLayout {
    int16_t segment_offset[MAX_SEGMENTS];
    int16_t segment_length[MAX_SEGMENTS];
    int16_t duplicates;     // 1 = the record number is appended to the key
    int16_t suppress_null;  // 1 = a key made only of null_byte is not indexed
    uint8_t null_byte;
};

struct NodeBuffer;

// ---------------------------------------------------------------------------
// Engine state (engine.cpp).
// ---------------------------------------------------------------------------
int16_t rm_start(int16_t buffers, int16_t index_files, int16_t node_units, int16_t data_files);
int16_t rm_stop();
int16_t rm_set_status(int16_t status, int16_t file);
int16_t rm_set_io_status(int16_t code);
[[noreturn]] void rm_fatal(int16_t code);
// A hook that rm_fatal calls with the code after printing its message and before
// the process ends; nullptr (the default) sets none. When the hook returns, the
// process ends as without one (exit code 2): a program uses it to put its own work
// back in order first. The engine's invariant is broken by then, so the hook may
// read the status variables but starts no operation of the record manager. A hook
// may also leave by throwing or by a long jump (in-process fuzzing and tests); the
// engine's state is then left as the failure found it, for the caller to reset.
using FatalHook = void (*)(int16_t code);
void rm_set_fatal_hook(FatalHook hook);

// The three status variables.
int16_t io_status();
int16_t isam_status();
int16_t isam_status_file();

// The failures behind the status variables (failure.h): what failed, in which
// file as it was named and found, with errno and a detail, made where it
// happened. rm_io_failure() stands for io_status (a failure with code 0 when
// io_status is 0); rm_isam_failure() for isam_status and isam_status_file.
// Reading them changes nothing.
const Failure& rm_io_failure();
const Failure& rm_isam_failure();
// Stores a failure as the record layer's: isam_status := its code,
// isam_status_file := its number. Returns the code.
int16_t rm_set_failure(const Failure& failure);
// The failure for a status that a caller got from a record-manager call and
// reports with a file number, as rm_set_status does: the lower layer's failure
// when the status is io_status's, with its facts; else one made from the status
// and the number, the file named when it is open (and, for a failed open, the
// facts the platform layer kept of it). For callers that keep a status pair of
// their own, as MENDALL does.
Failure rm_failure_for(int16_t status, int16_t file);

// Capacities of the started engine (0 before rm_start).
int16_t rm_buffer_count();
int16_t rm_index_file_count();
int16_t rm_node_units();
int16_t rm_data_file_count();

// ---------------------------------------------------------------------------
// Block I/O (block_io.cpp). Paths are DOS paths: '\' and '/' both separate.
// ---------------------------------------------------------------------------
int16_t blk_transfer(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                     void* buffer, uint16_t count);
// Moves `blocks` whole blocks from block_no on in one transfer (one positioned
// system call, one count of the seam): the large sequential reads and writes of
// the rebuilds and the bulk index build. Unlike blk_transfer, a read succeeds only
// when every byte came, so callers ask only for blocks the file's length says it
// holds. A write moves at most BLK_RUN_WRITE_MAX bytes (more is refused with 37).
// Positioning failure 35, short read 36, short write 37 (what was written before
// the cut is on the file).
constexpr uint32_t BLK_RUN_WRITE_MAX = 65535;
int16_t blk_transfer_run(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                         void* buffer, uint32_t blocks);
int16_t blk_open(const char* path);
int16_t blk_create(const char* path);
int16_t blk_close(int16_t handle, int16_t mode);
// Makes what was written to the file durable (fdatasync); 37 on failure.
int16_t blk_sync(int16_t handle);
// The file's length in bytes, or -1 when the system cannot tell it.
int32_t blk_length(int16_t handle);
// Write-behind for a file being loaded from scratch: from now until its close,
// writes to the handle that continue one another are gathered in memory and go
// out as one large write, before every sync, every read of the gathered bytes,
// every length query and the close, or when a write does not continue the run.
// A failure to write the run out is reported (37) by the call that caused it.
// A sync of the handle only writes the run out: a load is made durable once,
// by its owner, when it is complete (UPLEVEL syncs every file of the new set
// before it deletes the first original).
int16_t blk_write_behind(int16_t handle);
// Writes the handle's gathered run out now; 0 or 37.
int16_t blk_flush(int16_t handle);
// Read-ahead (read_ahead.cpp) for a file that is walked more than written, until
// its close: up to 8 chunks of 128 KB of it (up to its present length) are held,
// each read when a block in it is wanted and not held, and reads inside them are
// served from them; every write to the handle updates them once it reached the
// file. A walk that reads few blocks per chunk goes back to block reads. A read
// counts as a transfer (for the counters and the test seam) as it would without
// read-ahead; only the system calls are fewer. Not for a handle under
// write-behind. 0, or 36 when the file's length cannot be told.
int16_t blk_read_ahead(int16_t handle);
void* blk_alloc(uint16_t count, uint16_t size);
void blk_free(void* block);

int16_t blk_lock_record(uint16_t record_no, DataFileControl* control);
void blk_unlock_record(uint16_t record_no, DataFileControl* control);
void blk_lock_node(uint16_t node_no, IndexFileControl* control);
void blk_unlock_node(uint16_t node_no, IndexFileControl* control);
int16_t blk_start_hook();
int16_t blk_stop_hook();

// ---------------------------------------------------------------------------
// Data files (data_file.cpp).
// ---------------------------------------------------------------------------
int16_t dat_create(int16_t file, const char* path, int16_t record_length);
int16_t dat_open(int16_t file, const char* path, int16_t mode);
int16_t dat_close(int16_t file, int16_t mode);
uint16_t dat_new_record(int16_t file);
int16_t dat_free_record(int16_t file, uint16_t record_no);
int16_t dat_read(int16_t file, uint16_t record_no, void* buffer);
int16_t dat_write(int16_t file, uint16_t record_no, const void* buffer);
DataFileControl* dat_control(int16_t file);
int16_t dat_read_header(DataFileControl* control);
int16_t dat_write_header(DataFileControl* control);
// The header area as dat_write_header writes it (the 11 header bytes of the
// control record, then zeros), into bytes; returns its size, at most
// DATA_HEADER_AREA_MAX bytes.
constexpr std::size_t DATA_HEADER_AREA_MAX = 32767 + HEADER_BLOCK_SIZE;
uint16_t dat_encode_header_area(const DataFileControl* control, uint8_t* bytes);
int16_t dat_set_update_flag(DataFileControl* control);
int16_t dat_check_record(const DataFileControl* control, uint16_t record_no);

// ---------------------------------------------------------------------------
// Index files (index_file.cpp, index_search.cpp, index_insert.cpp,
// index_delete.cpp). Node-level operations are in engine.h.
// ---------------------------------------------------------------------------
int16_t idx_create(int16_t file, const char* path, int16_t key_length, int16_t key_type,
                   int16_t duplicates);
int16_t idx_open(int16_t file, const char* path, int16_t mode);
int16_t idx_close(int16_t file, int16_t mode);
// The control of an open index; null with INUM_ERR or INOPEN_ERR.
IndexFileControl* idx_control(int16_t file);
int16_t idx_key_count(int16_t file);
int16_t idx_compare_keys(const uint8_t* key_a, const uint8_t* key_b,
                         const IndexFileControl* control);
int16_t idx_read_header(IndexFileControl* control);
int16_t idx_write_header(IndexFileControl* control);

uint16_t idx_find_equal(int16_t file, const uint8_t* key);
uint16_t idx_find_ge(int16_t file, const uint8_t* key, uint8_t* keyout);
uint16_t idx_find_gt(int16_t file, const uint8_t* key, uint8_t* keyout);
uint16_t idx_find_lt(int16_t file, const uint8_t* key, uint8_t* keyout);
uint16_t idx_first(int16_t file, uint8_t* keyout);
uint16_t idx_last(int16_t file, uint8_t* keyout);
uint16_t idx_next(int16_t file, uint8_t* keyout);
uint16_t idx_prev(int16_t file, uint8_t* keyout);

int16_t idx_add_key(int16_t file, const uint8_t* key, uint16_t record_no, int16_t split_mode);
int16_t idx_delete_key(int16_t file, const uint8_t* key, uint16_t record_no);
uint16_t idx_delete_unique_key(int16_t file, const uint8_t* key);

// Sorting keys for a bulk build (key_sort.cpp): puts the entry numbers in
// *entries in ascending order of their keys as idx_compare_keys orders them (key
// e lies at keys + e * key_length, as the index stores it); equal keys keep the
// order they came in, and entries already in order are left as they are.
void idx_sort_entries(const IndexFileControl* control, const uint8_t* keys,
                      std::vector<uint32_t>* entries);

// Index bulk build (index_bulk.cpp): gives an open index a new tree made at once
// from `count` keys, for the programs that build an index from scratch. The keys
// lie one after another, as the index stores them (with duplicates each ends in
// its record number, high byte first), in strictly ascending order of the key
// type; records[i] is key i's record number. Whatever tree the index had is
// dropped (its nodes beyond the new last_node stay in the file, unreferenced).
// The update flag is set on disk first, as before any change, and made durable
// before the first node is written (a flag the caller set already is synced
// then). Leaves are filled left to right, every node but the rightmost of its
// level as full as a split in mode 1 leaves it (six sevenths); the levels are
// numbered from the leaves up, the root last, and each node is written once, in
// runs of whole nodes. While the file already holds exactly the bytes of the new
// tree (built before from the same keys), runs are read and compared instead of
// written; *nodes_written (when given) counts the nodes written. On success
// root_node, last_node and key_count describe the new tree, and idx_close writes
// the header. Returns 0 or a status: 22, 26; 20 (capacities that do not fit the
// node); 28 (a record number 0), 3 (a key whose tail is not its record number),
// 2 (a key not above the one before it); 41 (more nodes than node numbers); these
// leave the index as it was. 35, 37 (the flag or a node not written) leave it
// half built and flagged on disk, to be rebuilt: closing it then would write a
// clean header over it. The pool's buffers and idx_add_key are not used.
// With BulkKeyOrder::sorted_distinct the caller vouches that the keys are in the
// order idx_sort_entries gave them and that no two are equal: their order is not
// compared again (status 2 is then not given).
enum class BulkKeyOrder { to_check, sorted_distinct };
int16_t idx_bulk_build(int16_t file, const uint8_t* keys, const uint16_t* records,
                       uint32_t count, uint32_t* nodes_written = nullptr,
                       BulkKeyOrder order = BulkKeyOrder::to_check);

// ---------------------------------------------------------------------------
// Parameter file and file set (parameter_file.cpp).
// ---------------------------------------------------------------------------
int16_t isam_open_set(const char* path, int16_t mode);
int16_t isam_close_set();
// The names of every data and index file the parameter file lists, in its order,
// without opening any of them or starting the engine: 0, or the reading status
// isam_open_set would give for the groups (102 to 111, 115). For callers that act on a
// whole set's files, as UPLEVEL does when it makes a new set durable.
int16_t isam_set_file_names(const char* path, std::vector<std::string>* names);
// The same with each file's kind and number (data file number or key number), so
// that a status and its file number can be given a name. On a failure the files
// read before it are kept.
struct SetFile {
    bool index;
    int16_t number;
    std::string name;
};
int16_t isam_set_files(const char* path, std::vector<SetFile>* files);

// The locks of the set (platform/set_lock.h), taken before anything of it is read
// for use or written: the parameter file is opened and locked, read once silently
// for the names of its data and index files (as far as it can be read), and every
// one of them that exists is locked, compared by identity, so that a file that
// two parameter files name is one lock; then the name of the parameter file must
// still find the file that was locked (one replaced by rename meanwhile is locked
// and read again). Exclusive for a program that changes the set, shared for a
// read-only tool; held to the end of the run. Names are taken from `base` ("" the
// current directory). 0 when every lock is held, else PFOPEN_ERR with the facts
// (the parameter file that cannot be opened, or the file another program holds)
// in platform::last_open_failure(); a run that held no lock before holds none
// after a refusal.
int16_t isam_lock_set(const char* path, bool exclusive, const char* base = "");
// isam_lock_set for a read-only tool: shared, and false only when another program
// holds a file of the set. A parameter file that cannot be opened at all is left
// to the tool's own reading of the set to report as it stands.
bool isam_lock_set_for_reading(const char* path, const char* base = "");

// ---------------------------------------------------------------------------
// Record operations (record_ops.cpp). Records are passed as byte buffers of
// the data file's record length; the current record is kept by reference.
// ---------------------------------------------------------------------------
int16_t isam_add(int16_t file, const void* record);
int16_t isam_rewrite(int16_t file, const void* record);
int16_t isam_delete(int16_t file);
int16_t isam_find_equal(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_find_at_least(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_find_greater(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_find_less(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_first(int16_t key, void* buffer);
int16_t isam_last(int16_t key, void* buffer);
int16_t isam_next(int16_t key, void* buffer);
int16_t isam_previous(int16_t key, void* buffer);
int16_t isam_set_locking(int16_t mode);

// Loading a set just created (set_load.cpp), as UPLEVEL does: after
// isam_start_load, the writes of every file of the set go through the
// write-behind (blk_write_behind), and
// isam_load_add stores a record as isam_add does, with the same statuses, but
// keeps its keys in memory; a key that an index without duplicates already
// holds is refused with 2 at once and the record is released again, as isam_add
// does. isam_close_set then builds each index from its keys in ascending order
// before closing it (a failure there is reported as that index's close
// failure). Nothing of the load is durable before isam_close_set: a load cut
// short is made again from its sources.
int16_t isam_start_load();
int16_t isam_load_add(int16_t file, const void* record);

// Internal operations of the record layer, named so that tests and MENDALL can use them.
int16_t isam_build_key(int16_t key, const uint8_t* record, uint8_t* out, uint16_t recno);
// The same from a layout of the caller's own (MENDALL's, read from the parameter
// file): the number of segment bytes, or 0 for a suppressed null key.
int16_t isam_layout_key(const KeyLayout& layout, const uint8_t* record, uint8_t* out,
                        uint16_t recno);
int16_t isam_data_file_of_key(int16_t key);
int16_t isam_read_record(int16_t file, uint16_t recno, void* buffer);
int16_t isam_fetch(int16_t key, uint16_t recno, void* buffer);
int16_t isam_lock_record(uint16_t recno, int16_t file);
uint16_t isam_lock_current(int16_t file);
void isam_undo(int16_t mode, int16_t file, int16_t count, const uint8_t* record, uint16_t recno);

// Tables filled by isam_open_set (read-only views for callers and tests).
const KeyLayout* isam_key_layout(int16_t key);
const int16_t* isam_index_list(int16_t file);  // MAX_KEYS_PER_FILE entries, -1 ends
// The name the parameter file gives data file `file` of the open set ("" for none).
const char* isam_data_file_name(int16_t file);
uint16_t isam_current_record(int16_t file);
