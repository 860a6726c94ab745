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
// isam_status. 120 and 121 are MENDALL's own (a record length it cannot take, its
// batch area not allocated): registered here so that no other status takes them,
// set and explained by MENDALL alone.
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
// The operations. Each says what it returns, which statuses it gives, what a
// failure leaves behind and, in the record layer, what becomes the current
// record. Unless it says otherwise:
// - a blk_, dat_ or idx_ operation returns 0 or the status it also puts in
//   io_status; the dat_ and idx_ operations that take a file number clear
//   io_status first, and a status of a lower layer (35, 36, 37 from a
//   transfer) passes through unchanged;
// - an isam_ operation returns 0 or the status it also puts in isam_status,
//   with the data file number or key number it concerns in isam_status_file;
//   a lower layer's status is passed up as it is;
// - a file number outside the started engine's tables gives 23 (data) or 22
//   (index), a file that is not open 27 or 26;
// - nothing here allocates after rm_start except the load, the write-behind
//   and the read-ahead, whose sizes grow with the set, and nothing prints but
//   rm_fatal and isam_close_set's close failures.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Engine state (engine.cpp).
// ---------------------------------------------------------------------------
// Starts the engine with room for `buffers` node buffers of `node_units` × 128
// bytes, `index_files` index and `data_files` data file controls, every one
// closed, and drops what a load or a read-ahead of an earlier start left. Clears
// io_status; 11 when a count is outside the parameter file's limits, 10 when a
// table would not fit one 16-bit allocation or memory is short: the capacities
// are then 0. A start without rm_stop after the last one frees that start's
// tables first, as rm_stop would: pointers into them (controls) are then gone,
// and files still open in them stay open.
int16_t rm_start(int16_t buffers, int16_t index_files, int16_t node_units, int16_t data_files);
// Frees the tables and drops any load; the buffer, index and data file
// capacities become 0 (rm_node_units keeps its value). Files still open are not
// closed: their descriptors stay open. Returns 0.
int16_t rm_stop();
// Sets isam_status and isam_status_file, and the failure behind them
// (rm_isam_failure: rm_failure_for(status, file), or none for 0); returns status.
int16_t rm_set_status(int16_t status, int16_t file);
// Sets io_status, and the failure behind it to one that carries only the code
// (a failure made where it happened goes in through the engine's rm_fail);
// returns code.
int16_t rm_set_io_status(int16_t code);
// Prints "\nFatal error #%d." with the code on standard output, calls the hook
// (below) and ends the process with exit code 2. Never returns.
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
// rm_fatal for a stop that concerns one file: the data file number (222, no record
// number left) or the key number (an index whose links lead outside it), which
// rm_fatal_file() gives the hook, so that the program can say which file it is.
[[noreturn]] void rm_fatal_in(int16_t code, int16_t file);
// The file number of the fatal stop in progress, or -1 when it names none.
int16_t rm_fatal_file();

// The three status variables, read without changing them.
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
// A failure of data file `file` with the code given, named as the file was opened
// (and found on disk) when it is open, else as the open set names it: for a
// caller's own status about a data file (MENDALL's 120).
Failure rm_data_failure(int16_t code, int16_t file);

// The status rm_start gives for these capacities, without allocating anything:
// 0, PARM_ERR (11) for a pool below MIN_BUFFERS buffers, nodes below
// MIN_NODE_UNITS units or a negative table size, MEM_ERR (10) for tables that do
// not fit the engine's 16-bit allocations. The parameter-file readers judge a
// header's capacities with it.
constexpr int16_t MIN_BUFFERS = 3;
constexpr int16_t MIN_NODE_UNITS = 1;
int16_t rm_capacity_status(int16_t buffers, int16_t index_files, int16_t node_units,
                           int16_t data_files);

// Capacities of the started engine (0 before rm_start).
int16_t rm_buffer_count();
int16_t rm_index_file_count();
int16_t rm_node_units();
int16_t rm_data_file_count();

// ---------------------------------------------------------------------------
// Block I/O (block_io.cpp). Paths are DOS paths: '\' and '/' both separate.
// ---------------------------------------------------------------------------
// Moves `count` bytes (0: block_size) between buffer and the file at byte
// block_no × block_size (a 32-bit product): a read when write is 0, else a
// write. A read succeeds when at least the smaller of count and block_size
// bytes came (what lies past them in the buffer is then undefined), so a read
// of 128 bytes at a record of 3 needs only the record. io_status is not
// cleared; a failure sets 35 (positioning), 36 (a short read) or 37 (a short
// write: the part written is on the file, and the handle's read-ahead ends). On
// a handle under write-behind a write may only be gathered, and a failure to
// write out a run this write or read had to move first is this call's 37. Each
// call is one transfer for the counters and the test seam.
int16_t blk_transfer(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                     void* buffer, uint16_t count);
// The direction of a transfer, for the typed forms of blk_transfer and
// blk_transfer_run beside the ones above, which keep their int argument.
enum class Transfer { read, write };
inline int16_t blk_transfer(Transfer direction, int16_t handle, uint32_t block_no,
                            uint16_t block_size, void* buffer, uint16_t count) {
    return blk_transfer(direction == Transfer::write ? 1 : 0, handle, block_no, block_size, buffer,
                        count);
}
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
inline int16_t blk_transfer_run(Transfer direction, int16_t handle, uint32_t block_no,
                                uint16_t block_size, void* buffer, uint32_t blocks) {
    return blk_transfer_run(direction == Transfer::write ? 1 : 0, handle, block_no, block_size,
                            buffer, blocks);
}
// Opens an existing regular file for reading and writing, found as DOS finds a
// name (one file differing only in case is the file meant; two are ambiguous).
// The handle, or -1 with the facts in platform::last_open_failure(); io_status
// is not touched.
int16_t blk_open(const char* path);
// Creates the file, or empties one that is empty or begins with the engine's
// signature; never follows a symbolic link and never empties another program's
// file. The handle, or -1 with the facts as blk_open.
int16_t blk_create(const char* path);
// Writes out the handle's gathered run, ends its read-ahead and closes it (the
// descriptor is closed in every case); mode is not used. 0, or -1 when the run
// could not be written (37 in io_status) or the close failed.
int16_t blk_close(int16_t handle, int16_t mode);
// Closes every handle blk_open and blk_create gave out that is still open, what
// was gathered for it written first; for a program that renames or removes the
// files after a failure left them open (Windows keeps a removed file's name
// taken until its last handle is closed). The engine's tables are not changed.
void blk_close_every_handle();
// Makes what was written to the file durable (fdatasync); 37 on failure.
// Under write-behind it only writes the gathered run out (37 when that fails).
int16_t blk_sync(int16_t handle);
// The file's length in bytes (after writing out a gathered run), or -1 when the
// run cannot be written or the system cannot tell the length.
int32_t blk_length(int16_t handle);
// Write-behind for a file being loaded from scratch: from now until its close,
// writes to the handle that continue one another are gathered in memory and go
// out as one large write, before every sync, every read of the gathered bytes,
// every length query and the close, or when a write does not continue the run.
// A failure to write the run out is reported (37) by the call that caused it.
// A sync of the handle only writes the run out: a load is made durable once,
// by its owner, when it is complete (UPLEVEL syncs every file of the new set
// before it deletes the first original). 0, or 37 for a handle below 0.
int16_t blk_write_behind(int16_t handle);
// Writes the handle's gathered run out now; 0 or 37 (0 for a handle not gathering).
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
// A zero-filled block of count × size bytes, or null when that exceeds 65535
// bytes or memory is short; no status is set. blk_free takes it back (null too).
void* blk_alloc(uint16_t count, uint16_t size);
void blk_free(void* block);

// Lock hooks: called where an engine shared between processes would lock a
// record or a node, and at the start and stop of the engine. This engine is
// single-user and they do nothing (the int16_t ones return 0); they stay, with
// the record-lock table of the record layer that calls them, because they are
// part of the record manager's interface and its callers' order of calls.
int16_t blk_lock_record(uint16_t record_no, DataFileControl* control);
void blk_unlock_record(uint16_t record_no, DataFileControl* control);
void blk_lock_node(uint16_t node_no, IndexFileControl* control);
void blk_unlock_node(uint16_t node_no, IndexFileControl* control);
int16_t blk_start_hook();
int16_t blk_stop_hook();

// ---------------------------------------------------------------------------
// Data files (data_file.cpp).
// ---------------------------------------------------------------------------
// Creates data file `file` at path with records of record_length bytes and
// writes its header: last_record H − 1, no released record, update flag clear.
// 47 when the entry is open, 21 for a length below 3, 17 when the file cannot be
// created (the entry stays closed); then the header write's 35 or 37, which
// leave the file open with its header not fully written.
int16_t dat_create(int16_t file, const char* path, int16_t record_length);
// Opens data file `file` and reads its header into the control; mode is not
// used. 47 when the entry is open, 13 when the file cannot be opened, the
// header read's 35 or 36, then in this order 44 (signature bits), 15 (update
// flag set: changed and not closed), 21 (record length below 3). Every failure
// closes the file again and leaves the entry closed (its header fields hold what
// was read).
int16_t dat_open(int16_t file, const char* path, int16_t mode);
// Closes data file `file`. A flagged file is synced, given its clean header and
// synced again first. The entry is closed before anything can fail: a 35 or 37
// there leaves the header flagged on disk (or not durable) and the descriptor
// open; 25 when closing the descriptor fails.
int16_t dat_close(int16_t file, int16_t mode);
// Hands out a record number: the head of the free chain, else last_record + 1,
// and flags the header (dat_set_update_flag) before returning it; the record's
// bytes are the caller's to write. 0 on failure, with io_status: 23, 27, the
// released record's read (35, 36), 31 when it does not carry the deleted mark,
// the flag's 35 or 37. active_records is counted first and stays one high after
// a failure; after a failed flag the number is taken (last_record or free_head
// moved) but not returned. Fatal 222 when every record number is in use.
uint16_t dat_new_record(int16_t file);
// Releases a record onto the free chain: 29, 30 (dat_check_record), 32 when it
// is the chain's head already; then the header is flagged and the record written
// whole as released (deleted mark, the old head in bytes 1-2, zeros). free_head
// is the record from the flag on, so a 35 or 37 there leaves the chain's head in
// memory on a record not marked; active_records goes down only on success.
int16_t dat_free_record(int16_t file, uint16_t record_no);
// Reads record record_no (record_length bytes) into buffer, released or not:
// 29, 30, 33 for a null buffer, 35, 36.
int16_t dat_read(int16_t file, uint16_t record_no, void* buffer);
// Writes record record_no from buffer: 29, 30; flags the header (35, 37), then
// 33 for a null buffer, then the write's 35 or 37 (a short write leaves part of
// the record on the file).
int16_t dat_write(int16_t file, uint16_t record_no, const void* buffer);
// The control of an open data file; null with 23 or 27. Clears io_status.
DataFileControl* dat_control(int16_t file);
// The block handle of open data file `file`, -1 when it is not open or outside
// the tables; touches no status.
int16_t dat_handle(int16_t file);
// Reads the first 128 bytes of control->handle into the control's header
// fields, checking nothing; 35 or 36 (a file shorter than 128 bytes), io_status
// not cleared.
int16_t dat_read_header(DataFileControl* control);
// Writes the header area as dat_encode_header_area makes it; 35 or 37. Leaves
// the update flag as the control has it.
int16_t dat_write_header(DataFileControl* control);
// The header area as dat_write_header writes it (the 11 header bytes of the
// control record, then zeros), into bytes; returns its size, at most
// DATA_HEADER_AREA_MAX bytes.
constexpr std::size_t DATA_HEADER_AREA_MAX = 32767 + HEADER_BLOCK_SIZE;
uint16_t dat_encode_header_area(const DataFileControl* control, uint8_t* bytes);
// Marks the file changed: 0 at once when the control is flagged already, else
// sets the flag, writes the header and syncs, so that no change reaches the
// disk under a clean header. A 35 or 37 leaves the control flagged.
int16_t dat_set_update_flag(DataFileControl* control);
// 29 for record 0 and the header area's numbers, 30 above last_record, else 0;
// io_status is set only on a refusal.
int16_t dat_check_record(const DataFileControl* control, uint16_t record_no);

// ---------------------------------------------------------------------------
// Index files (index_file.cpp, index_search.cpp, index_insert.cpp,
// index_delete.cpp). The opens and resets MENDALL repairs with are in repair.h.
// Keys are key_length bytes as the index stores them: with duplicates the last
// two are the record number, high byte first (the operations that take a record
// number write it there themselves).
// ---------------------------------------------------------------------------
// Creates index `file` at path with nodes of U × 128 bytes and writes its
// header (empty tree, update flag clear). 46 when the entry is open; 45 for a key
// length below 1 (below 2 with duplicates), 20 when fewer than 3 branch entries
// fit a node, 45 above 48, in that order; 16 when the file cannot be created
// (the entry stays closed); then the header write's 35 or 37, which leave the
// index open with its header not fully written. The key type is not checked.
int16_t idx_create(int16_t file, const char* path, int16_t key_length, int16_t key_type,
                   int16_t duplicates);
// Opens index `file` and reads its header; mode is not used. 46 when the entry is
// open, 12 when the file cannot be opened, the header read's 35 or 36, then in
// this order 40 (node size above U × 128), 43 (signature word), 45 (key length
// outside 1 to 48), 14 (update flag set), 45 (below 2 with duplicates), 40
// (capacities not the ones node size and key length give). Every failure closes
// the file and leaves the entry closed. An open index has no position.
int16_t idx_open(int16_t file, const char* path, int16_t mode);
// idx_open, also giving the verdict on the header it read (judge_index_header):
// fault none when it read no header or the header passed. MENDALL chooses its
// repair by the verdict's repair.
int16_t idx_open_judged(int16_t file, const char* path, int16_t mode, IndexHeaderVerdict* verdict);
// Writes back the file's dirty nodes, then, when flagged, syncs, writes the
// clean header and syncs again, and closes it. The entry is closed before
// anything can fail. A node write-back that fails frees every buffer of the file
// and returns its 35 or 37 with the header flagged on disk and the descriptor
// open; a failed sync or header write leaves the header flagged (or not durable)
// and the descriptor open; 24 when closing the descriptor fails. Fatal 206 for a
// dirty node under a clean header.
int16_t idx_close(int16_t file, int16_t mode);
// The control of an open index; null with 22 or 26. Clears io_status.
IndexFileControl* idx_control(int16_t file);
// The block handle of open index `file`, -1 when it is not open or outside the
// tables; touches no status.
int16_t idx_handle(int16_t file);
// The open index's key_count; 0 with 22 or 26 (io_status tells them from an
// empty index).
int16_t idx_key_count(int16_t file);
// Orders two keys of the index's key type over key_length bytes: KEY_STRING
// bytes first to last, KEY_BINARY last byte first, KEY_BINARY_RECNO its number
// (all but the last two bytes) last byte first, then the last two first to last.
// Negative, 0 or positive (the difference of the first bytes that differ); no
// status. Fatal 113 for any other key type.
int16_t idx_compare_keys(const uint8_t* key_a, const uint8_t* key_b,
                         const IndexFileControl* control);
// Reads the first 128 bytes of node 0 into the control's header fields,
// checking nothing; 35 or 36, io_status not cleared.
int16_t idx_read_header(IndexFileControl* control);
// Writes node 0: the header fields, then zeros to node_size (at least the 19
// header bytes); 35 or 37. Leaves the update flag as the control has it.
int16_t idx_write_header(IndexFileControl* control);

// The searches and walks return a record number, 0 for none; io_status then
// tells "not there" (0) from a failure (22, 26, 35, 36, or 34 for a damaged
// leaf link). A search that finds a key sets the index's position on it; one
// that finds none leaves no position; a failure of idx_control leaves the
// position as it was. A damaged descent ends the process: fatal 215 or 214
// (searches), 212 (idx_first), 213 and 211 (idx_last, idx_prev). keyout
// receives the key found (key_length bytes), or keyout[0] = 0.
//
// The record number of the key itself (with duplicates, key and record number).
uint16_t idx_find_equal(int16_t file, const uint8_t* key);
// The first key at least key.
uint16_t idx_find_ge(int16_t file, const uint8_t* key, uint8_t* keyout);
// The first key above key: idx_find_ge, then idx_next when that found key itself.
uint16_t idx_find_gt(int16_t file, const uint8_t* key, uint8_t* keyout);
// The last key below key: idx_prev from the first key at least key, or idx_last
// when there is none (unless that search failed).
uint16_t idx_find_lt(int16_t file, const uint8_t* key, uint8_t* keyout);
// What a walk through one index in ascending order keeps of its last descent, so
// that the next one, for a key that takes the same way down, follows it without
// comparing its way through the branch nodes again, and searches the leaf it
// reaches from the slot the last search found there. Kept only for nodes whose
// keys ascend strictly (and, in a leaf, stay within its high key), where the way
// down is the same for every key between the entry below the one taken and that
// one, and a leaf's first key at least a key is the first one at least it from
// any slot whose left neighbour is below it; the nodes are still fetched, one by
// one, as the descent fetches them. The walk's owner calls forget() whenever the
// index changes (any insertion or deletion) and uses it with one index only; a
// forgotten finger is a plain descent.
constexpr int SEARCH_FINGER_LEVELS = 8;
struct SearchFinger {
    int16_t file = -1;
    int levels = 0;  // branch levels kept from the root down; 0 = none
    uint16_t root = 0;
    uint16_t node[SEARCH_FINGER_LEVELS] = {};
    uint16_t child[SEARCH_FINGER_LEVELS] = {};
    bool has_low[SEARCH_FINGER_LEVELS] = {};
    uint8_t low[SEARCH_FINGER_LEVELS][MAX_KEY_LENGTH] = {};   // keys above it take this way
    uint8_t high[SEARCH_FINGER_LEVELS][MAX_KEY_LENGTH] = {};  // up to and with it
    uint16_t leaf = 0;      // the leaf the last search found its key in; 0 = none
    int16_t leaf_slot = 0;  // and the slot
    // Per level, the last branch node whose keys were found to ascend: unchanged, it
    // need not be looked through again when the way down is noted anew.
    uint16_t ascending[SEARCH_FINGER_LEVELS] = {};
    void clear() {
        levels = 0;
        leaf = 0;
    }
    // After a change of the index nothing of it is known any more.
    void forget() {
        clear();
        for (uint16_t& node : ascending) node = 0;
    }
};
// idx_find_gt through the finger: the same key, position, statuses and fatal
// stops as idx_find_gt, the same nodes fetched in the same order.
uint16_t idx_find_gt_walking(int16_t file, const uint8_t* key, uint8_t* keyout,
                             SearchFinger* finger);

// The first and the last key, passing over emptied leaves at that end.
uint16_t idx_first(int16_t file, uint8_t* keyout);
uint16_t idx_last(int16_t file, uint8_t* keyout);
// The entry after (before) the position, which moves there. Past the last (first)
// entry: 0 with io_status 0 and no position, so that the next call gives 0 too;
// without a position, 0. A walk that moves through more leaves than last_node
// gives 34 with the position where it was; so does, in idx_prev, a left
// neighbour whose right link does not lead back, with the position on that
// neighbour. The position is a leaf and slot: insertions and
// deletions in its leaf since it was taken shift what it refers to.
uint16_t idx_next(int16_t file, uint8_t* keyout);
uint16_t idx_prev(int16_t file, uint8_t* keyout);

// Inserts key with record_no, splitting in split_mode (SPLIT_MIDDLE,
// SPLIT_ASCENDING; any other value splits as SPLIT_DESCENDING). These leave the
// index as it was: 28 for record 0; the descent's 35, 36 or 34; 2 when the index
// holds the key (with duplicates: the key and record number); 41 when the node
// numbers left cannot take the new root or the splits this insertion may need.
// Then the header is flagged (35 or 37 leave it unflagged and unchanged);
// a failure after that (a node read or a victim's write-back in a split) leaves
// the insertion part done and the index flagged on disk, to be rebuilt. On
// success key_count is one higher. The position is not moved. Fatal 219 or 218
// for a damaged descent.
int16_t idx_add_key(int16_t file, const uint8_t* key, uint16_t record_no, int16_t split_mode);
// Takes the key with record_no out of its leaf (nothing else changes: no merge,
// no node freed). 4 when the key is not there (or the index is empty), 3 when it
// belongs to another record number, the descent's 35, 36 or 34, the flag's 35
// or 37: all before any change. On success key_count is one lower. The position
// is not moved. Fatal 221 or 220 for a damaged descent.
int16_t idx_delete_key(int16_t file, const uint8_t* key, uint16_t record_no);
// For an index without duplicates: deletes key and returns its record number.
// 0 with 5 for an index with duplicates, 4 when the key is not there (also when
// the search could not read a node), or idx_delete_key's statuses.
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
// The same with the tree's keys picked from the caller's arrays: key i of the
// tree is keys[entries[i]] (at entries[i] * key_length), its record number
// records[entries[i]], for i below count; nothing is copied into order first.
int16_t idx_bulk_build_of_entries(int16_t file, const uint8_t* keys, const uint16_t* records,
                                  const uint32_t* entries, uint32_t count,
                                  uint32_t* nodes_written = nullptr,
                                  BulkKeyOrder order = BulkKeyOrder::to_check);

// ---------------------------------------------------------------------------
// Parameter file and file set (parameter_file.cpp).
// ---------------------------------------------------------------------------
// Locks the set (isam_lock_set in the run's SetLock, or, when the caller made
// none, in an exclusive one of the open's own; a lock the run took before stays
// after the close, one the open takes is the close's to give up), reads the
// parameter file, starts the engine with its capacities and creates
// (OPEN_CREATE) or opens (OPEN_EXISTING) every data file and, after each, its
// indexes, as each group is read. The first failure ends it, in the file's
// order: 102 (the lock refused or the parameter file not opened: the facts in
// platform::last_open_failure()), the reading statuses 103 to 111 and 115, the
// start's 10 or 11 (file 0), 116 for another mode (isam_status_file = the mode),
// 117 for a file named twice or a name that is never a file of the set, 21, 45
// or 20 when opening a set whose record length or key length the rules refuse, a
// dat_ or idx_ status of the create or open, 22 for a negative key number (file =
// the data file or the key number). A failure closes the files the open had
// opened or created before it (writing nothing) and gives up a lock the open
// took; the engine stays started. Success empties the
// record-lock table and leaves isam_status as it was; the current records are
// not reset (a data file's number may still name the last set's record).
int16_t isam_open_set(const char* path, int16_t mode);
// Closes every data file of the set and, after each, its indexes (building a
// loaded index's tree first), going on past failures: each one prints
// "\nCould not close data file %d. Error %d." or "\nCould not close index file
// %d. Error %d." on standard output, and the first is the result, in isam_status
// with its file. Then the load ends, the engine stops, and a lock the open took
// is given up.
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
// and read again). The locks go to the run's SetLock and are of its kind
// (exclusive for a program that changes the set, shared for a read-only tool),
// held while it lives; without one nothing is locked (PFOPEN_ERR, ENOLCK). Names
// are taken from `base` ("" the current directory). 0 when every lock is held,
// else PFOPEN_ERR with the facts (the parameter file that cannot be opened, or the
// file another program holds) in platform::last_open_failure(); a run that held no
// lock before holds none after a refusal. The status variables are not touched.
int16_t isam_lock_set(const char* path, const char* base = "");
// isam_lock_set for a read-only tool (its SetLock shared): false only when another
// program holds a file of the set. A parameter file that cannot be opened at all is left
// to the tool's own reading of the set to report as it stands.
bool isam_lock_set_for_reading(const char* path, const char* base = "");

// ---------------------------------------------------------------------------
// Record operations (record_ops.cpp). Records are passed as byte buffers of
// the data file's record length. Each data file has at most one current record,
// kept by reference: its number and the caller's buffer it was read into or
// added from, which must stay valid (and hold that record) while it is current.
// isam_next, isam_previous, isam_rewrite and isam_delete build the current
// record's keys from that buffer.
// ---------------------------------------------------------------------------
// Adds a record and its keys (null keys suppressed by the layout are not
// indexed). isam_status is cleared first. The record's own step fails with
// dat_new_record's or dat_write's status, or 113 (the lock table full) under
// locking, with the data file's number: a record already allocated is released
// again. A key refused (2 for a repeated key of an index without duplicates,
// 41, a transfer's status) fails with that key's number, after the keys added
// before it are taken out and the record released (isam_undo UNDO_ADD; io_status
// then holds the undo's last step, isam_status the failure). On success the
// record becomes the data file's current record, by reference to `record`.
int16_t isam_add(int16_t file, const void* record);
// Rewrites the current record with `record`: each key whose bytes change is
// taken out and put in anew (the old key put back when the new one is refused),
// then the record is written. isam_lock_current's statuses first (23, 27, 100,
// 113; isam_status cleared); a key failure undoes the keys moved before it and
// fails with the key's number; a failed write undoes every key moved and fails
// with the data file's number. The current record stays what it was, with the
// buffer it was read into: a caller that changes that buffer in place loses
// the old keys, so it rewrites from a copy.
int16_t isam_rewrite(int16_t file, const void* record);
// Deletes the current record: its keys, then the record itself (released).
// isam_lock_current's statuses first; a key failure puts the keys taken before
// it back and fails with the key's number; a failed release puts every key back
// and fails with the data file's number. After success the current record is
// still the deleted one (its number and buffer), so isam_next and isam_previous
// go on from its key.
int16_t isam_delete(int16_t file);
// Retrieval through index `key`: the record whose key is `search` (key_length
// bytes as the index stores them), the first at least it, the first above it,
// the last below it, the first, the last. The index search sets the index's
// position (idx_find_*, idx_first, idx_last); no record gives its io_status, or
// 101 when there was no failure, with the key's number. A record found is locked
// under locking (113 when the table is full) and read into buffer (dat_read's
// statuses, 114 for a released record, with the data file's number); it then
// becomes the data file's current record and isam_status and isam_status_file
// are 0.
int16_t isam_find_equal(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_find_at_least(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_find_greater(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_find_less(int16_t key, const uint8_t* search, void* buffer);
int16_t isam_first(int16_t key, void* buffer);
int16_t isam_last(int16_t key, void* buffer);
// The record after (before) the current record of key's data file in key's
// order, found afresh from the current record's key whatever became current
// through other indexes, and retrieved as above. 22 or 26 for the key; 100 when
// its data file has no current record (file = the data file, -1 when no data
// file has the key); 101 when the current record's key is a suppressed null key
// or there is no record after (before) it.
int16_t isam_next(int16_t key, void* buffer);
// isam_next through a walk's finger (idx_find_gt_walking): the same record and
// statuses.
int16_t isam_next_walking(int16_t key, void* buffer, SearchFinger* finger);
int16_t isam_previous(int16_t key, void* buffer);
// Record locking: 0 off, 1 on, 2 on only when no record is locked. Mode 2 with a
// lock held gives 112 (file 0) and changes nothing; otherwise every lock held is
// released (blk_unlock_record) and locking set. 0 leaves isam_status as it was.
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
// short is made again from its sources. isam_start_load clears isam_status and
// fails with the status of the first file that cannot gather its writes (its
// file number); the set is then not in the load mode, and isam_load_add without
// that mode is isam_add.
int16_t isam_start_load();
int16_t isam_load_add(int16_t file, const void* record);
// Tells the load that about `records` more records of data file `file` follow,
// so that its indexes' key lists are sized for them at once instead of growing
// (and copying) as they come. Memory only: what is loaded and every status are
// the same without it. Nothing outside the load mode.
void isam_expect_load(int16_t file, uint32_t records);

// Internal operations of the record layer, named so that tests and MENDALL can
// use them.
// Cuts key `key`'s segments of the open set out of record into out, followed by
// recno (high byte first) when the index has duplicates and recno is not 0.
// Returns the segment bytes (the record number not counted), or 0 for a null
// key the layout suppresses. No status; key is not checked.
int16_t isam_build_key(int16_t key, const uint8_t* record, uint8_t* out, uint16_t recno);
// The same from a layout of the caller's own (MENDALL's, read from the parameter
// file): the number of segment bytes, or 0 for a suppressed null key.
int16_t isam_layout_key(const KeyLayout& layout, const uint8_t* record, uint8_t* out,
                        uint16_t recno);
// The data file of the open set whose index list holds key, -1 for none.
int16_t isam_data_file_of_key(int16_t key);
// Reads record recno of data file `file` into buffer: dat_read's statuses, or 114
// for a released record, with the file's number. On success it becomes the
// current record and isam_status and isam_status_file are 0.
int16_t isam_read_record(int16_t file, uint16_t recno, void* buffer);
// What the retrievals do with the record number an index search gave: 0 is a
// failure (io_status, or 101) for the key; else the record of key's data file is
// locked and read as isam_read_record reads it.
int16_t isam_fetch(int16_t key, uint16_t recno, void* buffer);
// Under locking, enters (recno, file) in the record-lock table and calls
// blk_lock_record; 0 when locking is off or it is locked already, 113 when the
// table is full (with the file). 0 leaves isam_status as it was.
int16_t isam_lock_record(uint16_t recno, int16_t file);
// The current record's number, locked under locking; 0 with isam_status (cleared
// first): the data file's 23 or 27, 100 without a current record, 113.
uint16_t isam_lock_current(int16_t file);
// The modes of isam_undo, one for each operation that may have to be taken back.
// UNDO_ADD releases record recno and deletes its keys; UNDO_DELETE adds the
// keys of `record` back; UNDO_REWRITE, of each key that changed, deletes the key
// of `record` and adds back the current record's.
constexpr int16_t UNDO_ADD = 1;
constexpr int16_t UNDO_DELETE = 2;
constexpr int16_t UNDO_REWRITE = 3;
// Takes back the key steps an add, delete or rewrite of data file `file` had
// made on its first `count` indexes, last first (UNDO_ADD also releases the
// record). Its steps' failures are not reported: io_status holds the last
// step's, isam_status is not touched.
void isam_undo(int16_t mode, int16_t file, int16_t count, const uint8_t* record, uint16_t recno);

// Tables filled by isam_open_set (read-only views for callers and tests).
// The key's layout; null outside 0 to MAX_INDEX_FILES − 1.
const KeyLayout* isam_key_layout(int16_t key);
// The data file's keys, MAX_KEYS_PER_FILE entries of which -1 ends the list;
// null outside 0 to MAX_DATA_FILES − 1.
const int16_t* isam_index_list(int16_t file);
// The name the parameter file gives data file `file` of the open set ("" for none).
const char* isam_data_file_name(int16_t file);
// The data file's current record number, 0 for none (or a file number outside
// the tables).
uint16_t isam_current_record(int16_t file);
