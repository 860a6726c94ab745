// What crvcheck finds, per file: figures for the summary line and findings,
// each with the way MENDALL can (or cannot) repair it, plus what of each data
// file's records the index and text-chain checks look at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "record_manager/format.h"
#include "tools/raw/param_file.h"

namespace check {

// How the damage can be repaired, from least to most operator involvement.
enum class Repair {
    plain,            // an ordinary MENDALL rebuild run repairs it
    forced,           // MENDALL repairs it when told to rebuild everything (-F:Y)
    links,            // MENDALL's message link check (-L:Y) repairs it
    operator_answer,  // MENDALL asks the operator a question before it repairs it
    none,             // MENDALL does not repair it
};

struct Finding {
    std::string check;    // stable name of the check, for --json readers
    std::string message;  // one line for the operator
    Repair repair;
};

struct FileReport {
    std::string name;
    std::string kind;  // "data" or "index"
    int number = 0;    // data file number or key number
    bool unreadable = false;
    std::vector<std::pair<std::string, long>> figures;
    std::vector<Finding> findings;

    // Adds a finding; after the first few of one check only a count is kept,
    // so a badly damaged file does not bury the summary.
    void add(const std::string& check, const std::string& message, Repair repair);
    // Turns the counts of findings that were held back into one line each.
    void close_findings();

   private:
    std::map<std::string, int> shown_;
    std::map<std::string, std::pair<int, Repair>> held_back_;
};

inline std::string num(long v) {
    return std::to_string(v);
}

// The key an index of the data file gives each record, as the record layer
// assembles it: the segments, then the record number for an index with
// duplicates. Record r's key lies at keys[r * length].
struct RecordKeys {
    std::size_t length = 0;
    std::vector<uint8_t> keys;
    std::vector<uint8_t> keyed;  // 0 for a suppressed null key (or a key too long to build)

    const uint8_t* key(uint32_t r) const { return keys.data() + std::size_t(r) * length; }
};

// A data file as read for the record-level checks. The file is read in pieces
// through one buffer, and of each record only what the checks look at is kept:
// its first three bytes (the released mark or a piece's text length, then the
// free chain's or the text chain's link), the keys its indexes give it, and, for
// the message headers, the message number and the first text piece.
struct DataImage {
    bool usable = false;       // header readable and its record length agrees with CRV.P
    bool rebuild_due = false;  // MENDALL will rebuild it (and so every index of it) anyway
    int record_length = 0;
    uint32_t first_record = 0;  // H, the first record after the header area
    uint32_t last_record = 0;   // last record number examined
    // The last record that MENDALL's rebuild counts: the records after last_record
    // up to an all-zero tail are taken in as records in use (or released, by their
    // mark). What is kept reaches this far.
    uint32_t rebuilt_last_record = 0;
    // Bytes 0 to 2 from the start of each record, as they lie in the file (zero
    // beyond its end).
    std::vector<uint8_t> heads;
    // Of a message header file: the message number (4 bytes, at MESSAGE_NUMBER_AT)
    // and first_text (2 bytes, at FIRST_TEXT_AT) of each record.
    std::vector<uint8_t> message_fields;
    std::vector<RecordKeys> keys;  // one per index of the data file, in CRV.P's order

    static constexpr std::size_t HEAD_BYTES = 3;
    static constexpr std::size_t MESSAGE_NUMBER_AT = 0, FIRST_TEXT_AT = 4, MESSAGE_FIELD_BYTES = 6;

    const uint8_t* head(uint32_t r) const { return heads.data() + std::size_t(r) * HEAD_BYTES; }
    uint8_t mark(uint32_t r) const { return heads[std::size_t(r) * HEAD_BYTES]; }
    const uint8_t* message(uint32_t r) const {
        return message_fields.data() + std::size_t(r) * MESSAGE_FIELD_BYTES;
    }
    bool in_range(uint32_t r) const { return usable && r >= first_record && r <= last_record; }
    bool live(uint32_t r) const { return in_range(r) && mark(r) != DELETED_MARK; }
    bool live_after_rebuild(uint32_t r) const {
        return usable && r >= first_record && r <= rebuilt_last_record && mark(r) != DELETED_MARK;
    }
};

constexpr int MESSAGE_DATA = 0;
constexpr int TEXT_DATA = 1;

// buffer is the space the data file is read through, kept from file to file.
FileReport check_data_file(const std::string& dir, int file, const raw::DataGroup& group,
                           DataImage& image, std::vector<uint8_t>& buffer);
// keys is the index's keys of the data file's records (data.keys[i] for the
// group's index i); buffer as above, for the nodes.
FileReport check_index_file(const std::string& dir, const raw::ParamSet& set,
                            const raw::IndexGroup& group, const DataImage& data,
                            const RecordKeys& keys, const std::string& data_name,
                            std::vector<uint8_t>& buffer);
// The records that MENDALL's rebuild takes in after last_record (see DataImage)
// against an index without duplicates: a key they share with another record is
// one the rebuilt index cannot hold, which no run of MENDALL repairs.
void check_keys_taken_in(const raw::IndexGroup& g, const DataImage& data, const RecordKeys& keys,
                         FileReport& report);
// The keys index g gives record r (whose bytes are record), into keys.
void take_record_key(const raw::IndexGroup& g, const uint8_t* record, uint32_t r, RecordKeys& keys);
// Sizes keys for records 0 to last of index g.
void size_record_keys(const raw::IndexGroup& g, uint32_t last, RecordKeys& keys);
// Follows every message's text chain; findings go to the text file's report.
void check_text_chains(const DataImage& headers, const DataImage& texts, FileReport& report);
// When the message or text file cannot be read as records until MENDALL has
// repaired it (or asked about it), the chains are not followed now: the text
// file's report (the last of reports) then says that MENDALL's link check judges
// them after the repair, so that the command includes it.
void note_chains_left_to_the_link_check(const DataImage& headers, const DataImage& texts,
                                        std::vector<FileReport>& reports);

std::string hex16(unsigned value);

// After an open that found no file: the directory it was looked for in, when
// that directory does not exist either ("" when it does). MENDALL cannot create
// a file there.
std::string missing_directory_of_last_open();

}  // namespace check
