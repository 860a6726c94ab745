// The rules of the parameter file, shared by every reader of it: the tokenizer of
// blank-separated fields, the table of limits, the group readers that apply them,
// and a check of a whole parameter file that opens none of the files it names.
// The file-set open, MENDALL's own reading and the read-only tools all read CRV.P
// through these, so that a change of the grammar or of a limit is made here once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/regular_file.h"
#include "record_manager/record_manager.h"

// ---------------------------------------------------------------------------
// Limits. One line per field: the name the messages use and the values a
// reader accepts. Every number is a signed 16-bit decimal; a field outside the
// 16-bit range is no number at all and leaves its group incomplete.
// ---------------------------------------------------------------------------
struct ParameterLimit {
    const char* name;
    int32_t low;
    int32_t high;

    bool admits(int32_t value) const { return value >= low && value <= high; }
};

namespace parameter_limit {
// Header group. buffers and node_units have no upper limit of their own: the
// engine's tables must fit its 16-bit allocations (rm_capacity_status).
inline constexpr ParameterLimit buffers{"buffers", MIN_BUFFERS, INT16_MAX};
inline constexpr ParameterLimit index_files{"index_files", 0, MAX_INDEX_FILES};
inline constexpr ParameterLimit node_units{"node_units", MIN_NODE_UNITS, INT16_MAX};
inline constexpr ParameterLimit data_files{"data_files", 0, MAX_DATA_FILES};
// Data-file group. A record must hold the deleted mark and a free-chain link.
inline constexpr ParameterLimit path{"path", 1, MAX_PATH_LENGTH};
inline constexpr ParameterLimit record_length{"record length", 3, INT16_MAX};
inline constexpr ParameterLimit index_count{"index count", 0, MAX_KEYS_PER_FILE};
// Index group. The key number is checked against index_files; the key type
// decides every comparison of the index; the null byte is stored as one byte.
inline constexpr ParameterLimit key_length{"key length", 1, MAX_KEY_LENGTH};
inline constexpr ParameterLimit key_type{"key type", KEY_STRING, KEY_BINARY_RECNO};
inline constexpr ParameterLimit null_byte{"null byte", 0, 255};
inline constexpr ParameterLimit segment_count{"segment count", 0, MAX_SEGMENTS};
// Segment group: the segment lies inside the record (checked against it).
inline constexpr ParameterLimit segment_offset{"segment offset", 0, INT16_MAX};
inline constexpr ParameterLimit segment_length{"segment length", 0, MAX_KEY_LENGTH};
}  // namespace parameter_limit

// The engine's own rule for these capacities is rm_capacity_status
// (record_manager.h): the readers apply it after these limits.

// ---------------------------------------------------------------------------
// The groups as read.
// ---------------------------------------------------------------------------
struct ParameterSegment {
    int16_t offset = 0;
    int16_t length = 0;
};

struct ParameterIndex {
    int16_t key_number = 0;
    std::string path;
    int16_t key_length = 0;
    int16_t key_type = 0;
    int16_t duplicates = 0;     // 1 = record number appended; any other value = unique
    int16_t suppress_null = 0;  // 1 = keys made only of null_byte are not indexed
    int16_t null_byte = 0;
    int16_t segment_count = 0;
    std::vector<ParameterSegment> segments;
};

struct ParameterDataFile {
    std::string path;
    int16_t record_length = 0;
    int16_t index_count = 0;
    std::vector<ParameterIndex> indexes;
};

struct ParameterSet {
    int16_t buffers = 0;
    int16_t index_files = 0;
    int16_t node_units = 0;
    int16_t data_file_count = 0;
    int16_t share_mode = 0;
    std::vector<ParameterDataFile> data_files;
};

// A refusal: the status and the number the readers report with it (data file
// number, key number or group position, as for the file-set open), and what
// was wrong in words, for the operator.
struct ParameterFault {
    int16_t status = 0;
    int16_t file = 0;
    std::string reason;
    // Set by a reader's own step (opening a file, examining it) that made and
    // reported its failure where it happened: status is then the result to
    // return, and there is nothing to report for the parameter file.
    bool reported = false;

    explicit operator bool() const { return status != 0; }
};
// The stop of a reader's own step with the status it reported (0 goes on).
inline ParameterFault step_stopped(int16_t status) {
    return ParameterFault{status, 0, "", true};
}

// The fault as a failure value (failure.h): a fault of the parameter file at
// `parameter_path`, with the fault's number and its reason as the detail.
Failure parameter_failure(const ParameterFault& fault, const char* parameter_path);

// ---------------------------------------------------------------------------
// The tokenizer and the group readers. A field is a run of non-blank characters;
// a field longer than 63 characters is consumed whole and refused, never cut,
// and so is one that holds a NUL byte, which would end the name it gives early.
// Reads from an open stream (not owned) or from a text held by the caller.
// ---------------------------------------------------------------------------
class ParameterReader {
   public:
    explicit ParameterReader(std::FILE* stream) : stream_(stream) {}
    explicit ParameterReader(std::string_view text) : text_(text) {}
    ParameterReader(const ParameterReader&) = delete;
    ParameterReader& operator=(const ParameterReader&) = delete;

    // Header group: PFHEAD_ERR, then PFDATA_ERR, PFINDEX_ERR.
    ParameterFault read_header(ParameterSet* header);
    // Data-file group of data file i: PFDLINE_ERR, then PFKEYS_ERR.
    ParameterFault read_data_group(int16_t file, ParameterDataFile* group);
    // Index group at position j of its data file: PFILINE_ERR (an incomplete group,
    // or a key type or null byte outside its limits), then PFINUM_ERR, PFSEGS_ERR.
    ParameterFault read_index_group(int16_t position, int16_t index_files, ParameterIndex* group);
    // The segment groups of an index, each inside a record of record_length bytes:
    // PFSEG_ERR; then their sum against the key length: KSUM_ERR.
    ParameterFault read_segments(int16_t record_length, ParameterIndex* group);
    // True when the last group read ended at a field that is missing or is not
    // what the group needs there: what follows cannot be read as the next group.
    // False after a group whose fields were all read and only a value was refused.
    bool group_incomplete() const { return last_ != Field::ok; }

   private:
    enum class Field { ok, end, too_long, not_number, nul_byte };
    Field next_field(std::string* out);
    bool number(int16_t* value);
    bool name(std::string* out);
    int next_char();
    // What made the last group incomplete, in words.
    std::string incomplete(const std::string& group) const;

    Field last_ = Field::ok;
    std::string last_text_;
    // The name of the data file whose group was read last, so that a fault in
    // one of its index groups says whose group it is.
    std::string data_path_;

    std::FILE* stream_ = nullptr;
    std::string_view text_;
    std::size_t position_ = 0;
    int fields_ = 0;
};

// Further rules, applied by each reader at its own point of the reading.
// A record length below the limit: RLEN_ERR (21) with the data file number.
ParameterFault check_record_length(int16_t file, const ParameterDataFile& group);
// A negative key number: INUM_ERR (22) with the key number.
ParameterFault check_key_number(const ParameterIndex& group);
// A key length no key buffer holds (below 1, below 2 with duplicates, above 48):
// KLEN_ERR (45) with the key number.
ParameterFault check_key_length(const ParameterIndex& group);
// The same, and a key too long for the node size (a branch node would hold fewer
// than 3 entries): KMIN_ERR (20). In the order idx_create judges them.
ParameterFault check_key_length_for_nodes(const ParameterIndex& group, int16_t node_units);

// The files a parameter file names, so that a file named a second time, or a
// file that is not the set's to rewrite, is noticed. Names are compared as the DOS
// names they are (case, the separator and "." steps do not make two names of one
// file different), and names of files that exist also by their identity (device
// and inode), which no absolute path, symbolic or hard link hides. The parameter
// file itself, the board's configuration and node files (CFGINFO.DAT, NODE01.DAT)
// and the .OLD files of a conversion are never a data or index file of the set.
class ParameterNames {
   public:
    // base: the directory relative names are taken from ("" = the current one).
    explicit ParameterNames(std::string base = "") : base_(std::move(base)) {}
    // Makes the parameter file open on `stream` one that no group may name.
    void add_parameter_file(std::FILE* stream);
    // PFNAME_ERR with the given number when the path was named before, names the
    // same file as an earlier name or as the parameter file, or names a file that
    // is not the set's.
    ParameterFault add(const std::string& path, int16_t number);
    // Key numbers: IOPENED_ERR (46) when one was named before, as the second open
    // of an index already open would give.
    ParameterFault add_key(int16_t key_number);

   private:
    struct Seen {
        std::string form;
        std::string path;
        bool identified = false;
        platform::FileIdentity identity;
    };
    std::string base_;
    std::vector<Seen> names_;
    std::vector<int16_t> keys_;
};

// True when the last step of a DOS name is one that no group of a parameter file
// may name: CRV.P, CFGINFO.DAT, NODE01.DAT or any .OLD file (in any case).
bool reserved_set_name(const std::string& path);

// ---------------------------------------------------------------------------
// The one reading of a parameter file's groups. read_parameter_groups reads the
// header, each data-file group and each of its index groups in file order, and
// after each group runs the steps its reader lists for that kind of group, in
// the order listed: the shared rules below and the reader's own work (opening,
// examining or listing the file). The first fault of a group's reading or of a
// step ends the reading with that fault. Each reader writes its order of the
// rules as such a table, beside the work it does.
// ---------------------------------------------------------------------------
struct ParameterPlace {
    ParameterReader& in;
    ParameterNames& names;
    ParameterSet& set;
    int16_t file = 0;      // the data file of the group being read
    int16_t position = 0;  // an index group's place among its data file's
    ParameterDataFile* data = nullptr;
    ParameterIndex* index = nullptr;  // null outside an index group
};
using ParameterStep = std::function<ParameterFault(ParameterPlace&)>;
struct ParameterSteps {
    std::vector<ParameterStep> header;          // after the header group
    std::vector<ParameterStep> data_group;      // after a data-file group
    std::vector<ParameterStep> index_group;     // after an index group
    std::vector<ParameterStep> data_group_end;  // after the last index group of a data file
    // A fault of an index group's own reading: what to end the reading with, or
    // no fault to run the group's steps all the same. Unset: the fault ends it.
    std::function<ParameterFault(ParameterPlace&, const ParameterFault&)> index_read_fault;
};
// set is emptied first; it receives the header and every data group read whole,
// with its index groups.
ParameterFault read_parameter_groups(ParameterReader& in, ParameterNames& names,
                                     ParameterSet& set, const ParameterSteps& steps);

// The shared rules as steps.
namespace parameter_step {
// Header: the engine's tables fit its allocations (rm_capacity_status).
ParameterFault capacities(ParameterPlace& at);
// Data or index group: its file is named once and is the set's (ParameterNames::add).
ParameterFault name(ParameterPlace& at);
// Data group: check_record_length.
ParameterFault record_length(ParameterPlace& at);
// Index group: check_key_number, ParameterNames::add_key, check_key_length,
// check_key_length_for_nodes (the header's node units).
ParameterFault key_number(ParameterPlace& at);
ParameterFault key_named_once(ParameterPlace& at);
ParameterFault key_length(ParameterPlace& at);
ParameterFault key_length_for_nodes(ParameterPlace& at);
// Index group: reads its segment groups against the data group's record length.
ParameterFault segments(ParameterPlace& at);
}  // namespace parameter_step

// Reads a whole parameter file and checks it by every rule above, in the order
// the file-set open meets them when it creates the set, without opening or
// creating any file and without starting the engine: 0, or the status with its
// number (also left in isam_status and isam_status_file) and the reason.
ParameterFault isam_check_parameters(const char* path, ParameterSet* set);
// The same for the text of a parameter file already read, or for a stream open
// on one (read to its end or its first fault, not closed).
// Names of files that exist are taken from `base` ("" = the current directory).
ParameterFault isam_check_parameter_text(std::string_view text, ParameterSet* set,
                                         const std::string& base = "");
ParameterFault isam_check_parameter_stream(std::FILE* stream, ParameterSet* set,
                                           const std::string& base = "");
