// The record manager's entry points for repairing a file set (MENDALL): opening
// the files that dat_open and idx_open refuse, reading and rewriting their
// headers as they are, emptying an index for a new tree, and leaving a file
// whose repair failed. Everything else goes through record_manager.h.
#pragma once

#include <cstdint>

#include "record_manager/record_manager.h"

// Opens data file `file` at path and reads its header into the control whatever
// it holds; the entry is then open. 23 for a file number outside the tables, 13
// when the file cannot be opened (the facts in platform::last_open_failure()),
// the header read's 35 or 36 (the file is closed again and the entry left as it
// was). io_status is not cleared.
int16_t dat_open_for_repair(int16_t file, const char* path);
// Opens the file of index `file` at path into the control's handle, reading
// nothing and leaving the entry closed; 0, 22 for a file number outside the
// tables, or 12 when the file cannot be opened (the facts in
// platform::last_open_failure(); io_status untouched).
int16_t idx_open_for_repair(int16_t file, const char* path);

// The control of data file `file` or index `file`, open or not: what an open,
// an open for repair or a create filled in. Null outside the started engine's
// tables. Touches no status. The caller may change the header fields (they are
// the header the next dat_write_header or idx_write_header writes) and use the
// handle for block transfers; the entry's open flag, file number and position
// change only through the opens and closes and the calls below.
DataFileControl* dat_repair_control(int16_t file);
IndexFileControl* idx_repair_control(int16_t file);

// Refuses a data file opened for repair: its descriptor is closed, nothing is
// written, and the entry is closed.
void dat_close_refused(int16_t file);
// Leaves the entry of a file whose repair failed closed, writing nothing and
// closing nothing, as a dat_close or idx_close that failed on the way leaves it:
// its header stays flagged on disk and its descriptor open.
void dat_abandon(int16_t file);
void idx_abandon(int16_t file);

// Makes index `file` (open, or opened for repair) an open, empty tree with the
// header fields its control holds: no nodes, no keys, no position, the update
// flag set; then writes that header (35 or 37, with the entry open and flagged).
// 22 for a file number outside the tables. The new tree is then built into it
// (idx_bulk_build) and its clean header written by the caller or idx_close.
int16_t idx_restart_tree(int16_t file);
