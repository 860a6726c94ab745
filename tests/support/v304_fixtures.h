// Fixture builders for version 3.04 data sets: a set held in memory, written to or
// read back from a directory, plus the raw readers of 4.20 data files and the
// expected configuration templates that the conversion tests compare against.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board/old_records.h"

namespace v304 {

using Block = std::vector<uint8_t>;  // a text block (1024) or description block (512)

struct DataSet {
    OldSystemInfo info{};
    OldConfig config{};
    std::vector<OldUser> users;
    std::vector<OldMessageHeader> headers;
    std::vector<Block> texts;  // one 1024-byte block per header
    std::vector<OldFileEntry> entries;
    std::vector<Block> descriptions;  // one 512-byte block per entry
};

// The names of the twelve 3.04 files without their extension, in conversion order.
extern const char* const conversion_list[12];

// A small, valid set: a configuration with every group filled, counts that match.
DataSet small_set();

// Stores text (cut to width - 1) NUL-terminated and NUL-padded in a fixed field.
void set_text(uint8_t* field, std::size_t width, const std::string& text);
// A 1024-byte text block holding lines (each NUL-terminated) and the closing NUL.
Block text_block(const std::vector<std::string>& lines);
// A 1024-byte block whose text is exactly length bytes long (length >= 1), ending
// in its closing NUL; the bytes behind it are filled with junk.
Block text_of_length(std::size_t length, uint8_t seed);
Block description_block(const std::string& text);

// Writes the twelve .DAT files (counts from set.info as they stand).
void write_set(const DataSet& set, const std::filesystem::path& dir);
// Reads a set written by crvgen or write_set back, with the counts of its SYSINFO.
DataSet read_set(const std::filesystem::path& dir);
// Copies the shipped CRV.P from the source tree into dir.
void copy_parameter_file(const std::filesystem::path& dir, const std::filesystem::path& source_dir);

// Every file of a directory with its bytes, for before/after comparisons.
std::vector<std::pair<std::string, std::vector<uint8_t>>> snapshot(
    const std::filesystem::path& dir);

// Raw view of a record-manager data file: the header fields and every record from
// the first one after the header area up to last_record.
struct RawDataFile {
    uint16_t signature = 0;
    uint16_t record_length = 0;
    uint16_t free_head = 0;
    uint16_t active_records = 0;
    uint16_t last_record = 0;
    uint8_t update_flag = 0;
    uint16_t first_record = 0;                  // H, the first record number handed out
    std::vector<std::vector<uint8_t>> records;  // records[i] is record first_record + i
};
RawDataFile read_data_file(const std::string& path, uint16_t record_length);

// CFGINFO.DAT and NODE01.DAT templates, written out from their tables at literal offsets.
std::vector<uint8_t> expected_config_template();
std::vector<uint8_t> expected_node_template();

}  // namespace v304
