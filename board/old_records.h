// Layouts of the version 3.04 files that UPLEVEL converts: the system info, the
// configuration and the five record files. Each layout is a set of named offsets
// with a decoder (UPLEVEL, export tools) and an encoder (the sample generator).
#pragma once

#include <cstddef>
#include <cstdint>

// Texts are kept as their raw fixed-width bytes, so that a malformed text (one
// without its NUL) survives decoding unchanged and the reader decides what to do.

namespace old_system_info {
constexpr std::size_t message_count = 4, user_count = 6, file_entry_count = 8, info_long = 12,
                      size = 32;
}

struct OldSystemInfo {
    int16_t message_count;
    int16_t user_count;
    int16_t file_entry_count;
    uint32_t info_long;
};

namespace old_config {
constexpr std::size_t carried_words = 2;  // four 16-bit values
constexpr std::size_t carried_byte_a = 22, carried_byte_b = 23;
constexpr std::size_t config_word = 26, node_word_a = 28, node_word_b = 30;
constexpr std::size_t config_values = 32;  // twelve 16-bit values
constexpr std::size_t config_text = 58, config_text_width = 11;
constexpr std::size_t area_attributes = 69, area_names = 85, area_name_width = 21, area_count = 16;
constexpr std::size_t init_string = 550, init_string_width = 31;
constexpr std::size_t dial_prefix = 612, dial_prefix_width = 21;
constexpr std::size_t dial_suffix = 654, dial_suffix_width = 21;
constexpr std::size_t result_strings = 696, result_block_size = 93, result_string_width = 31,
                      result_strings_per_block = 3;
constexpr std::size_t entry_bytes = 882, entry_byte_count = 7;
constexpr std::size_t entry_flags = 889, entry_count = 15;
constexpr std::size_t entry_name = 919, entry_name_width = 16;
constexpr std::size_t entry_text = 1159, entry_text_width = 21;
constexpr std::size_t profile_value = 1810, profile_byte = 1814, profile_count = 2;
constexpr std::size_t size = 1816;
}  // namespace old_config

struct OldConfig {
    uint16_t carried_words[4];
    uint8_t carried_byte_a;
    uint8_t carried_byte_b;
    uint16_t config_word;
    uint16_t node_word_a;
    uint16_t node_word_b;
    uint16_t config_values[12];
    uint8_t config_text[old_config::config_text_width];
    uint8_t area_attributes[old_config::area_count];
    uint8_t area_names[old_config::area_count][old_config::area_name_width];
    uint8_t init_string[old_config::profile_count][old_config::init_string_width];
    uint8_t dial_prefix[old_config::profile_count][old_config::dial_prefix_width];
    uint8_t dial_suffix[old_config::profile_count][old_config::dial_suffix_width];
    uint8_t result_strings[old_config::profile_count][old_config::result_strings_per_block]
                          [old_config::result_string_width];
    uint8_t entry_bytes[old_config::entry_byte_count];
    uint16_t entry_flags[old_config::entry_count];
    uint8_t entry_name[old_config::entry_count][old_config::entry_name_width];
    uint8_t entry_text[old_config::entry_count][old_config::entry_text_width];
    uint16_t profile_value[old_config::profile_count];
    uint8_t profile_byte[old_config::profile_count];
};

namespace old_user {
constexpr std::size_t flags = 0, name = 2, name_width = 25, text_a = 27, text_a_width = 25,
                      text_b = 52, text_b_width = 11, word_c = 63, word_d = 65, user_long = 67,
                      word_e = 71, word_a = 75, words = 77, word_count = 6, byte_a = 89, bytes = 91,
                      byte_count = 7, byte_b = 98, byte_c = 99, byte_d = 100, size = 102;
}

struct OldUser {
    uint16_t flags;
    uint8_t name[old_user::name_width];
    uint8_t text_a[old_user::text_a_width];
    uint8_t text_b[old_user::text_b_width];
    uint16_t word_c;
    uint16_t word_d;
    uint32_t user_long;
    uint16_t word_e;
    uint16_t word_a;
    uint16_t words[old_user::word_count];
    uint8_t byte_a;
    uint8_t bytes[old_user::byte_count];
    uint8_t byte_b;
    uint8_t byte_c;
    uint8_t byte_d;
};

namespace old_message {
constexpr std::size_t flags = 0, text_a = 2, text_b = 27, text_c = 52, text_width = 25,
                      msg_byte = 77, msg_number = 78, msg_word = 82, seconds = 86, msg_long = 90,
                      msg_block = 94, block_size = 20, size = 114;
}

struct OldMessageHeader {
    uint16_t flags;
    uint8_t text_a[old_message::text_width];
    uint8_t text_b[old_message::text_width];
    uint8_t text_c[old_message::text_width];
    uint8_t msg_byte;
    int32_t msg_number;
    uint16_t msg_word;
    int32_t seconds;
    uint32_t msg_long;
    uint8_t msg_block[old_message::block_size];
};

// One message text: NUL-terminated lines and one more NUL, at the block's start.
namespace old_text_block {
constexpr std::size_t size = 1024;
}
struct OldTextBlock {
    uint8_t bytes[old_text_block::size];
};

namespace old_file_entry {
constexpr std::size_t flags = 0, uploader = 2, uploader_width = 25, entry_name = 27,
                      entry_name_width = 16, file_name = 43, file_name_width = 13, upload_date = 56,
                      size_field = 60, use_count = 64, entry_class = 66, area = 67, size = 68;
}

struct OldFileEntry {
    uint16_t flags;
    uint8_t uploader[old_file_entry::uploader_width];
    uint8_t entry_name[old_file_entry::entry_name_width];
    uint8_t file_name[old_file_entry::file_name_width];
    uint16_t upload_date;
    int32_t size;
    uint16_t use_count;
    uint8_t entry_class;
    uint8_t area;
};

// One file description: a NUL-terminated text at the block's start.
namespace old_description {
constexpr std::size_t size = 512;
}
struct OldDescription {
    uint8_t bytes[old_description::size];
};

// Decoders read exactly the layout's size from `in`; encoders write exactly that
// size to `out`, with 0 in every byte that the layout does not name.
void decode_old_system_info(const uint8_t* in, OldSystemInfo& out);
void encode_old_system_info(const OldSystemInfo& in, uint8_t* out);
void decode_old_config(const uint8_t* in, OldConfig& out);
void encode_old_config(const OldConfig& in, uint8_t* out);
void decode_old_user(const uint8_t* in, OldUser& out);
void encode_old_user(const OldUser& in, uint8_t* out);
void decode_old_message_header(const uint8_t* in, OldMessageHeader& out);
void encode_old_message_header(const OldMessageHeader& in, uint8_t* out);
void decode_old_file_entry(const uint8_t* in, OldFileEntry& out);
void encode_old_file_entry(const OldFileEntry& in, uint8_t* out);
