// Test seam of the block I/O layer: make a chosen transfer fail (positioning,
// short read, short write), end the process at a chosen write as a crash would,
// and count transfers. Unarmed it costs one comparison per transfer.
//
// Tests in the same process call these functions. Program tests arm the seam
// of a real binary through the environment (read once, at the first transfer):
//   CRV_BLK_FAIL=<kind>:<n>[+]   kind seek|read|write; the n-th transfer fails
//                                ("+" = that one and every later one)
//   CRV_BLK_CRASH_AT_WRITE=<n>   _exit(99) instead of performing the n-th write
//   CRV_BLK_INTERRUPT_AT_WRITE=<n>[:stop]  SIGINT to the process just before the n-th
//                                write, as an operator's Ctrl-C in the middle of a run
//                                (":stop": SIGSTOP, to look at a run held in the middle)
//   CRV_BLK_COUNTS=<file>        at exit, write the transfer, byte and sync counts
//                                to the file, one "name value" line each
//   CRV_IO_LOG=<file>            every write and sync as a line (platform/durable.h)
// The programs' command lines never reach the seam.
#pragma once

#include <cstdint>
#include <vector>

namespace blk_seam {

enum class Fault : uint8_t {
    none,
    seek,         // positioning fails: SEEK_ERR
    short_read,   // a read delivers fewer bytes than required: READ_ERR
    short_write,  // a write stores fewer bytes than asked: WRITE_ERR
};

// The n-th transfer from now (1 = the next one) fails with the fault. A
// short_read armed on a write (or short_write on a read) fails that transfer
// the way its direction can fail. With sticky, every later transfer fails too.
void fail_transfer(uint32_t n, Fault fault, bool sticky = false);

// End the process with _exit(99) in place of the n-th write from now.
void crash_at_write(uint32_t n);

// A log of writes and syncs as they go to the file, in their order, for tests
// of the durable ordering: a write the write-behind gathers is logged when its
// run goes out, at the same moment as in CRV_IO_LOG. Recording starts with
// start_log and ends with reset.
struct Event {
    enum Kind : uint8_t { write, sync } kind;
    int16_t handle;
    uint32_t block_no;  // 0 for a sync
    uint16_t block_size;
};
void start_log();
const std::vector<Event>& log();

// Disarm everything, clear the log and zero the counters.
void reset();

// Transfers since the last reset (or program start).
uint32_t transfer_count();
uint32_t read_count();
uint32_t write_count();

// Blocks blk_alloc gave out and blk_free has not taken back, in the whole run
// (reset leaves the count alone).
int32_t allocated_blocks();

}  // namespace blk_seam
