// CFGINFO.DAT and NODE01.DAT of the 4.20 board: each file is one raw record
// (ConfigRecord, 1218 bytes; NodeRecord, 1330 bytes) written whole. This header
// gives both layouts as named offsets and the templates UPLEVEL starts from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace config_record {
constexpr std::size_t carried_words = 2;  // four 16-bit values, from 3.04
constexpr std::size_t fixed_word = 12;    // always 5 after conversion
constexpr std::size_t config_word = 16;
constexpr std::size_t carried_byte_a = 18, carried_byte_b = 19;
constexpr std::size_t config_values = 22, config_value_count = 12;
constexpr std::size_t area_attributes = 48, area_names = 64, area_name_width = 21, area_count = 16;
constexpr std::size_t config_text = 896, config_text_width = 22;
constexpr std::size_t terminal_types = 918, terminal_type_size = 30, terminal_type_count = 10;
constexpr std::size_t size = 1218;
constexpr uint16_t fixed_word_value = 5;
}  // namespace config_record

// One entry of terminal_types, 30 bytes.
namespace terminal_type {
constexpr std::size_t flags = 0, word = 2, mode_byte = 4, screen_columns = 5, screen_lines = 6,
                      clear_screen = 7, backspace_sequence = 11, backspace_width = 3,
                      type_name = 14, type_name_width = 16;
}

struct TerminalType {
    uint16_t flags;
    uint16_t word;
    uint8_t mode_byte;
    uint8_t screen_columns;
    uint8_t screen_lines;
    uint8_t clear_screen;
    uint8_t backspace_sequence[terminal_type::backspace_width];
    char type_name[terminal_type::type_name_width];
};

namespace node_record {
constexpr std::size_t flags = 0, node_word_a = 2, node_word_b = 4;
constexpr std::size_t profile_value = 8, profile_byte = 12, profile_count = 2;
constexpr std::size_t init_string = 14, init_string_width = 31;
constexpr std::size_t dial_prefix = 76, dial_prefix_width = 41;
constexpr std::size_t dial_suffix = 158, dial_suffix_width = 11;
constexpr std::size_t result_strings = 180, result_block_size = 217, result_string_width = 31,
                      result_string_count = 7, carried_result_strings = 3;
constexpr std::size_t entry_byte = 614, entry_word = 629, entry_flags = 660, entry_count = 15;
constexpr std::size_t entry_name = 690, entry_name_width = 16;
constexpr std::size_t entry_text = 930, entry_text_width = 26;
constexpr std::size_t size = 1330;
// entry_flags: a 3-bit field in bits 15..13 and single flags in bits 12, 11, 10.
constexpr uint16_t entry_flags_mask = 0xFC00;
}  // namespace node_record

using ConfigRecord = std::array<uint8_t, config_record::size>;
using NodeRecord = std::array<uint8_t, node_record::size>;

void encode_terminal_type(const TerminalType& entry, uint8_t* out);
TerminalType decode_terminal_type(const uint8_t* in);

// The templates, built field by field: every byte that a conversion does not set
// comes from here.
ConfigRecord config_template();
NodeRecord node_template();
