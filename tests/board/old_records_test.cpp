// The 3.04 codecs against literal offsets: a raw record of distinct bytes is
// decoded and every field compared with the bytes at its tabled offset; encoding
// gives the named bytes back and zeros in the bytes the layout does not name.
#include "board/old_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Byte i holds (i * 7 + 3) mod 256, so neighbours differ and a field read one byte off fails.
// Because 7 is odd, values repeat only after 256 bytes. The first zero is at byte 219 and the
// first 0xEE at byte 253, so in the shorter records neither can be mistaken for a kept byte.
std::vector<uint8_t> pattern(std::size_t size) {
    std::vector<uint8_t> raw(size);
    for (std::size_t i = 0; i < size; ++i) raw[i] = uint8_t(i * 7 + 3);
    return raw;
}
// Builds the word low byte first from single bytes, so odd offsets such as 63 or 889 work on any
// host. At offset 4 the pattern holds 0x1F, 0x26, which gives 0x261F.
uint16_t u16(const std::vector<uint8_t>& r, std::size_t at) {
    return uint16_t(r[at] | r[at + 1] << 8);
}
// Low word first. The high word is widened before the shift, so its top bit cannot land in the
// sign bit of an int.
uint32_t u32(const std::vector<uint8_t>& r, std::size_t at) {
    return uint32_t(u16(r, at)) | uint32_t(u16(r, at + 2)) << 16;
}
// Compares exactly n bytes and does not stop at a zero, so what follows a terminator inside a text
// field counts too. The caller keeps at + n within r.
bool same(const uint8_t* field, const std::vector<uint8_t>& r, std::size_t at, std::size_t n) {
    return std::memcmp(field, r.data() + at, n) == 0;
}
// Encoding keeps the bytes in [from, to) ranges and clears the rest.
void expect_encoded(const std::vector<uint8_t>& raw, const std::vector<uint8_t>& encoded,
                    const std::vector<std::pair<std::size_t, std::size_t>>& unnamed) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        bool is_unnamed = false;
        // Ranges are half open: {0, 4} covers bytes 0 to 3, and byte 4 must come back as it was.
        for (auto [from, to] : unnamed) is_unnamed |= (i >= from && i < to);
        EXPECT_EQ(encoded[i], is_unnamed ? 0 : raw[i]) << "byte " << i;
    }
}

TEST(OldRecords, SystemInfo) {
    const auto raw = pattern(32);
    OldSystemInfo info{};
    decode_old_system_info(raw.data(), info);
    // The casts compare bit patterns, whatever the signedness of the counters.
    EXPECT_EQ(uint16_t(info.message_count), u16(raw, 4));
    EXPECT_EQ(uint16_t(info.user_count), u16(raw, 6));
    EXPECT_EQ(uint16_t(info.file_entry_count), u16(raw, 8));
    EXPECT_EQ(info.info_long, u32(raw, 12));
    // The encoder gets a buffer full of 0xEE, not zeros, so a byte it forgets to clear or to write
    // shows up as 0xEE.
    std::vector<uint8_t> encoded(32, 0xEE);
    encode_old_system_info(info, encoded.data());
    expect_encoded(raw, encoded, {{0, 4}, {10, 12}, {16, 32}});
}

TEST(OldRecords, Config) {
    const auto raw = pattern(1816);
    // Static storage keeps this large structure off the stack.
    static OldConfig c{};
    decode_old_config(raw.data(), c);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.carried_words[i], u16(raw, 2 + 2 * i));
    EXPECT_EQ(c.carried_byte_a, raw[22]);
    EXPECT_EQ(c.carried_byte_b, raw[23]);
    EXPECT_EQ(c.config_word, u16(raw, 26));
    EXPECT_EQ(c.node_word_a, u16(raw, 28));
    EXPECT_EQ(c.node_word_b, u16(raw, 30));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(c.config_values[i], u16(raw, 32 + 2 * i));
    EXPECT_TRUE(same(c.config_text, raw, 58, 11));
    EXPECT_TRUE(same(c.area_attributes, raw, 69, 16));
    // The last name starts at 85 + 21 * 15 = 400 and ends at 421, where the next unnamed range
    // begins.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(same(c.area_names[i], raw, 85 + 21 * i, 21)) << i;
    // The strings are stored by kind, not by p: both init strings, then both prefixes, then both
    // suffixes.
    for (int p = 0; p < 2; ++p) {
        EXPECT_TRUE(same(c.init_string[p], raw, 550 + 31 * p, 31));
        EXPECT_TRUE(same(c.dial_prefix[p], raw, 612 + 21 * p, 21));
        EXPECT_TRUE(same(c.dial_suffix[p], raw, 654 + 21 * p, 21));
        // Three strings of 31 bytes make the stride of 93. The last one, p = 1 and k = 2, starts
        // at 696 + 93 + 62 = 851 and ends at 882, just where entry_bytes starts.
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(same(c.result_strings[p][k], raw, 696 + 93 * p + 31 * k, 31));
        // These values lie far from the strings of the same p, behind the unnamed range that ends
        // at 1810.
        EXPECT_EQ(c.profile_value[p], u16(raw, 1810 + 2 * p));
        EXPECT_EQ(c.profile_byte[p], raw[1814 + p]);
    }
    EXPECT_TRUE(same(c.entry_bytes, raw, 882, 7));
    // Three parallel arrays, not 15 packed entries: flags from 889, names from 919, texts from
    // 1159 up to 1474.
    for (int j = 0; j < 15; ++j) {
        EXPECT_EQ(c.entry_flags[j], u16(raw, 889 + 2 * j));
        EXPECT_TRUE(same(c.entry_name[j], raw, 919 + 16 * j, 16));
        EXPECT_TRUE(same(c.entry_text[j], raw, 1159 + 21 * j, 21));
    }
    std::vector<uint8_t> encoded(1816, 0xEE);
    encode_old_config(c, encoded.data());
    // These ranges are exactly the gaps between the fields checked above, so a new field needs its
    // bytes taken out here.
    expect_encoded(raw, encoded, {{0, 2}, {10, 22}, {24, 26}, {56, 58}, {421, 550}, {1474, 1810}});
}

TEST(OldRecords, User) {
    const auto raw = pattern(102);
    OldUser u{};
    decode_old_user(raw.data(), u);
    EXPECT_EQ(u.flags, u16(raw, 0));
    EXPECT_TRUE(same(u.name, raw, 2, 25));
    EXPECT_TRUE(same(u.text_a, raw, 27, 25));
    EXPECT_TRUE(same(u.text_b, raw, 52, 11));
    EXPECT_EQ(u.word_c, u16(raw, 63));
    EXPECT_EQ(u.word_d, u16(raw, 65));
    EXPECT_EQ(u.user_long, u32(raw, 67));
    EXPECT_EQ(u.word_e, u16(raw, 71));
    EXPECT_EQ(u.word_a, u16(raw, 75));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(u.words[i], u16(raw, 77 + 2 * i));
    EXPECT_EQ(u.byte_a, raw[89]);
    EXPECT_TRUE(same(u.bytes, raw, 91, 7));
    EXPECT_EQ(u.byte_b, raw[98]);
    EXPECT_EQ(u.byte_c, raw[99]);
    EXPECT_EQ(u.byte_d, raw[100]);
    std::vector<uint8_t> encoded(102, 0xEE);
    encode_old_user(u, encoded.data());
    // Two of the gaps are single bytes, 90 and 101; the last one ends the record.
    expect_encoded(raw, encoded, {{73, 75}, {90, 91}, {101, 102}});
}

TEST(OldRecords, MessageHeader) {
    const auto raw = pattern(114);
    OldMessageHeader h{};
    decode_old_message_header(raw.data(), h);
    EXPECT_EQ(h.flags, u16(raw, 0));
    EXPECT_TRUE(same(h.text_a, raw, 2, 25));
    EXPECT_TRUE(same(h.text_b, raw, 27, 25));
    EXPECT_TRUE(same(h.text_c, raw, 52, 25));
    EXPECT_EQ(h.msg_byte, raw[77]);
    EXPECT_EQ(uint32_t(h.msg_number), u32(raw, 78));
    EXPECT_EQ(h.msg_word, u16(raw, 82));
    EXPECT_EQ(uint32_t(h.seconds), u32(raw, 86));
    EXPECT_EQ(h.msg_long, u32(raw, 90));
    EXPECT_TRUE(same(h.msg_block, raw, 94, 20));
    std::vector<uint8_t> encoded(114, 0xEE);
    encode_old_message_header(h, encoded.data());
    // The gap of two bytes puts seconds at 86 instead of directly behind msg_word.
    expect_encoded(raw, encoded, {{84, 86}});
}

TEST(OldRecords, FileEntryWithItsLastTwoBytes) {
    const auto raw = pattern(68);
    OldFileEntry e{};
    decode_old_file_entry(raw.data(), e);
    EXPECT_EQ(e.flags, u16(raw, 0));
    EXPECT_TRUE(same(e.uploader, raw, 2, 25));
    EXPECT_TRUE(same(e.entry_name, raw, 27, 16));
    EXPECT_TRUE(same(e.file_name, raw, 43, 13));
    EXPECT_EQ(e.upload_date, u16(raw, 56));
    EXPECT_EQ(uint32_t(e.size), u32(raw, 60));
    EXPECT_EQ(e.use_count, u16(raw, 64));
    // Bytes 66 and 67 close the 68-byte record. No unnamed range covers them, so the encoder must
    // write both.
    EXPECT_EQ(e.entry_class, raw[66]);
    EXPECT_EQ(e.area, raw[67]);
    std::vector<uint8_t> encoded(68, 0xEE);
    encode_old_file_entry(e, encoded.data());
    expect_encoded(raw, encoded, {{58, 60}});
}

}  // namespace
