// Field-by-field codecs of the version 3.04 layouts declared in old_records.h.
// Every number is little-endian; texts and byte groups are copied raw.
#include "board/old_records.h"

#include <cstring>

#include "record_manager/format.h"

namespace {

// Moves version 3.04 records between their packed bytes and plain structs, with one decoder and
// one encoder for each record type. Fields go one by one through the header's offsets, because a
// struct in memory may hold padding that the file layout lacks. Both halves of a pair must name
// the same fields: one missing from the encoder would be written as 0. Values are not checked on
// the way, so odd counts and texts without a NUL reach the caller unchanged.
int32_t get_i32(const uint8_t* p) {
    return int32_t(get_u32(p));
}
// The cast keeps the bit pattern of a negative number: -1 is written as four bytes of 0xFF, and
// get_i32 turns them back into -1.
void put_i32(uint8_t* p, int32_t v) {
    put_u32(p, uint32_t(v));
}

// Reads 2 * count bytes from p. The caller must make sure that both the input and the words array
// hold that many, as neither length is known here.
void get_words(const uint8_t* p, uint16_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) words[i] = get_u16(p + 2 * i);
}
// The counterpart of get_words: word i goes to p + 2 * i, so the same offset and count restore the
// same array.
void put_words(uint8_t* p, const uint16_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put_u16(p + 2 * i, words[i]);
}

}  // namespace

void decode_old_system_info(const uint8_t* in, OldSystemInfo& out) {
    namespace o = old_system_info;
    // The counts are signed, so stored bytes FF FF come out as -1 and not as 65535; a reader that
    // loops over them has to expect negative values.
    out.message_count = get_i16(in + o::message_count);
    out.user_count = get_i16(in + o::user_count);
    out.file_entry_count = get_i16(in + o::file_entry_count);
    out.info_long = get_u32(in + o::info_long);
}

void encode_old_system_info(const OldSystemInfo& in, uint8_t* out) {
    namespace o = old_system_info;
    // Bytes 0 to 3, 10 to 11 and 16 to 31 have no named field and get their 0 here. It has to come
    // before the fields are written, or it would wipe them.
    std::memset(out, 0, o::size);
    put_u16(out + o::message_count, uint16_t(in.message_count));
    put_u16(out + o::user_count, uint16_t(in.user_count));
    put_u16(out + o::file_entry_count, uint16_t(in.file_entry_count));
    put_u32(out + o::info_long, in.info_long);
}

void decode_old_config(const uint8_t* in, OldConfig& out) {
    namespace o = old_config;
    // The four words lie at offsets 2, 4, 6 and 8. The literal 4, like the 12 for config_values,
    // must match the array in OldConfig and the count used by the encoder.
    get_words(in + o::carried_words, out.carried_words, 4);
    out.carried_byte_a = in[o::carried_byte_a];
    out.carried_byte_b = in[o::carried_byte_b];
    out.config_word = get_u16(in + o::config_word);
    out.node_word_a = get_u16(in + o::node_word_a);
    out.node_word_b = get_u16(in + o::node_word_b);
    get_words(in + o::config_values, out.config_values, 12);
    std::memcpy(out.config_text, in + o::config_text, sizeof out.config_text);
    std::memcpy(out.area_attributes, in + o::area_attributes, sizeof out.area_attributes);
    // One copy takes the whole table, since a two-dimensional array has no gaps between rows: 16
    // names of 21 bytes are 336 bytes, and name 1 comes from offset 85 + 21 = 106.
    std::memcpy(out.area_names, in + o::area_names, sizeof out.area_names);
    std::memcpy(out.init_string, in + o::init_string, sizeof out.init_string);
    std::memcpy(out.dial_prefix, in + o::dial_prefix, sizeof out.dial_prefix);
    std::memcpy(out.dial_suffix, in + o::dial_suffix, sizeof out.dial_suffix);
    // The two result blocks are packed back to back: block p at 696 + 93 * p.
    std::memcpy(out.result_strings, in + o::result_strings, sizeof out.result_strings);
    std::memcpy(out.entry_bytes, in + o::entry_bytes, sizeof out.entry_bytes);
    // These words start at the odd offset 889, entry i at 889 + 2 * i, with the last at 917. They
    // go through get_words, not a raw copy, so that byte order is handled per word.
    get_words(in + o::entry_flags, out.entry_flags, o::entry_count);
    std::memcpy(out.entry_name, in + o::entry_name, sizeof out.entry_name);
    std::memcpy(out.entry_text, in + o::entry_text, sizeof out.entry_text);
    get_words(in + o::profile_value, out.profile_value, o::profile_count);
    std::memcpy(out.profile_byte, in + o::profile_byte, sizeof out.profile_byte);
}

void encode_old_config(const OldConfig& in, uint8_t* out) {
    namespace o = old_config;
    // Clears all 1816 bytes, including the long unnamed stretches from 421 to 549 and from 1474 to
    // 1809, so nothing left in the caller's buffer gets into the record.
    std::memset(out, 0, o::size);
    put_words(out + o::carried_words, in.carried_words, 4);
    out[o::carried_byte_a] = in.carried_byte_a;
    out[o::carried_byte_b] = in.carried_byte_b;
    put_u16(out + o::config_word, in.config_word);
    put_u16(out + o::node_word_a, in.node_word_a);
    put_u16(out + o::node_word_b, in.node_word_b);
    put_words(out + o::config_values, in.config_values, 12);
    std::memcpy(out + o::config_text, in.config_text, sizeof in.config_text);
    std::memcpy(out + o::area_attributes, in.area_attributes, sizeof in.area_attributes);
    std::memcpy(out + o::area_names, in.area_names, sizeof in.area_names);
    std::memcpy(out + o::init_string, in.init_string, sizeof in.init_string);
    std::memcpy(out + o::dial_prefix, in.dial_prefix, sizeof in.dial_prefix);
    std::memcpy(out + o::dial_suffix, in.dial_suffix, sizeof in.dial_suffix);
    std::memcpy(out + o::result_strings, in.result_strings, sizeof in.result_strings);
    std::memcpy(out + o::entry_bytes, in.entry_bytes, sizeof in.entry_bytes);
    put_words(out + o::entry_flags, in.entry_flags, o::entry_count);
    std::memcpy(out + o::entry_name, in.entry_name, sizeof in.entry_name);
    std::memcpy(out + o::entry_text, in.entry_text, sizeof in.entry_text);
    put_words(out + o::profile_value, in.profile_value, o::profile_count);
    std::memcpy(out + o::profile_byte, in.profile_byte, sizeof in.profile_byte);
}

// The struct follows the layout's order, but the offsets alone decide where each value comes from;
// bytes 73, 74, 90 and 101 are passed over.
void decode_old_user(const uint8_t* in, OldUser& out) {
    namespace o = old_user;
    out.flags = get_u16(in + o::flags);
    std::memcpy(out.name, in + o::name, sizeof out.name);
    std::memcpy(out.text_a, in + o::text_a, sizeof out.text_a);
    std::memcpy(out.text_b, in + o::text_b, sizeof out.text_b);
    out.word_c = get_u16(in + o::word_c);
    out.word_d = get_u16(in + o::word_d);
    out.user_long = get_u32(in + o::user_long);
    out.word_e = get_u16(in + o::word_e);
    out.word_a = get_u16(in + o::word_a);
    // Six words from offset 77, the last at 87, which ends just before byte_a at 89.
    get_words(in + o::words, out.words, o::word_count);
    out.byte_a = in[o::byte_a];
    std::memcpy(out.bytes, in + o::bytes, sizeof out.bytes);
    out.byte_b = in[o::byte_b];
    out.byte_c = in[o::byte_c];
    out.byte_d = in[o::byte_d];
}

void encode_old_user(const OldUser& in, uint8_t* out) {
    namespace o = old_user;
    // Gives the four passed-over bytes the value 0; whatever a decoded record held there is not
    // kept.
    std::memset(out, 0, o::size);
    put_u16(out + o::flags, in.flags);
    std::memcpy(out + o::name, in.name, sizeof in.name);
    std::memcpy(out + o::text_a, in.text_a, sizeof in.text_a);
    std::memcpy(out + o::text_b, in.text_b, sizeof in.text_b);
    put_u16(out + o::word_c, in.word_c);
    put_u16(out + o::word_d, in.word_d);
    put_u32(out + o::user_long, in.user_long);
    put_u16(out + o::word_e, in.word_e);
    put_u16(out + o::word_a, in.word_a);
    put_words(out + o::words, in.words, o::word_count);
    out[o::byte_a] = in.byte_a;
    std::memcpy(out + o::bytes, in.bytes, sizeof in.bytes);
    out[o::byte_b] = in.byte_b;
    out[o::byte_c] = in.byte_c;
    out[o::byte_d] = in.byte_d;
}

void decode_old_message_header(const uint8_t* in, OldMessageHeader& out) {
    namespace o = old_message;
    out.flags = get_u16(in + o::flags);
    std::memcpy(out.text_a, in + o::text_a, sizeof out.text_a);
    std::memcpy(out.text_b, in + o::text_b, sizeof out.text_b);
    std::memcpy(out.text_c, in + o::text_c, sizeof out.text_c);
    out.msg_byte = in[o::msg_byte];
    // Read as signed, unlike msg_long below, so a stored value with its top bit set comes out
    // negative.
    out.msg_number = get_i32(in + o::msg_number);
    out.msg_word = get_u16(in + o::msg_word);
    out.seconds = get_i32(in + o::seconds);
    out.msg_long = get_u32(in + o::msg_long);
    std::memcpy(out.msg_block, in + o::msg_block, sizeof out.msg_block);
}

void encode_old_message_header(const OldMessageHeader& in, uint8_t* out) {
    namespace o = old_message;
    // Bytes 84 and 85, between msg_word and seconds, are the only ones of the 114 that no field
    // fills.
    std::memset(out, 0, o::size);
    put_u16(out + o::flags, in.flags);
    std::memcpy(out + o::text_a, in.text_a, sizeof in.text_a);
    std::memcpy(out + o::text_b, in.text_b, sizeof in.text_b);
    std::memcpy(out + o::text_c, in.text_c, sizeof in.text_c);
    out[o::msg_byte] = in.msg_byte;
    put_i32(out + o::msg_number, in.msg_number);
    put_u16(out + o::msg_word, in.msg_word);
    put_i32(out + o::seconds, in.seconds);
    put_u32(out + o::msg_long, in.msg_long);
    std::memcpy(out + o::msg_block, in.msg_block, sizeof in.msg_block);
}

void decode_old_file_entry(const uint8_t* in, OldFileEntry& out) {
    namespace o = old_file_entry;
    out.flags = get_u16(in + o::flags);
    std::memcpy(out.uploader, in + o::uploader, sizeof out.uploader);
    std::memcpy(out.entry_name, in + o::entry_name, sizeof out.entry_name);
    std::memcpy(out.file_name, in + o::file_name, sizeof out.file_name);
    out.upload_date = get_u16(in + o::upload_date);
    // size_field is the offset of this number, while o::size is the length of the whole layout,
    // 68. Swapping the two still compiles but would read past the record.
    out.size = get_i32(in + o::size_field);
    out.use_count = get_u16(in + o::use_count);
    out.entry_class = in[o::entry_class];
    out.area = in[o::area];
}

void encode_old_file_entry(const OldFileEntry& in, uint8_t* out) {
    namespace o = old_file_entry;
    // Bytes 58 and 59, between upload_date and size_field, keep the 0 written here.
    std::memset(out, 0, o::size);
    put_u16(out + o::flags, in.flags);
    std::memcpy(out + o::uploader, in.uploader, sizeof in.uploader);
    std::memcpy(out + o::entry_name, in.entry_name, sizeof in.entry_name);
    std::memcpy(out + o::file_name, in.file_name, sizeof in.file_name);
    put_u16(out + o::upload_date, in.upload_date);
    put_i32(out + o::size_field, in.size);
    put_u16(out + o::use_count, in.use_count);
    out[o::entry_class] = in.entry_class;
    out[o::area] = in.area;
}
