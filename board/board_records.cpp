// Codecs of the board's record layouts, BoardDate and the key field builders
// (declared in board_records.h). Every field goes through its named offset.
#include "board/board_records.h"

#include <cstring>

#include "record_manager/format.h"

namespace {

void put_u8(uint8_t* out, std::size_t offset, uint8_t v) {
    out[offset] = v;
}
// Offsets may be odd (flags is at 1, msg_long at 89), so a field is addressed as bytes and never
// through a wider pointer.
void put16(uint8_t* out, std::size_t offset, uint16_t v) {
    put_u16(out + offset, v);
}
void put32(uint8_t* out, std::size_t offset, uint32_t v) {
    put_u32(out + offset, v);
}
uint16_t get16(const uint8_t* in, std::size_t offset) {
    return get_u16(in + offset);
}
uint32_t get32(const uint8_t* in, std::size_t offset) {
    return get_u32(in + offset);
}

// N is deduced from the array, so the struct's field width decides how much is copied. It has to
// match the room the offsets leave, or the next field is overwritten. No terminator is added.
template <std::size_t N>
void put_bytes(uint8_t* out, std::size_t offset, const char (&field)[N]) {
    std::memcpy(out + offset, field, N);
}
template <std::size_t N>
void put_bytes(uint8_t* out, std::size_t offset, const uint8_t (&field)[N]) {
    std::memcpy(out + offset, field, N);
}
// A field that fills its whole width comes back without a NUL, so text from here needs a bounded
// length, as name_key takes with strnlen.
template <std::size_t N>
void get_bytes(const uint8_t* in, std::size_t offset, char (&field)[N]) {
    std::memcpy(field, in + offset, N);
}
template <std::size_t N>
void get_bytes(const uint8_t* in, std::size_t offset, uint8_t (&field)[N]) {
    std::memcpy(field, in + offset, N);
}

// Only a-z change ('a' 97 becomes 65). Other bytes pass through whatever the locale, so a key
// comes out the same on each machine.
char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

}  // namespace

void encode_user_record(const UserRecord& r, uint8_t* out) {
    namespace o = user_record;
    // The offsets leave gaps, such as 53 to 66 and 125 to 127, that no put below reaches. Without
    // the clearing, the caller's old buffer contents would go into the record.
    std::memset(out, 0, o::size);
    put_u8(out, o::status, r.status);
    put16(out, o::flags, r.flags);
    put_bytes(out, o::name_key, r.name_key);
    put_bytes(out, o::user_text_a, r.user_text_a);
    // This is offset 27 + 26 - 1 = 52. It is set after the copy, so at most 25 characters of the
    // text survive.
    out[o::user_text_a + o::user_text_a_width - 1] = 0;  // the field's last byte is always 0
    put_bytes(out, o::user_text_b, r.user_text_b);
    put16(out, o::user_word_a, r.user_word_a);
    put16(out, o::user_word_b, r.user_word_b);
    put16(out, o::user_word_c, r.user_word_c);
    put16(out, o::user_word_d, r.user_word_d);
    put32(out, o::user_long, r.user_long);
    put16(out, o::user_word_e, r.user_word_e);
    put16(out, o::user_word_f, r.user_word_f);
    // Six words of two bytes each, at offsets 98, 100 and so on up to 108.
    for (std::size_t i = 0; i < o::user_words_count; ++i)
        put16(out, o::user_words + 2 * i, r.user_words[i]);
    put_u8(out, o::user_byte_a, r.user_byte_a);
    put_bytes(out, o::user_bytes, r.user_bytes);
    put_u8(out, o::user_byte_b, r.user_byte_b);
    put_u8(out, o::user_byte_c, r.user_byte_c);
    put_u8(out, o::user_byte_d, r.user_byte_d);
}

// Needs 128 readable bytes and judges none of them: a deleted mark simply appears in status.
// Reserved bytes are not kept, so decoding and encoding again writes them as 0.
UserRecord decode_user_record(const uint8_t* in) {
    namespace o = user_record;
    UserRecord r{};
    r.status = in[o::status];
    r.flags = get16(in, o::flags);
    get_bytes(in, o::name_key, r.name_key);
    get_bytes(in, o::user_text_a, r.user_text_a);
    get_bytes(in, o::user_text_b, r.user_text_b);
    r.user_word_a = get16(in, o::user_word_a);
    r.user_word_b = get16(in, o::user_word_b);
    r.user_word_c = get16(in, o::user_word_c);
    r.user_word_d = get16(in, o::user_word_d);
    r.user_long = get32(in, o::user_long);
    r.user_word_e = get16(in, o::user_word_e);
    r.user_word_f = get16(in, o::user_word_f);
    for (std::size_t i = 0; i < o::user_words_count; ++i)
        r.user_words[i] = get16(in, o::user_words + 2 * i);
    r.user_byte_a = in[o::user_byte_a];
    get_bytes(in, o::user_bytes, r.user_bytes);
    r.user_byte_b = in[o::user_byte_b];
    r.user_byte_c = in[o::user_byte_c];
    r.user_byte_d = in[o::user_byte_d];
    return r;
}

void encode_message_header(const MessageHeader& r, uint8_t* out) {
    namespace o = message_header;
    // msg_block ends at 93 + 20 = 113, so the record's last byte, 113, gets its value only from
    // here.
    std::memset(out, 0, o::size);
    put_u8(out, o::status, r.status);
    put16(out, o::flags, r.flags);
    put32(out, o::msg_number, uint32_t(r.msg_number));
    put_u8(out, o::msg_byte, r.msg_byte);
    put_bytes(out, o::msg_text_a, r.msg_text_a);
    put_bytes(out, o::msg_text_b, r.msg_text_b);
    put_bytes(out, o::msg_text_c, r.msg_text_c);
    put16(out, o::first_text, r.first_text);
    put16(out, o::msg_word, r.msg_word);
    put16(out, o::msg_minutes, r.msg_minutes);
    put32(out, o::msg_long, r.msg_long);
    put_bytes(out, o::msg_block, r.msg_block);
}

MessageHeader decode_message_header(const uint8_t* in) {
    namespace o = message_header;
    MessageHeader r{};
    r.status = in[o::status];
    r.flags = get16(in, o::flags);
    r.msg_number = int32_t(get32(in, o::msg_number));
    r.msg_byte = in[o::msg_byte];
    get_bytes(in, o::msg_text_a, r.msg_text_a);
    get_bytes(in, o::msg_text_b, r.msg_text_b);
    get_bytes(in, o::msg_text_c, r.msg_text_c);
    r.first_text = get16(in, o::first_text);
    r.msg_word = get16(in, o::msg_word);
    r.msg_minutes = get16(in, o::msg_minutes);
    r.msg_long = get32(in, o::msg_long);
    get_bytes(in, o::msg_block, r.msg_block);
    return r;
}

// No clearing is needed, as 1 + 2 + 253 bytes fill the record exactly. All of text_bytes is
// written whatever text_length says, so bytes behind a short piece go out too.
void encode_text_record(const TextRecord& r, uint8_t* out) {
    namespace o = text_record;
    put_u8(out, o::text_length, r.text_length);
    put16(out, o::next_text, r.next_text);
    put_bytes(out, o::text_bytes, r.text_bytes);
}

// text_length is taken as stored, even above 253, so check it before using it as a count into
// text_bytes.
TextRecord decode_text_record(const uint8_t* in) {
    namespace o = text_record;
    TextRecord r{};
    r.text_length = in[o::text_length];
    r.next_text = get16(in, o::next_text);
    get_bytes(in, o::text_bytes, r.text_bytes);
    return r;
}

// The fields adjoin from 0 to 0x42 + 41 = 107, so every byte is set without clearing first. A
// field added or resized must keep that true.
void encode_file_area_record(const FileAreaRecord& r, uint8_t* out) {
    namespace o = file_area;
    put_u8(out, o::status, r.status);
    put16(out, o::flags, r.flags);
    put_bytes(out, o::key_name, r.key_name);
    put16(out, o::upload_date, r.upload_date);
    put_u8(out, o::area, r.area);
    put_u8(out, o::entry_class, r.entry_class);
    put16(out, o::use_count, r.use_count);
    // The offset is called size_field because size in this namespace is the record length. A size
    // of -1 is stored as 0xFFFFFFFF and decodes back to -1.
    put32(out, o::size_field, uint32_t(r.size));
    put_bytes(out, o::file_name, r.file_name);
    put_bytes(out, o::uploader, r.uploader);
    put_bytes(out, o::description, r.description);
}

FileAreaRecord decode_file_area_record(const uint8_t* in) {
    namespace o = file_area;
    FileAreaRecord r{};
    r.status = in[o::status];
    r.flags = get16(in, o::flags);
    get_bytes(in, o::key_name, r.key_name);
    r.upload_date = get16(in, o::upload_date);
    r.area = in[o::area];
    r.entry_class = in[o::entry_class];
    r.use_count = get16(in, o::use_count);
    r.size = int32_t(get32(in, o::size_field));
    get_bytes(in, o::file_name, r.file_name);
    get_bytes(in, o::uploader, r.uploader);
    get_bytes(in, o::description, r.description);
    return r;
}

void encode_caller_record(const CallerRecord& r, uint8_t* out) {
    namespace o = caller_record;
    // Covers the gaps at 5 to 9 and 68 to 71, which no field below writes.
    std::memset(out, 0, o::size);
    put_u8(out, o::status, r.status);
    put32(out, o::caller_long, r.caller_long);
    put_bytes(out, o::caller_name, r.caller_name);
    put_bytes(out, o::access_text, r.access_text);
    put_u8(out, o::caller_byte_a, r.caller_byte_a);
    put_u8(out, o::caller_byte_b, r.caller_byte_b);
    put16(out, o::caller_date, r.caller_date);
    put16(out, o::caller_word_a, r.caller_word_a);
    put16(out, o::caller_word_b, r.caller_word_b);
}

CallerRecord decode_caller_record(const uint8_t* in) {
    namespace o = caller_record;
    CallerRecord r{};
    r.status = in[o::status];
    r.caller_long = get32(in, o::caller_long);
    get_bytes(in, o::caller_name, r.caller_name);
    get_bytes(in, o::access_text, r.access_text);
    r.caller_byte_a = in[o::caller_byte_a];
    r.caller_byte_b = in[o::caller_byte_b];
    r.caller_date = get16(in, o::caller_date);
    r.caller_word_a = get16(in, o::caller_word_a);
    r.caller_word_b = get16(in, o::caller_word_b);
    return r;
}

uint16_t board_date(int year, int month, int day) {
    // Unsigned arithmetic is modular, so truncating to 16 bits gives the same
    // day number the board's 16-bit computation gives, wrap included.
    uint32_t years = uint32_t(year - 1900);
    // 2 January 1993 gives 93 * 416 + 32 + 2 = 38722. 1 January 2058 gives 65761, which wraps to
    // 225, the same number as 1 July 1900. Month and day are not range-checked.
    uint32_t sum = years * 416u + uint32_t(month) * 32u + uint32_t(day);
    return uint16_t(sum & 0xFFFFu);
}

// 38722 / 416 is 93 with 34 left over, which is month 1, day 2. The day can be taken from the
// whole number because 416 is a multiple of 32.
CalendarDate board_date_parts(uint16_t date) {
    return CalendarDate{1900 + date / 416, (date % 416) / 32, date % 32};
}

void name_key(const char* name, std::size_t source_width, char out[NAME_KEY_WIDTH]) {
    std::size_t length = strnlen(name, source_width);
    std::size_t stored = 0;
    auto store = [&](char c) {
        // Characters past the 24th are dropped silently. As the last word is stored first, a long
        // name loses the end of its other words.
        if (stored < NAME_KEY_WIDTH) out[stored++] = upper_ascii(c);
    };

    // The value length means no space was found, since a real one is at length - 1 or before.
    // Searching from the end makes "MARY ANN LEE" split before "LEE".
    std::size_t last_space = length;
    for (std::size_t i = length; i > 0; --i) {
        if (name[i - 1] == ' ') {
            last_space = i - 1;
            break;
        }
    }

    if (last_space == length) {
        for (std::size_t i = 0; i < length; ++i) store(name[i]);
    } else {
        // The splitting space is not copied from its place but stored anew between the parts,
        // giving "LEE MARY ANN". A name ending in a space has an empty last word, so its key
        // begins with a space.
        for (std::size_t i = last_space + 1; i < length; ++i) store(name[i]);
        store(' ');
        for (std::size_t i = 0; i < last_space; ++i) store(name[i]);
    }
    while (stored < NAME_KEY_WIDTH) out[stored++] = 0;
}

void key_name(const char* source, std::size_t source_width, char out[KEY_NAME_WIDTH]) {
    // The smaller width bounds both the read from source and the write to out. A 13-byte file_name
    // field gives at most 13 characters.
    std::size_t limit = source_width < KEY_NAME_WIDTH ? source_width : KEY_NAME_WIDTH;
    std::size_t i = 0;
    for (; i < limit && source[i] != 0; ++i) out[i] = upper_ascii(source[i]);
    // Continues from where the copy stopped, so whatever followed the NUL in source never reaches
    // the key. A 15-character name leaves no room for padding and ends without a NUL.
    for (; i < KEY_NAME_WIDTH; ++i) out[i] = 0;
}
