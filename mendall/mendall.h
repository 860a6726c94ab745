// MENDALL's shared state and the steps of its two phases: the rebuild of every
// data and index file named by CRV.P, and the check of every message's text chain.
// The stage files (options, prompts, rebuild_set, data_rebuild, index_rebuild,
// index_load, link_check) each hold one stage; main.cpp runs them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "record_manager/parameter_rules.h"
#include "record_manager/record_manager.h"

constexpr uint16_t BATCH_AREA_SIZE = 24000;
constexpr int16_t RECORD_BUFFER_SIZE = 1024;
constexpr int16_t PATH_TEXT_SIZE = 64;  // 63 characters and the terminator

constexpr int16_t SETTING_UNDECIDED = -1;

// The run's three settings, from the command line or the operator's answers:
// -1 not decided yet, 0 no, 1 yes. main.cpp owns them and passes them down; the
// data rebuild turns force_rebuild on for every later file when the operator
// accepts a version or record-length change.
struct MendallSettings {
    int16_t general_rebuild = SETTING_UNDECIDED;
    int16_t force_rebuild = SETTING_UNDECIDED;
    int16_t check_links = SETTING_UNDECIDED;
};

// The index rebuild's working state, kept from one index to the next
// (index_rebuild.h); the run makes it at its first data file whose indexes take
// keys ahead, or at its first index, and ends it.
struct IndexRebuild;
struct EndIndexRebuild {
    void operator()(IndexRebuild* rebuild) const;
};

// An index group of CRV.P as the first reading of CRV.P found it: the data file
// it belongs to and what its keys are made of. The rebuild of that data file
// takes the index's keys from the records as it reads them (index_rebuild.h).
struct PlannedIndex {
    int16_t data_file = 0;
    int16_t key = 0;
    int16_t key_length = 0;
    int16_t key_type = 0;
    int16_t duplicates = 0;
    KeyLayout layout = {};
};

// The run's state: what the stages keep between them. main builds one and hands
// it down to every stage (the fuzz target builds one for each input); nothing of
// a run lives outside it.
struct MendallRun {
    MendallRun() = default;
    // The index rebuild keeps a reference to its run.
    MendallRun(const MendallRun&) = delete;
    MendallRun& operator=(const MendallRun&) = delete;

    // The run's own result pair, separate from the record manager's status, and
    // the failure behind it, taken where the pair was set: its file, errno and
    // detail, from which the line after the final line is formatted.
    int16_t run_status = 0;
    int16_t run_status_file = 0;
    Failure run_failure;

    // Key layouts read from CRV.P by the rebuild phase, one per key number.
    KeyLayout key_layouts[MAX_INDEX_FILES] = {};
    // The index groups the first reading of CRV.P read whole, in their order.
    std::vector<PlannedIndex> planned_indexes;

    // Working storage of the rebuild phase. The batch area is MENDALL's own, made
    // when the phase starts and released with the engine's tables after it.
    std::unique_ptr<uint8_t[]> batch_area;
    // The buffer of the sequential reads of data files (record_scan.h), kept from
    // one scan to the next.
    std::vector<uint8_t> scan_buffer;
    std::unique_ptr<IndexRebuild, EndIndexRebuild> index_rebuild;
    int16_t data_rebuilt = 0;
    // The data file whose index groups are being read, to name it when one fails,
    // and the index being examined: what a failure of that file is named by once
    // the file is closed again.
    std::string group_data_path;
    // When a stage knows more than the status tells (which file, what is wrong with
    // it, what to do): the line after the final line, without "mendall: ".
    std::string run_detail;
    int16_t group_data_file = -1;
    std::string examined_index_path;
    int16_t examined_key = -1;
    // The index rebuild met a key too long for its nodes and said so: the run
    // stops there (the status KMIN_ERR goes back up to main, which ends with exit
    // code 2 and no final line).
    bool stopped = false;
};

// Progress marks ("d", "i") and the short texts between them gathered and
// printed a few hundred bytes at a time: standard output is written as printed,
// and a write for every mark would cost a system call each. What is gathered
// goes out at flush, when the buffer is full, and at the end of the object's life.
class ProgressMarks {
   public:
    explicit ProgressMarks(char mark) : mark_(mark) {}
    ProgressMarks(const ProgressMarks&) = delete;
    ProgressMarks& operator=(const ProgressMarks&) = delete;
    ~ProgressMarks() { flush(); }
    void add() { put(&mark_, 1); }
    void text(const char* text) { put(text, std::strlen(text)); }
    void flush() {
        if (count_ != 0) std::fwrite(bytes_, 1, count_, stdout);
        count_ = 0;
    }

   private:
    void put(const char* bytes, std::size_t n) {
        if (count_ + n > sizeof bytes_) flush();
        if (n > sizeof bytes_) {
            std::fwrite(bytes, 1, n, stdout);
            return;
        }
        std::memcpy(bytes_ + count_, bytes, n);
        count_ += n;
    }

    char mark_;
    std::size_t count_ = 0;
    char bytes_[512];
};

// MENDALL's own statuses. Their numbers are registered in record_manager.h so that
// no status of the record manager takes them; only MENDALL sets them, and the
// failures made here carry what they mean.
// PFRECLEN_ERR (120): data file `file` has a record length MENDALL cannot take (not
// positive, above its record buffer, or not the board's); `detail` says which.
Failure record_length_failure(int16_t file, const std::string& name, const std::string& detail);
// The detail when nothing more precise is known.
constexpr const char* RECORD_LENGTH_REFUSED =
    "has a record length that is not positive, above 1024 or not the board's";
// BATCHMEM_ERR (121): the batch area cannot be allocated.
Failure batch_area_failure();

// options.cpp
void read_options(int argc, char** argv, MendallSettings& settings);

// prompts.cpp
// Sets the run's pair and its failure: the record manager's failure for that
// status (rm_failure_for), so call it right where the status came back.
int16_t set_run_status(MendallRun& run, int16_t status, int16_t file);
// Sets the pair from a failure the caller made: run_status := its code,
// run_status_file := its number.
int16_t set_run_failure(MendallRun& run, const Failure& failure);
int ask_yes_no();
int reconcile_word(int16_t& header_field, int16_t parameter_value, const char* field_name);
int reconcile_byte(uint8_t& header_field, int16_t parameter_value, const char* field_name);
// False when .OLD files of an unfinished conversion lie beside the set and the
// operator, warned, does not want to go on.
bool go_on_despite_unfinished_conversion();
// False when SYSINFO.DAT shows an unconverted 3.04 board and the operator, warned,
// does not want to go on.
bool go_on_despite_unconverted_board();

// rebuild_set.cpp
int16_t rebuild_file_set(MendallRun& run, const char* path, MendallSettings& settings);
void release_rebuild_storage(MendallRun& run);

// data_rebuild.cpp
int16_t examine_data_file(MendallRun& run, int16_t file, const char* path, int16_t record_length,
                          MendallSettings& settings);
// True, with a line of the transcript ("Data File is cut short ..."), when the open
// file is shorter than the units (records or nodes) of unit_size bytes its header
// counts.
bool file_cut_short(int16_t handle, uint32_t units, int32_t unit_size, const char* kind);
// The layout of a key as CRV.P gives it, and whether two layouts make the same keys.
KeyLayout layout_of(const ParameterIndex& group);
bool same_layout(const KeyLayout& a, const KeyLayout& b);

// index_rebuild.cpp
// Examines the index of `key`, reconciles or repairs its header, and rebuilds it
// from its data file when needed. A key too long for the node size stops the run
// (run.stopped, KMIN_ERR).
int16_t examine_index_file(MendallRun& run, int16_t data_file, const char* data_path, int16_t key,
                           const char* index_path, int16_t key_length, int16_t key_type,
                           int16_t duplicates);

// link_check.cpp
int16_t check_message_links(MendallRun& run, const char* path);
