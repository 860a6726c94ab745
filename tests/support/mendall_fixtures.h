// Fixtures for the recovery program's tests: boards written through the record
// manager into the current directory, byte-level damage to their files, and a
// checker that the repaired set opens and every index agrees with its data file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record_manager/format.h"

namespace mendall_fixtures {

// The parameter file shipped with the board.
extern const char* const SHIPPED_PARAMETERS;

// What build_board writes. Messages are numbered 101, 102, ...; message i takes
// message_pieces[i] text pieces, allocated in message order from record 1.
struct BoardShape {
    std::vector<int> message_pieces{1, 3, 2};
    int users = 3;
    int file_entries = 3;
    int callers = 2;
    // msg_number of message i, where given (else 101 + i).
    std::vector<int32_t> message_numbers{};
};

// Creates the set from CRV.P in the current directory (mode 1) and fills the five
// board files; record contents are fixed functions of their position.
void build_board(const BoardShape& shape = {});

// A file-area key name (15 bytes, NUL-padded) as build_board writes it for entry i.
std::string file_key_name(int i);

// Creates a one-file set from CRV.P in the current directory and adds count
// records of record_length bytes whose bytes 1..key_length hold distinct keys in
// scrambled order, so that every batch of an index rebuild needs sorting.
void build_keyed_file(int count, int record_length, int key_length);

// Releases a record through the record manager, as the board does when it frees one.
void release_record(int16_t file, uint16_t record_no);

// Byte-level access to the files, for damage and for checks.
void poke(const std::string& path, uint32_t offset, const std::vector<uint8_t>& bytes);
void poke_u16(const std::string& path, uint32_t offset, uint16_t value);
uint8_t peek(const std::string& path, uint32_t offset);
uint16_t peek_u16(const std::string& path, uint32_t offset);
void resize_file(const std::string& path, uint32_t size);
uintmax_t file_size(const std::string& path);

// Offsets of the header fields the tests damage.
constexpr uint32_t DATA_RECORD_LENGTH_AT = data_header::record_length,
                   DATA_FREE_HEAD_AT = data_header::free_head,
                   DATA_ACTIVE_AT = data_header::active_records,
                   DATA_LAST_RECORD_AT = data_header::last_record,
                   DATA_UPDATE_FLAG_AT = data_header::update_flag;
constexpr uint32_t INDEX_KEY_LENGTH_AT = index_header::key_length,
                   INDEX_NODE_SIZE_AT = index_header::node_size,
                   INDEX_KEY_COUNT_AT = index_header::key_count,
                   INDEX_UPDATE_FLAG_AT = index_header::update_flag,
                   INDEX_KEY_TYPE_AT = index_header::key_type;

// The set described by the parameter file opens in mode 2; in every data file
// active_records counts the live records, last_record is the last whole record of
// the file, and the free chain holds exactly the released records; every index
// holds, in key order, the key of every live record (an index without duplicates
// one record of each group of equal keys) and nothing else, and key_count agrees.
::testing::AssertionResult set_is_sound(const char* parameter_path = "CRV.P");

// Record numbers on the free chain of an open-able data file, head first (read
// straight from the file).
std::vector<uint16_t> free_chain(const std::string& path);

}  // namespace mendall_fixtures
