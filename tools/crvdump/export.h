// crvdump's exports: each writes the live records of one kind, in record order,
// as rows. They return 0, 1 when some records could not be exported whole
// (a warning went to standard error), or 2 when the files cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/crvdump/row_writer.h"

namespace dump {

enum class Kind { users, messages, files, callers };

constexpr int EXPORT_OK = 0;
constexpr int EXPORT_PARTLY = 1;
constexpr int EXPORT_FAILED = 2;

int export_board(Kind kind, const std::string& dir, Format format);
int export_old(Kind kind, const std::string& dir, Format format);

// Shared field conversions.
Value text_value(const uint8_t* field, std::size_t width);
Value date_value(uint16_t board_date);  // ISO date text, or the number when it is no date
// The ISO form of a board date into iso; false when it is no date.
bool iso_date(uint16_t board_date, char* iso, std::size_t size);
Value hex_value(const uint8_t* bytes, std::size_t size);
// The names of the bits set in flags, in the order of names.
using FlagNames = std::vector<std::pair<uint16_t, const char*>>;
Value flag_names(uint16_t flags, const FlagNames& names);
Value lines_value(const std::vector<std::string>& raw_lines);
void warn(const std::string& message);

}  // namespace dump
