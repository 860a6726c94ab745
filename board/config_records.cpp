// The templates of CFGINFO.DAT and NODE01.DAT and the TerminalType codec. The
// templates are built field by field from their tables, so each value is visible.
#include "board/config_records.h"

#include <cstring>

#include "record_manager/format.h"

namespace {

// Builds the two starting records in memory and turns terminal entries into bytes and back. Both
// templates begin as zeroed arrays and write at the header's offsets, so a byte they skip is 0.
// Numbers go in through put_u16 and texts through put_text, while each terminal entry is first
// made as a struct and then encoded into its slot.
void put_text(uint8_t* field, std::size_t width, const char* text) {
    std::size_t length = std::strlen(text);
    // A text too long for its field is cut to leave one byte for the NUL: a width of 21 keeps at
    // most 20 characters. The width must be at least 1, since width - 1 wraps around for 0.
    if (length >= width) length = width - 1;
    std::memcpy(field, text, length);
    field[length] = 0;
}

TerminalType terminal_type_template(std::size_t i) {
    TerminalType entry{};
    entry.flags = 0x8000;
    entry.word = 0;
    entry.mode_byte = (i <= 1) ? 1 : 0;
    entry.screen_columns = 80;
    entry.screen_lines = 24;
    // With ten entries, only the last one, index 9, gets 28.
    entry.clear_screen = (i <= 8) ? 12 : 28;
    if (i <= 1) {
        entry.backspace_sequence[0] = 8;
        entry.backspace_sequence[1] = 32;
        entry.backspace_sequence[2] = 8;
    } else {
        entry.backspace_sequence[0] = 8;
    }
    if (i == 0) std::strcpy(entry.type_name, "IBM-PC/XT/AT");
    // This name has 15 characters, so with its NUL it fills the 16 bytes of type_name exactly; a
    // longer one would write past the array.
    if (i == 1) std::strcpy(entry.type_name, "Commodore Amiga");
    return entry;
}

}  // namespace

void encode_terminal_type(const TerminalType& entry, uint8_t* out) {
    namespace t = terminal_type;
    // Bytes 8 to 10 belong to no field, so this clearing is what sets them. Decoding drops them,
    // and a decoded entry encoded again has 0 there.
    std::memset(out, 0, config_record::terminal_type_size);
    put_u16(out + t::flags, entry.flags);
    put_u16(out + t::word, entry.word);
    out[t::mode_byte] = entry.mode_byte;
    out[t::screen_columns] = entry.screen_columns;
    out[t::screen_lines] = entry.screen_lines;
    out[t::clear_screen] = entry.clear_screen;
    std::memcpy(out + t::backspace_sequence, entry.backspace_sequence, t::backspace_width);
    std::memcpy(out + t::type_name, entry.type_name, t::type_name_width);
}

TerminalType decode_terminal_type(const uint8_t* in) {
    namespace t = terminal_type;
    TerminalType entry{};
    entry.flags = get_u16(in + t::flags);
    entry.word = get_u16(in + t::word);
    entry.mode_byte = in[t::mode_byte];
    entry.screen_columns = in[t::screen_columns];
    entry.screen_lines = in[t::screen_lines];
    entry.clear_screen = in[t::clear_screen];
    std::memcpy(entry.backspace_sequence, in + t::backspace_sequence, t::backspace_width);
    // The 16 bytes are copied as they stand, so the name has no NUL if the input has none. Bound
    // any reading of it by the field width.
    std::memcpy(entry.type_name, in + t::type_name, t::type_name_width);
    return entry;
}

ConfigRecord config_template() {
    namespace c = config_record;
    ConfigRecord record{};
    uint8_t* r = record.data();
    const uint16_t carried[4] = {200, 300, 50, 100};
    for (std::size_t i = 0; i < 4; ++i) put_u16(r + c::carried_words + 2 * i, carried[i]);
    put_u16(r + c::fixed_word, c::fixed_word_value);
    put_u16(r + c::config_word, 1);
    r[c::carried_byte_a] = 0;
    r[c::carried_byte_b] = 255;
    const uint16_t values[c::config_value_count] = {30, 60,  5,  10,  15, 255,
                                                    15, 255, 15, 255, 15, 255};
    for (std::size_t i = 0; i < c::config_value_count; ++i)
        put_u16(r + c::config_values + 2 * i, values[i]);
    // One attribute byte per area: areas 0 and 1 are set here and named below, and the other 14
    // keep 0 and an empty name.
    r[c::area_attributes + 0] = 0x43;
    r[c::area_attributes + 1] = 0x17;
    put_text(r + c::area_names + 0 * c::area_name_width, c::area_name_width, "* E-Mail *");
    put_text(r + c::area_names + 1 * c::area_name_width, c::area_name_width, "General");
    // Entry i starts at 918 + 30 * i, so entry 9 starts at 1188 and ends at 1218, exactly the
    // record's size.
    for (std::size_t i = 0; i < c::terminal_type_count; ++i)
        encode_terminal_type(terminal_type_template(i),
                             r + c::terminal_types + c::terminal_type_size * i);
    return record;
}

NodeRecord node_template() {
    namespace n = node_record;
    NodeRecord record{};
    uint8_t* r = record.data();
    put_u16(r + n::flags, 0x3000);
    put_u16(r + n::node_word_a, 1);
    put_u16(r + n::node_word_b, 1);
    static const char* const result_texts[n::result_string_count] = {
        "CONNECT\r\n",      "CONNECT 0600\r\n", "CONNECT 1200\r\n", "CONNECT 2400\r\n",
        "CONNECT 4800\r\n", "CONNECT 9600\r\n", "SPECIAL\r\n"};
    for (std::size_t p = 0; p < n::profile_count; ++p) {
        put_u16(r + n::profile_value + 2 * p, 300);
        r[n::profile_byte + p] = 0;
        put_text(r + n::init_string + n::init_string_width * p, n::init_string_width,
                 "ATS0=1E0Q0V1X1\r");
        put_text(r + n::dial_prefix + n::dial_prefix_width * p, n::dial_prefix_width, "ATDT");
        put_text(r + n::dial_suffix + n::dial_suffix_width * p, n::dial_suffix_width, "\r");
        // Block p starts at 180 + 217 * p, and 217 is seven texts of 31 bytes. The second block
        // runs from 397 to 613, right up to entry_byte at 614.
        uint8_t* block = r + n::result_strings + n::result_block_size * p;
        for (std::size_t k = 0; k < n::result_string_count; ++k)
            put_text(block + n::result_string_width * k, n::result_string_width, result_texts[k]);
    }
    // entry_byte, entry_word, entry_flags, entry_name and entry_text are all 0 / empty.
    return record;
}
