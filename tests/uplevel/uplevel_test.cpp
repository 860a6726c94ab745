// UPLEVEL program tests: the real binary converts a hand-built or generated 3.04
// set in a fresh directory; every output file is then checked byte by byte
// against what the 3.04 input says it must hold, written out here independently.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/set_lock.h"
#include "record_manager/record_manager.h"
#include "tests/support/io_log.h"
#include "tests/support/platform_skips.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::TempDir;
using v304::Block;
using v304::DataSet;
using v304::set_text;

// Runs that convert or refuse compare standard output with this whole string, so a single extra
// character after the question fails them. The text ends in a space with no newline, because the
// cursor waits there for the answer.
const std::string banner =
    "UPLEVEL - Corvane 3.04 -> 4.20 conversion\n"
    "Converts the board files of this directory to the new format in place.\n\n"
    "Are you sure? ";

// The report on standard error of a conversion of small_set(), which cuts nothing.
const std::string small_report =
    "uplevel: converted 1 user into USERDESC.DAT, 1 message into MSGHEAD.DAT and 1 file entry "
    "into UDHEAD.DAT\n";

// The same for edge_set(): each text it holds that is longer than its 4.20 field
// (an unterminated one among them) is counted and named.
std::string cut_line(const std::string& what, const std::string& source) {
    return "uplevel: " + what + " (the whole texts are only in the 3.04 " + source +
           "; keep a copy of it to look them up)\n";
}
const std::string edge_report =
    "uplevel: converted 9 users into USERDESC.DAT, 10 messages into MSGHEAD.DAT and 8 file "
    "entries into UDHEAD.DAT\n" +
    cut_line("USERDESC.DAT: user_text_b cut to 10 characters in 1 of 9 users: sysop",
             "USERDESC.DAT") +
    cut_line("MSGHEAD.DAT: msg_text_c cut to 24 characters in 1 of 10 messages: message 102",
             "MSGHEAD.DAT") +
    cut_line("UDHEAD.DAT: key_name cut to 15 characters in 1 of 8 file entries: NONUL.TXT",
             "UDHEAD.DAT") +
    cut_line("UDHEAD.DAT: description cut to 40 characters in 2 of 8 file entries: TOOLS.UDX, "
             "NONUL.TXT",
             "UDDESC.DAT") +
    cut_line("CFGINFO.DAT: area_names cut to 20 characters in 1 of 16 areas: area 5",
             "CFGINFO.DAT") +
    cut_line("NODE01.DAT: dial_suffix cut to 10 characters in 1 of 2 modem profiles: profile 1",
             "CFGINFO.DAT");

// The bell comes before the newline, so a framed message is exactly one line that includes its
// line end. The record manager test depends on this when it cuts standard error after the first
// '\n' and looks the piece up among framed messages.
std::string framed(const std::string& message) {
    return "%% " + message + " %%\a\n";
}

// Reads a little-endian word from two single bytes, so odd offsets such as 1 or 83 need no
// alignment: bytes 34 12 (hex) give 0x1234. There is no range check, so the caller must have made
// sure that at + 1 lies inside the record.
uint16_t u16(const std::vector<uint8_t>& r, std::size_t at) {
    return uint16_t(r[at] | (r[at + 1] << 8));
}
// The low word comes first: bytes EF CD AB 89 (hex) give 0xCDEF and 0x89AB, and so 0x89ABCDEF.
// Callers cast the result to int32_t where the field is signed, as for a file size of -1.
uint32_t u32(const std::vector<uint8_t>& r, std::size_t at) {
    return uint32_t(u16(r, at)) | (uint32_t(u16(r, at + 2)) << 16);
}
void put16(std::vector<uint8_t>& r, std::size_t at, uint16_t v) {
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}

// The text of a fixed field: up to its first NUL, or all of it when it has none.
std::string field_text(const uint8_t* field, std::size_t width) {
    // strnlen stops at the field width, so a field filled to its last byte without a NUL gives its
    // full width and the bytes of the next field are not read.
    return std::string(reinterpret_cast<const char*>(field),
                       strnlen(reinterpret_cast<const char*>(field), width));
}
std::string field_text(const std::vector<uint8_t>& r, std::size_t at, std::size_t width) {
    return field_text(r.data() + at, width);
}

// What a 4.20 text field must read: the 3.04 text, at most max_chars of it.
std::string converted_text(const uint8_t* source, std::size_t source_width, std::size_t max_chars) {
    // The cut is made after the NUL search, so source_width must be the width of the 3.04 field
    // and not that of the new one. A 15-character dial suffix in a 21-byte field with max_chars 10
    // becomes "ABCDEFGHIJ".
    return field_text(source, source_width).substr(0, max_chars);
}

// Over a template the text and its NUL replace the leading bytes, the rest stays.
void overlay(std::vector<uint8_t>& r, std::size_t at, const std::string& text) {
    // Writes text.size() + 1 bytes, so the text must be at least one shorter than its field or the
    // NUL lands in the next one. "Notes" over "* E-Mail *" covers five letters and puts the NUL on
    // the 'a', which leaves "Notes", NUL, "il *".
    std::memcpy(r.data() + at, text.data(), text.size());
    r[at + text.size()] = 0;
}

// The conversion keeps one record buffer per kind for the whole run: a converted
// text and its NUL lie over what the record before left in the field (zeros before
// the first record).
void expect_text(const std::vector<uint8_t>& r, const std::vector<uint8_t>& before, std::size_t at,
                 std::size_t width, const std::string& text, const char* what) {
    // Guarantees that the NUL fits, since the overlay below would otherwise change bytes past the
    // field. A failed ASSERT in a helper leaves just this helper; the calling test goes on with
    // the next field.
    ASSERT_LT(text.size(), width) << what;
    // The expectation starts from the record that stands before this one in the output file, so
    // what a longer text left behind a shorter one must still be there. The loop compares just the
    // bytes of this field, although the whole record is copied.
    std::vector<uint8_t> expected = before;
    overlay(expected, at, text);
    for (std::size_t k = at; k < at + width; ++k) {
        if (r[k] == expected[k]) continue;
        ADD_FAILURE() << what << " byte " << k - at << " is " << int(r[k]) << ", want "
                      << int(expected[k]) << " (text \"" << text << "\")";
        // Stops at the first wrong byte, so a text that is shifted by one gives one failure and
        // not one for nearly each byte of the field.
        return;
    }
}

// The record converted before record i of a file, or zeros for the first.
const std::vector<uint8_t>& record_before(const std::vector<std::vector<uint8_t>>& records,
                                          std::size_t i) {
    // The 256 zeros are wider than the records this is used for (128, 114 and 107 bytes). The
    // function returns a reference, either to this static or to an element of the caller's vector,
    // so that vector must outlive its use.
    static const std::vector<uint8_t> zeros(256, 0);
    return i == 0 ? zeros : records[i - 1];
}

// Builds the 24-byte user key: the part behind the last space goes first, then a space, then the
// rest, in capitals. "Mary Ann Jones" becomes "JONES MARY ANN" and ten NULs. A trailing space
// gives an empty last name, so "Bob " becomes " BOB"; a name without a space keeps its order.
std::string expected_name_key(const std::string& name) {
    std::string key;
    const std::size_t space = name.rfind(' ');
    key = space == std::string::npos ? name : name.substr(space + 1) + " " + name.substr(0, space);
    // Changes a to z and nothing else, without the C library's locale, so the accented bytes 0xE9
    // and 0xED in one of the test names must come through as they are.
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    // resize both pads and cuts: a short key is filled with NULs, and one of more than 24
    // characters loses its end. A key of exactly 24 characters has no NUL behind it, so it cannot
    // be read as a C string.
    key.resize(24, '\0');
    return key;
}

// The text ends with its first empty line: a NUL at the very start, or a NUL right behind another.
// That closing NUL is counted, so "ab", NUL, NUL has length 4 and a block that starts with NUL has
// length 1. A block without an empty line counts in full.
std::size_t expected_text_length(const Block& block) {
    for (std::size_t i = 0; i < block.size(); ++i)
        if (block[i] == 0 && (i == 0 || block[i - 1] == 0)) return i + 1;
    return block.size();
}

// Starts from the template and replaces just what the 3.04 configuration supplies. The result is
// compared with the whole output file, so a byte that should keep its template value is checked as
// strictly as a carried one.
std::vector<uint8_t> expected_config(const OldConfig& c) {
    std::vector<uint8_t> r = v304::expected_config_template();
    for (int i = 0; i < 4; ++i) put16(r, 2 + 2 * i, c.carried_words[i]);
    r[18] = c.carried_byte_a;
    r[19] = c.carried_byte_b;
    put16(r, 16, c.config_word);
    for (int i = 0; i < 12; ++i) put16(r, 22 + 2 * i, c.config_values[i]);
    for (int i = 0; i < 16; ++i) {
        // The 16 attribute bytes fill offsets 48 to 63, and the names follow from 64 in steps of
        // 21, up to 399. A name is laid over the template's name, so the end of a longer template
        // text stays visible behind the new NUL.
        r[48 + i] = c.area_attributes[i];
        overlay(r, 64 + 21 * i, converted_text(c.area_names[i], 21, 20));
    }
    overlay(r, 896, converted_text(c.config_text, 11, 10));
    return r;
}

// Same approach as for the configuration, with two profiles and 15 entries. Source and target
// widths often differ: a dial prefix comes from 21 bytes into 41 and keeps its 20 characters,
// while a dial suffix comes from 21 bytes into 11 and is cut to 10.
std::vector<uint8_t> expected_node(const OldConfig& c) {
    std::vector<uint8_t> r = v304::expected_node_template();
    put16(r, 2, c.node_word_a);
    put16(r, 4, c.node_word_b);
    for (int p = 0; p < 2; ++p) {
        put16(r, 8 + 2 * p, c.profile_value[p]);
        r[12 + p] = c.profile_byte[p];
        overlay(r, 14 + 31 * p, converted_text(c.init_string[p], 31, 30));
        overlay(r, 76 + 41 * p, converted_text(c.dial_prefix[p], 21, 20));
        overlay(r, 158 + 11 * p, converted_text(c.dial_suffix[p], 21, 10));
        // The two profiles lie 217 bytes apart, but three strings of 31 bytes take up 93 of them.
        // The other 124 bytes of each block must keep what the template holds.
        for (int k = 0; k < 3; ++k)
            overlay(r, 180 + 217 * p + 31 * k, converted_text(c.result_strings[p][k], 31, 30));
    }
    for (int j = 0; j < 7; ++j) r[614 + j] = c.entry_bytes[j];
    for (int j = 0; j < 15; ++j) {
        // Keeps the upper six bits of the entry flags and clears the lower ten, so 0xFFFF would
        // become 0xFC00.
        put16(r, 660 + 2 * j, uint16_t(c.entry_flags[j] & 0xFC00));
        overlay(r, 690 + 16 * j, converted_text(c.entry_name[j], 16, 15));
        // The target fields lie 26 bytes apart, while a text of at most 20 characters and its NUL
        // take 21. At least the last five bytes of each field therefore still come from the
        // template.
        overlay(r, 930 + 26 * j, converted_text(c.entry_text[j], 21, 20));
    }
    return r;
}

void expect_zero(const std::vector<uint8_t>& r, std::size_t from, std::size_t count,
                 const char* what) {
    for (std::size_t i = from; i < from + count; ++i) EXPECT_EQ(r[i], 0) << what << " byte " << i;
}

// Compares USERDESC.DAT with the input, record by record and in input order. The count is an
// ASSERT because the loop indexes the file's records by the input's positions and would run past
// the end of a short file.
void check_users(const fs::path& dir, const DataSet& set) {
    const auto file = v304::read_data_file((dir / "USERDESC.DAT").string(), 128);
    EXPECT_EQ(file.update_flag, 0);
    EXPECT_EQ(file.active_records, set.users.size());
    ASSERT_EQ(file.records.size(), set.users.size());
    for (std::size_t i = 0; i < set.users.size(); ++i) {
        SCOPED_TRACE("user " + std::to_string(i));
        const OldUser& u = set.users[i];
        const std::vector<uint8_t>& r = file.records[i];
        const std::vector<uint8_t>& before = record_before(file.records, i);
        EXPECT_EQ(r[0], 0);
        // Bits 15 and 14 stay where they are, bit 12 moves up to bit 13, and the rest are dropped.
        // So 0x1000 becomes 0x2000, 0xD000 becomes 0xE000, and 0x2FFF becomes 0, because its bit
        // 13 is not carried over.
        const uint16_t flags = uint16_t((u.flags & 0xC000) | ((u.flags & 0x1000) << 1));
        EXPECT_EQ(u16(r, 1), flags);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 3), 24),
                  expected_name_key(field_text(u.name, 25)));
        // This field is one byte wider than its source (26 against 25), so a source without a NUL
        // keeps all 25 characters and byte 52 is left for the NUL. The next text goes into a field
        // of its own width and loses its last character instead.
        expect_text(r, before, 27, 26, converted_text(u.text_a, 25, 25), "user_text_a");
        EXPECT_EQ(r[52], 0);
        expect_text(r, before, 67, 11, converted_text(u.text_b, 11, 10), "user_text_b");
        // The same input word is expected twice, at 78 and again at 80.
        EXPECT_EQ(u16(r, 78), u.word_a);
        EXPECT_EQ(u16(r, 80), u.word_a);
        EXPECT_EQ(u16(r, 86), u.word_c);
        EXPECT_EQ(u16(r, 88), u.word_d);
        EXPECT_EQ(u32(r, 90), u.user_long);
        EXPECT_EQ(u16(r, 94), u.word_e);
        EXPECT_EQ(u16(r, 96), 0xFFFF);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(u16(r, 98 + 2 * k), u.words[k]);
        EXPECT_EQ(r[112], u.byte_a);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(r[114 + k], u.bytes[k]);
        EXPECT_EQ(r[122], u.byte_b);
        EXPECT_EQ(r[123], u.byte_c);
        EXPECT_EQ(r[124], u.byte_d);
        // With the fields checked above, these ranges cover all 128 bytes of the record, so a
        // value written to a wrong place fails somewhere. A new field must be taken out of the
        // zero ranges.
        expect_zero(r, 53, 14, "reserved");
        expect_zero(r, 82, 4, "reserved");
        expect_zero(r, 110, 2, "reserved");
        expect_zero(r, 113, 1, "reserved");
        expect_zero(r, 121, 1, "reserved");
        expect_zero(r, 125, 3, "reserved");
    }
}

// Returns the number of text pieces the messages use.
std::size_t check_messages(const fs::path& dir, const DataSet& set) {
    const auto heads = v304::read_data_file((dir / "MSGHEAD.DAT").string(), 114);
    const auto texts = v304::read_data_file((dir / "MSGTEXT.DAT").string(), 256);
    EXPECT_EQ(heads.update_flag, 0);
    EXPECT_EQ(texts.update_flag, 0);
    EXPECT_EQ(heads.active_records, set.headers.size());
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // count. The zero then also fails the caller's check of the piece count.
    if (heads.records.size() != set.headers.size()) {
        ADD_FAILURE() << "MSGHEAD.DAT holds " << heads.records.size() << " records";
        return 0;
    }
    // Pieces are handed out in order, so each chain continues where the last ended.
    uint16_t next_piece = texts.first_record;
    // One piece buffer serves the whole run: behind a piece's text lie the bytes the
    // piece written before it left there (zeros before the first).
    std::vector<uint8_t> previous_piece(256, 0);
    for (std::size_t i = 0; i < set.headers.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const OldMessageHeader& h = set.headers[i];
        const std::vector<uint8_t>& r = heads.records[i];
        const std::vector<uint8_t>& before = record_before(heads.records, i);
        EXPECT_EQ(r[0], 0);
        // The top three flag bits move down by two places, to bits 13, 12 and 11: 0x8000 becomes
        // 0x2000 and 0xFFFF becomes 0x3800. The lower bits are dropped, so 0x1FFF becomes 0.
        const uint16_t flags = uint16_t((h.flags & 0xE000) >> 2);
        EXPECT_EQ(u16(r, 1), flags);
        EXPECT_EQ(int32_t(u32(r, 3)), h.msg_number);
        EXPECT_EQ(r[7], h.msg_byte);
        expect_text(r, before, 8, 25, converted_text(h.text_a, 25, 24), "msg_text_a");
        expect_text(r, before, 33, 25, converted_text(h.text_b, 25, 24), "msg_text_b");
        expect_text(r, before, 58, 25, converted_text(h.text_c, 25, 24), "msg_text_c");
        EXPECT_EQ(u16(r, 85), h.msg_word);
        // The time goes from seconds to whole minutes and the rest is cut off, not rounded: 59
        // gives 0, 3599 gives 59 and 86399 gives 1439.
        EXPECT_EQ(u16(r, 87), uint16_t(h.seconds / 60));
        EXPECT_EQ(u32(r, 89), h.msg_long);
        EXPECT_TRUE(std::equal(h.msg_block, h.msg_block + 20, r.begin() + 93));
        EXPECT_EQ(r[113], 0);

        const Block& block = set.texts[i];
        const std::size_t length = expected_text_length(block);
        // The header holds the record number of its first text piece. Record numbers start at
        // first_record and not at 0, so it is subtracted before the number is used as an index.
        uint16_t piece = u16(r, 83);
        EXPECT_EQ(piece, next_piece);
        std::vector<uint8_t> text;
        std::size_t pieces = 0;
        // The longest text, 1024 bytes, takes five pieces. The bound lets a sixth one through, so
        // a chain that is too long shows up in the count below, while a chain that runs in a
        // circle still ends.
        while (piece != 0 && pieces <= 5) {
            // A wrong link must become a test failure, not a read outside the vector. The first
            // half also keeps the subtraction in the second from going below zero.
            if (piece < texts.first_record ||
                std::size_t(piece - texts.first_record) >= texts.records.size()) {
                ADD_FAILURE() << "link to record " << piece << " outside the file";
                break;
            }
            const std::vector<uint8_t>& t = texts.records[piece - texts.first_record];
            // The min keeps this at 0 if the pieces have already given more text than the input
            // holds; without it the unsigned difference would wrap to a huge number.
            const std::size_t remaining = length - std::min(length, text.size());
            // A piece has 256 bytes: one for its length, two for the link and 253 for text. A
            // length of 254 therefore needs two pieces, with 253 bytes and 1 byte.
            const std::size_t piece_length = std::min<std::size_t>(remaining, 253);
            EXPECT_EQ(t[0], piece_length) << "piece " << pieces;
            const uint16_t link = u16(t, 1);
            // The link is the next record number, or 0 in the last piece. The comparison is
            // strict, so a text of exactly 253 bytes fills one piece and has no empty second one
            // behind it.
            EXPECT_EQ(link, remaining > 253 ? uint16_t(piece + 1) : 0) << "piece " << pieces;
            // The length byte can hold up to 255, two more than the piece has room for. The min
            // keeps a wrong value from reading past the end of the record; the check of t[0] above
            // has reported it by then.
            text.insert(text.end(), t.begin() + 3,
                        t.begin() + 3 + std::min<std::size_t>(t[0], 253));
            // Compares the rest of the record with the same offsets of the piece written before
            // it. For a text of 254 bytes, the second piece holds 1 byte of its own and then 252
            // bytes of the first piece.
            EXPECT_TRUE(std::equal(t.begin() + 3 + std::min<std::size_t>(t[0], 253), t.end(),
                                   previous_piece.begin() + 3 + std::min<std::size_t>(t[0], 253)))
                << "bytes behind piece " << pieces;
            previous_piece = t;
            piece = link;
            ++pieces;
        }
        // Rounds the length up to full pieces: 253 gives 1, 254 gives 2, 506 gives 2, 507 gives 3
        // and 1024 gives 5.
        EXPECT_EQ(pieces, (length + 252) / 253);
        EXPECT_EQ(text, std::vector<uint8_t>(block.begin(), block.begin() + long(length)));
        next_piece = uint16_t(next_piece + pieces);
    }
    // The position after the last chain gives the number of records used. The header count and the
    // file's real size must both equal it, so the file holds no spare record and no chain shares a
    // piece with another.
    const std::size_t used = std::size_t(next_piece - texts.first_record);
    EXPECT_EQ(texts.active_records, used);
    EXPECT_EQ(texts.records.size(), used);
    return used;
}

void check_file_area(const fs::path& dir, const DataSet& set) {
    const auto file = v304::read_data_file((dir / "UDHEAD.DAT").string(), 107);
    EXPECT_EQ(file.update_flag, 0);
    EXPECT_EQ(file.active_records, set.entries.size());
    ASSERT_EQ(file.records.size(), set.entries.size());
    for (std::size_t i = 0; i < set.entries.size(); ++i) {
        SCOPED_TRACE("file entry " + std::to_string(i));
        const OldFileEntry& e = set.entries[i];
        const std::vector<uint8_t>& r = file.records[i];
        const std::vector<uint8_t>& before = record_before(file.records, i);
        const std::string file_name = converted_text(e.file_name, 13, 12);
        // The test for ".UD" is case-sensitive and looks at the last three characters, so
        // "lower.ud" and "TOOLS.UDX" do not match, while a bare ".UD" does. The size check comes
        // first because the start position of substr would wrap for a name shorter than three
        // characters.
        const bool ud = file_name.size() >= 3 && file_name.substr(file_name.size() - 3) == ".UD";
        EXPECT_EQ(r[0], 0);
        // Just bit 15 of the old flags is carried over. Bit 14 is worked out anew from the file
        // name: clear for a name ending in ".UD", set for the others, whatever the input had
        // there.
        EXPECT_EQ(u16(r, 1), uint16_t((e.flags & 0x8000) | (ud ? 0 : 0x4000)));
        std::string key = converted_text(e.entry_name, 16, 15);
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        // The key takes 15 bytes and has no NUL of its own when the name fills it, as with
        // "Abcdefghijklmno". Shorter names are padded with NULs, which a search key must copy.
        key.resize(15, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 3), 15), key);
        EXPECT_EQ(u16(r, 0x12), e.upload_date);
        EXPECT_EQ(r[0x14], e.area);
        EXPECT_EQ(r[0x15], e.entry_class);
        EXPECT_EQ(u16(r, 0x16), e.use_count);
        EXPECT_EQ(int32_t(u32(r, 0x18)), e.size);
        expect_text(r, before, 0x1C, 13, file_name, "file_name");
        expect_text(r, before, 0x29, 25, converted_text(e.uploader, 25, 24), "uploader");
        // The description comes from the 512-byte block at the same index as the entry, so the two
        // vectors must stay in step. At most 40 characters are kept. This field ends at byte 106,
        // the last of the record.
        expect_text(r, before, 0x42, 41, converted_text(set.descriptions[i].data(), 512, 40),
                    "description");
    }
}

// The caller file holds one record, which is the same for each board apart from the long value
// passed in. It is compared as a whole, so the bytes not set here must be zero.
void check_caller(const fs::path& dir, uint32_t info_long) {
    const auto file = v304::read_data_file((dir / "CALLER.DAT").string(), 72);
    EXPECT_EQ(file.update_flag, 0);
    ASSERT_EQ(file.records.size(), 1u);
    std::vector<uint8_t> expected(72, 0);
    put16(expected, 1, uint16_t(info_long));
    put16(expected, 3, uint16_t(info_long >> 16));
    std::memcpy(expected.data() + 10, "Sysop", 5);
    std::memcpy(expected.data() + 35, "Local Access", 12);
    expected[60] = 255;
    expected[61] = 1;
    put16(expected, 62, 33313);
    put16(expected, 64, 1);
    put16(expected, 66, 1);
    EXPECT_EQ(file.records[0], expected);
}

// What a finished conversion leaves behind. An .OLD file that was not deleted or a 3.04 file
// without a successor, such as SYSINFO.DAT or USERLOG.DAT, makes the comparison fail just as a
// missing new file does.
const std::set<std::string> converted_files = {
    "CALLER.DAT", "CFGINFO.DAT", "CRV.P",      "MSGHEAD.DAT", "MSGKEY.DAT",   "MSGTEXT.DAT",
    "NODE01.DAT", "UDHEAD.DAT",  "UDKEY1.DAT", "UDKEY2.DAT",  "USERDESC.DAT", "USERKEY.DAT"};

// Collects the names in a sorted set, because a directory is listed in no fixed order.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.insert(item.path().filename().string());
    return names;
}

// Every output file against the input; returns the number of text pieces.
std::size_t check_conversion(const fs::path& dir, const DataSet& set) {
    // The list of names is compared first, so a run that left or lost files shows this plainly
    // before the content checks report their details. A test that leaves .OLD files behind on
    // purpose must call the single checks below instead.
    EXPECT_EQ(files_in(dir), converted_files);
    EXPECT_EQ(read_file((dir / "CFGINFO.DAT").string()), expected_config(set.config));
    EXPECT_EQ(read_file((dir / "NODE01.DAT").string()), expected_node(set.config));
    check_users(dir, set);
    const std::size_t pieces = check_messages(dir, set);
    check_file_area(dir, set);
    check_caller(dir, set.info.info_long);
    return pieces;
}

// Fixture for tests that need one board: a test first calls write() to lay out the 3.04 set and
// CRV.P, may then damage or rename files, and calls run() last. Each test gets a new fixture
// object and with it its own directory. Tests that loop over many boards make a TempDir per round
// instead.
class UplevelTest : public ::testing::Test {
   protected:
    void write(const DataSet& set) {
        v304::write_set(set, dir_.path());
        v304::copy_parameter_file(dir_.path(), CRV_SOURCE_DIR);
    }
    // The answer is what the program reads at its question. The default says yes, so a plain run()
    // converts the board and uses up the 3.04 files; a test that still needs them must read them
    // before.
    test_support::RunResult run(const std::string& answer = "y\n") {
        return run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), answer);
    }
    fs::path path(const std::string& name) const { return dir_.path() / name; }
    TempDir dir_;
};

// A set that holds the edge cases of every record kind.
DataSet edge_set() {
    // The small set brings one user, one message and one file entry, which keep index 0. The
    // records added below therefore start at 1, and fixed indexes such as users[2] or entries[7]
    // count from there.
    DataSet set = v304::small_set();
    OldConfig& c = set.config;
    set_text(c.area_names[0], 21, "Notes");             // five letters over "* E-Mail *"
    std::memset(c.area_names[5], 'N', 21);              // no NUL in its field: cut to 20 characters
    std::memset(c.config_text, 'C', 11);                // no NUL: at most 10 characters
    set_text(c.dial_suffix[1], 21, "ABCDEFGHIJKLMNO");  // 15 characters: cut to 10
    set_text(c.dial_prefix[0], 21, "ATDT*70,,,,,,,,,,,,,");  // 20 characters, fits in 41

    // The names cover the cases of the key: several spaces, no space, a space at the end or the
    // start, an empty name, exactly 24 characters and bytes above 127. The flags mix carried and
    // dropped bits. The last accented name is split before its "a" because that letter would
    // otherwise be read as part of the hex number.
    const struct {
        std::string name;
        uint16_t flags;
    } users[] = {{"Mary Ann Jones", 0x1000},
                 {"sysop", 0x2FFF},
                 {"Bob ", 0xFFFF},
                 {" Alice", 0x4000},
                 {"", 0x8000},
                 {"Abcdefghijkl Mnopqrstuvw", 0},
                 {"Jos\xe9"
                  " Garc\xed"
                  "a",
                  0x0001},
                 {"John Smith", 0xD000}};
    for (const auto& u : users) {
        OldUser user = set.users[0];
        user.flags = u.flags;
        set_text(user.name, 25, u.name);
        set.users.push_back(user);
    }
    std::memset(set.users[2].text_a, 'T', 25);  // no NUL: all 25 characters, then byte 52 = 0
    std::memset(set.users[2].text_b, 'P', 11);  // no NUL: cut to 10
    // These two empty texts follow the longest ones on purpose: their fields must start with a NUL
    // and still show 24 of the T's and 9 of the P's of the user before. Moving either user
    // elsewhere would lose that case.
    set_text(set.users[3].text_a, 25, "");      // shorter texts after longer ones
    set_text(set.users[3].text_b, 11, "");

    // The lengths lie on both sides of the piece limits: 253 and 254 around one piece, 506 and 507
    // around two, then 1023 and 1024 at the end of the block. They take 1, 1, 2, 2, 2, 3, 5 and 5
    // pieces.
    const std::size_t lengths[] = {1, 253, 254, 300, 506, 507, 1023, 1024};
    // Most of these lie next to a full minute, an hour or the end of the day, to show that the
    // seconds are cut off. The minutes they must give are written out by hand in the test below,
    // in the same order.
    const int32_t seconds[] = {59, 60, 3599, 3600, 86399, 0, 7199, 125};
    // The first three entries set one carried bit each and the fourth sets every bit that is
    // dropped. The rest are mixtures, with all bits and none among them.
    const uint16_t flags[] = {0x8000, 0x4000, 0x2000, 0x1FFF, 0xFFFF, 0, 0xA000, 0x6000};
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        OldMessageHeader header = set.headers[0];
        header.msg_number = int32_t(100 + i);
        header.seconds = seconds[i];
        header.flags = flags[i];
        set.headers.push_back(header);
        set.texts.push_back(v304::text_of_length(lengths[i], uint8_t(i)));
    }
    std::memset(set.headers[3].text_c, 'S', 25);  // no NUL: cut to 24
    // A block without an empty line anywhere: taken whole, 1024 bytes.
    Block no_end(1024, 'x');
    // Puts single NULs at 40, 81 and so on up to 983, so the block has many line ends but no two
    // side by side, and the search for an empty line finds nothing.
    for (std::size_t i = 40; i < 1024; i += 41) no_end[i] = 0;
    // A last byte that differs from the rest shows that the 1024th byte was really copied and not
    // just a long enough run of 'x'.
    no_end[1023] = 'y';
    set.headers.push_back(set.headers[0]);
    set.texts.push_back(no_end);

    // Most of the file names circle around the ".UD" test: a real match, lower case, a longer
    // extension, the letters without the dot and the extension alone. The descriptions go from
    // empty over exactly 40 characters to 49, where the "tail" must be cut off.
    const struct {
        const char* entry_name;
        const char* file_name;
        std::string description;
    } entries[] = {
        {"newfile.ud", "NEWFILE.UD", ""},
        {"lower.ud", "lower.ud", std::string(40, 'D')},
        {"TOOLS.UDX", "TOOLS.UDX", std::string(45, 'E') + "tail"},
        {"ud", "UD", "two characters"},
        {".ud", ".UD", "just the extension"},
        {"Abcdefghijklmno", "ABCDEFGH.TXT", "fifteen-character entry name"},
        {"", "NONUL.TXT", ""},
    };
    for (const auto& e : entries) {
        OldFileEntry entry = set.entries[0];
        set_text(entry.entry_name, 16, e.entry_name);
        set_text(entry.file_name, 13, e.file_name);
        // The size before push_back is the index of the new entry. Odd entries have each bit but
        // the carried one, and even entries have just the carried one, so their converted flags
        // differ in bit 15.
        entry.flags = uint16_t(set.entries.size() % 2 ? 0x7FFF : 0x8000);
        entry.size = -1;
        // Class and area get values that differ within an entry (1 and 201 for the first one
        // added), so swapping the two neighbouring bytes cannot pass.
        entry.entry_class = uint8_t(set.entries.size());
        entry.area = uint8_t(200 + set.entries.size());
        set.entries.push_back(entry);
        set.descriptions.push_back(v304::description_block(e.description));
    }
    // Entry 7 is the last one of the table, whose empty name is a placeholder: set_text takes text
    // that ends, so the full field without a NUL is written here directly.
    std::memset(set.entries[7].entry_name, 'q', 16);    // no NUL: 15 characters
    std::memset(set.descriptions[7].data(), 'Z', 512);  // no NUL: cut to 40

    // The counts must be set after the last push_back. The program goes by them and not by the
    // file sizes: a count too small would leave records out, and one too large would end the run
    // with an error.
    set.info.user_count = int16_t(set.users.size());
    set.info.message_count = int16_t(set.headers.size());
    set.info.file_entry_count = int16_t(set.entries.size());
    // The four bytes all differ, so a wrong byte or word order in the caller record cannot go
    // unnoticed.
    set.info.info_long = 0x89ABCDEF;
    return set;
}

TEST_F(UplevelTest, ConvertsEdgeCasesOfEveryRecordKind) {
    const DataSet set = edge_set();
    write(set);
    const auto result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, edge_report);
    const std::size_t pieces = check_conversion(dir_.path(), set);
    // 1+1+1+2+2+2+3+5+5 pieces for the small set's text and the eight lengths, 5 for the block
    // without an empty line.
    EXPECT_EQ(pieces, 1u + 1 + 2 + 2 + 2 + 3 + 5 + 5 + 1 + 5);

    // Hand-checked spots, in case the expectation above shares a fault with the program.
    const auto users = v304::read_data_file(path("USERDESC.DAT").string(), 128);
    ASSERT_EQ(users.records.size(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(users.records[1].data() + 3), 24),
              std::string("JONES MARY ANN") + std::string(10, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(users.records[6].data() + 3), 24),
              "MNOPQRSTUVW ABCDEFGHIJKL");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(users.records[3].data() + 3), 5),
              std::string(" BOB\0", 5));
    EXPECT_EQ(u16(users.records[2], 1), 0x0000);
    EXPECT_EQ(u16(users.records[1], 1), 0x2000);
    const auto heads = v304::read_data_file(path("MSGHEAD.DAT").string(), 114);
    ASSERT_EQ(heads.records.size(), 10u);
    const uint16_t minutes[] = {0, 1, 59, 60, 1439, 0, 119, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u16(heads.records[1 + i], 87), minutes[i]) << i;
    const auto entries = v304::read_data_file(path("UDHEAD.DAT").string(), 107);
    ASSERT_EQ(entries.records.size(), 8u);
    const bool available[] = {true, false, true, true, true, false, true, true};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ((u16(entries.records[i], 1) & 0x4000) != 0, available[i]) << i;
    EXPECT_EQ(entries.records[0][0x14], 2);  // area from 3.04 byte 67
    EXPECT_EQ(entries.records[0][0x15], 4);  // class from 3.04 byte 66
    const auto node = read_file(path("NODE01.DAT").string());
    EXPECT_EQ(field_text(node, 158 + 11, 11), "ABCDEFGHIJ");
    const auto config = read_file(path("CFGINFO.DAT").string());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.data() + 64), 10),
              std::string("Notes\0il *", 10));
    EXPECT_EQ(field_text(config, 896, 22), "CCCCCCCCCC");
}

TEST_F(UplevelTest, KeysOfTheConvertedSetAreSearchable) {
    const DataSet set = edge_set();
    write(set);
    ASSERT_EQ(run().exit_code, 0);
    // The set is opened by its bare name, so the process has to stand in the test directory while
    // the record manager works with the files.
    test_support::ScopedCwd cwd(dir_.path());
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    // Key 0 belongs to the message headers, key 1 to the users, and keys 2 and 3 both index the
    // file entries, so these two must have the same count. No count may be lower than the records,
    // which shows that no key was lost on the way.
    EXPECT_EQ(idx_key_count(0), int16_t(set.headers.size()));
    EXPECT_EQ(idx_key_count(1), int16_t(set.users.size()));
    EXPECT_EQ(idx_key_count(2), int16_t(set.entries.size()));
    EXPECT_EQ(idx_key_count(3), int16_t(set.entries.size()));
    // The search key has the full 15 bytes of the stored key and the same NUL padding, so it
    // starts as zeros and just the letters are copied in.
    uint8_t key[15] = {};
    std::memcpy(key, "NEWFILE.UD", 10);
    uint8_t record[107];
    EXPECT_EQ(isam_find_equal(2, key, record), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 0x1C)), "NEWFILE.UD");
    // "LOWER.UD" is two characters shorter than "NEWFILE.UD". Without clearing, the old "UD" would
    // stay at the end of the key and the search would miss.
    std::memset(key, 0, sizeof key);
    std::memcpy(key, "LOWER.UD", 8);
    EXPECT_EQ(isam_find_equal(2, key, record), 0);
    // The key is found in capitals, yet the record still holds the file name in the lower case it
    // was given. Upper-casing applies to the key alone.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 0x1C)), "lower.ud");
    EXPECT_EQ(isam_close_set(), 0);
}

TEST_F(UplevelTest, ConvertsAGeneratedBoard) {
    const auto generated = run_program(CRV_CRVGEN_BIN,
                                       {"--seed", "11", "--users", "300", "--messages", "400",
                                        "--files", "250", dir_.path().string()},
                                       dir_.path(), "");
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    v304::copy_parameter_file(dir_.path(), CRV_SOURCE_DIR);
    const DataSet set = v304::read_set(dir_.path());
    ASSERT_EQ(set.users.size(), 300u);
    const auto result = run();
    EXPECT_EQ(result.exit_code, 0);
    // The generator writes descriptions of up to 77 characters: each longer than 40
    // is counted in the report.
    std::size_t long_descriptions = 0;
    for (const Block& d : set.descriptions)
        if (strnlen(reinterpret_cast<const char*>(d.data()), d.size()) > 40) ++long_descriptions;
    ASSERT_GT(long_descriptions, 0u);
    EXPECT_TRUE(result.err.starts_with(
        "uplevel: converted 300 users into USERDESC.DAT, 400 messages into MSGHEAD.DAT and 250 "
        "file entries into UDHEAD.DAT\nuplevel: UDHEAD.DAT: description cut to 40 characters in " +
        std::to_string(long_descriptions) + " of 250 file entries: "))
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    const std::size_t pieces = check_conversion(dir_.path(), set);
    EXPECT_GT(pieces, set.headers.size());  // the generator writes multi-piece texts
}

// The 3.04 files are read ahead 256 KB at a time and their records converted where
// the read-ahead holds them: with these counts a user (102 bytes), a header (114)
// and a file entry (68) each lie across the end of the first read-ahead of their
// file, and every record must still convert as the others do.
TEST_F(UplevelTest, RecordsAcrossTheEndOfAReadAheadConvertWhole) {
    const auto generated = run_program(CRV_CRVGEN_BIN,
                                       {"--seed", "5", "--users", "2600", "--messages", "2350",
                                        "--files", "3900", dir_.path().string()},
                                       dir_.path(), "");
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    v304::copy_parameter_file(dir_.path(), CRV_SOURCE_DIR);
    const DataSet set = v304::read_set(dir_.path());
    const auto result = run();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    check_conversion(dir_.path(), set);
}

// A power loss at any moment must leave either the 3.04 originals under their
// .OLD names or the whole new set on the disk: the renames reach the directory
// before anything new is written, and every new file and the directory are
// flushed after their last write and before the first original is deleted.
TEST_F(UplevelTest, NewSetIsDurableBeforeTheFirstOriginalIsDeleted) {
    write(v304::small_set());
    const std::string log = path("io.log").string();
    const auto result = run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), "y\n", {"CRV_IO_LOG=" + log});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto events = test_support::read_io_log(log);
    using test_support::first_event;
    using test_support::last_event_before;

    // The events are compared by their index in the log. The helpers answer with the end of the
    // range they searched when nothing matches, which is why some results are tested against that
    // end before they are used.
    const std::size_t first_write = first_event(events, "write");
    const std::size_t last_rename = last_event_before(events, events.size(), "rename");
    // Together the three checks demand the order rename, syncdir, write: the first directory sync
    // must come after the last rename and before the first write of any file.
    ASSERT_LT(last_rename, first_write);
    EXPECT_LT(first_event(events, "syncdir"), first_write);
    EXPECT_GT(first_event(events, "syncdir"), last_rename);

    const std::size_t first_remove = first_event(events, "remove");
    ASSERT_LT(first_remove, events.size());
    // The last write of the whole log and the last write before the first deletion must be the
    // same event, so a single write behind that deletion makes the two differ.
    EXPECT_EQ(last_event_before(events, events.size(), "write"),
              last_event_before(events, first_remove, "write"));  // nothing written after
    std::size_t last_file_sync = 0;
    for (const char* name :
         {"CFGINFO.DAT", "NODE01.DAT", "MSGHEAD.DAT", "MSGKEY.DAT", "MSGTEXT.DAT", "USERDESC.DAT",
          "USERKEY.DAT", "UDHEAD.DAT", "UDKEY1.DAT", "UDKEY2.DAT", "CALLER.DAT"}) {
        SCOPED_TRACE(name);
        const std::size_t sync = last_event_before(events, first_remove, "sync", name);
        ASSERT_LT(sync, first_remove);
        const std::size_t last_write = last_event_before(events, first_remove, "write", name);
        // A result equal to first_remove means that no write of this file was logged. Such a file
        // still needs its sync, which is asserted above, but there is no write to compare it with.
        if (last_write != first_remove) {
            EXPECT_GT(sync, last_write);
        }
        last_file_sync = std::max(last_file_sync, sync);
    }
    // The latest directory sync has to follow the latest file sync. An early one, such as the one
    // after the renames, would not cover the names of the new files.
    const std::size_t dir_sync = last_event_before(events, first_remove, "syncdir");
    EXPECT_GT(dir_sync, last_file_sync);
    EXPECT_LT(dir_sync, first_remove);
}

TEST_F(UplevelTest, AnythingButYesLeavesEveryFileAsItWas) {
    write(v304::small_set());
    const auto before = v304::snapshot(dir_.path());
    // The answers share one directory, so each round also starts from what the rounds before left.
    // They include an empty input, a missing line end and a 'y' behind a space, which must not
    // count as yes.
    for (const std::string answer : {"n\n", "no\n", "\n", "", " y\n", "N", "x\n"}) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        const auto result = run(answer);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(v304::snapshot(dir_.path()), before);
    }
}

TEST(UplevelAnswer, EveryFormOfYesConverts) {
    for (const std::string answer : {"y\n", "Y\n", "yes\n", "Yes please\n", "y"}) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        // A yes converts the board, so unlike the refused answers each of these needs a new
        // directory with a new set.
        TempDir dir;
        const DataSet set = v304::small_set();
        v304::write_set(set, dir.path());
        v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
        const auto result = run_program(CRV_UPLEVEL_BIN, {}, dir.path(), answer);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(files_in(dir.path()), converted_files);
    }
}

// What a directory holds, without reading through anything that is not a
// regular file (a FIFO would block): each name with its kind, a regular file's
// bytes and a link's target.
using Listing = std::vector<std::tuple<std::string, int, std::vector<uint8_t>>>;
Listing listing(const fs::path& dir) {
    Listing items;
    for (const auto& item : fs::directory_iterator(dir)) {
        // symlink_status describes the link itself and does not follow it. A link to nowhere thus
        // stays a link in the listing, and it is tested before the regular files so that its
        // target is noted and not opened.
        const fs::file_status status = fs::symlink_status(item.path());
        std::vector<uint8_t> content;
        if (fs::is_symlink(status)) {
            const std::string target = fs::read_symlink(item.path()).string();
            content.assign(target.begin(), target.end());
        } else if (fs::is_regular_file(status)) {
            content = read_file(item.path().string());
        }
        items.emplace_back(item.path().filename().string(), int(status.type()), content);
    }
    // Sorting makes two listings comparable with ==, whatever order the directory gives its
    // entries in. The listing does not go down into subdirectories.
    std::sort(items.begin(), items.end());
    return items;
}

// The first line of standard error is the framed message, the second says which
// file and why: "uplevel: FILE: ...".
void expect_failure(const test_support::RunResult& result, const std::string& message,
                    const std::string& detail) {
    // The banner is expected for failures too, since the program asks its question before it
    // checks anything.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, banner);
    const std::string first = framed(message);
    // This has to be an ASSERT: if standard error were shorter than the framed message, the substr
    // below would throw.
    ASSERT_EQ(result.err.substr(0, first.size()), first) << result.err;
    const std::string rest = result.err.substr(first.size());
    // The detail is compared as a prefix, so a case can leave out the advice that follows the
    // reason. The count of line ends below then makes sure that exactly one such line was printed.
    EXPECT_EQ(rest.substr(0, detail.size()), detail) << result.err;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << result.err;
}

// Replaces a 3.04 file by a link to nowhere.
void dangle(const fs::path& dir, const std::string& name) {
    // The name is given without its extension. The file must go first, because a symlink cannot be
    // created over an existing name.
    fs::remove(dir / (name + ".DAT"));
    fs::create_symlink("nowhere", dir / (name + ".DAT"));
}

void edit_parameters(const fs::path& dir, const std::string& from, const std::string& to) {
    const auto bytes = read_file((dir / "CRV.P").string());
    std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(from);
    // Without this check a text that no longer occurs in CRV.P would leave a case testing an
    // undamaged file. Only the first match is replaced, so the pattern must hold enough of its
    // line to hit the right place.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    test_support::write_text((dir / "CRV.P").string(), text);
}

// Each case damages a valid set (its records before writing, or its files after);
// the run must stop with the message and a line that names the file and says why,
// exit code 1, and leave the directory exactly as it found it: the checks before
// the first rename refuse most of these, the undo puts the rest back.
struct FailureCase {
    // The two functions may be null when a case needs only one kind of damage. change_set works on
    // the records before they are written, for instance to raise a count, and change_files works
    // on the directory once the set and CRV.P are in it.
    const char* name;
    void (*change_set)(DataSet& set);
    void (*change_files)(const fs::path& dir);
    const char* message;
    const char* detail;  // the start of the second line
};

const FailureCase failure_cases[] = {
    {"missing USERLOG.DAT", nullptr, [](const fs::path& d) { fs::remove(d / "USERLOG.DAT"); },
     "Can't rename old files", "uplevel: USERLOG.DAT: No such file or directory"},
    {"missing CFGINFO.DAT", nullptr, [](const fs::path& d) { fs::remove(d / "CFGINFO.DAT"); },
     "Can't rename old files", "uplevel: CFGINFO.DAT: No such file or directory"},
    {"MSGKEY.OLD left from an earlier run", nullptr,
     [](const fs::path& d) { test_support::write_text((d / "MSGKEY.OLD").string(), "earlier"); },
     "Can't rename old files", "uplevel: MSGKEY.OLD: is left from an earlier run"},
    {"udkey2.old in lower case left from an earlier run", nullptr,
     [](const fs::path& d) { test_support::write_text((d / "udkey2.old").string(), "earlier"); },
     "Can't rename old files", "uplevel: udkey2.old: is left from an earlier run"},
    {"MSGKEY.DAT is a directory", nullptr,
     [](const fs::path& d) {
         fs::remove(d / "MSGKEY.DAT");
         fs::create_directory(d / "MSGKEY.DAT");
     },
     "Can't rename old files",
     "uplevel: MSGKEY.DAT: not a regular file (a directory), so it is not used (put the "
     "board's file in its place; nothing was changed)"},
    {"USERLOG.DAT is a FIFO", nullptr,
     [](const fs::path& d) {
         fs::remove(d / "USERLOG.DAT");
         ASSERT_TRUE(test_support::make_fifo(d / "USERLOG.DAT"));
     },
     "Can't rename old files",
     "uplevel: USERLOG.DAT: not a regular file (a FIFO), so it is not used (put the board's "
     "file in its place; nothing was changed)"},
    {"MSGHEAD.DAT and msghead.dat", nullptr,
     [](const fs::path& d) { fs::copy_file(d / "MSGHEAD.DAT", d / "msghead.dat"); },
     "Can't rename old files", "uplevel: MSGHEAD.DAT: names that differ only in case: "},
    // A dangling link cannot be renamed as the file it stands for.
    {"SYSINFO.DAT a dangling link", nullptr, [](const fs::path& d) { dangle(d, "SYSINFO"); },
     "Can't rename old files", "uplevel: SYSINFO.DAT: No such file or directory"},
    {"CFGINFO.DAT a dangling link", nullptr, [](const fs::path& d) { dangle(d, "CFGINFO"); },
     "Can't rename old files", "uplevel: CFGINFO.DAT: No such file or directory"},
    {"USERDESC.DAT a dangling link", nullptr, [](const fs::path& d) { dangle(d, "USERDESC"); },
     "Can't rename old files", "uplevel: USERDESC.DAT: No such file or directory"},
    {"UDDESC.DAT a dangling link", nullptr, [](const fs::path& d) { dangle(d, "UDDESC"); },
     "Can't rename old files", "uplevel: UDDESC.DAT: No such file or directory"},
    {"SYSINFO of 31 bytes", nullptr,
     [](const fs::path& d) { fs::resize_file(d / "SYSINFO.DAT", 31); },
     "Can't read from SYSINFO.OLD", "uplevel: SYSINFO.DAT: holds 31 bytes"},
    {"negative user count", [](DataSet& s) { s.info.user_count = -1; }, nullptr,
     "Can't read from SYSINFO.OLD", "uplevel: SYSINFO.DAT: the user count is -1"},
    {"negative message count", [](DataSet& s) { s.info.message_count = -5; }, nullptr,
     "Can't read from SYSINFO.OLD", "uplevel: SYSINFO.DAT: the message count is -5"},
    {"negative file entry count", [](DataSet& s) { s.info.file_entry_count = -32768; }, nullptr,
     "Can't read from SYSINFO.OLD", "uplevel: SYSINFO.DAT: the file entry count is -32768"},
    {"NODE01.DAT there already", nullptr,
     [](const fs::path& d) { fs::create_directory(d / "NODE01.DAT"); }, "Can't open NODE01.DAT",
     "uplevel: NODE01.DAT: exists already"},
    {"node01.dat in lower case there already", nullptr,
     [](const fs::path& d) { fs::create_symlink("/dev/full", d / "node01.dat"); },
     "Can't open NODE01.DAT", "uplevel: node01.dat: exists already"},
    {"CALLER.DAT there already", nullptr,
     [](const fs::path& d) { test_support::write_text((d / "CALLER.DAT").string(), "mine"); },
     "Can't create ISAM files", "uplevel: CALLER.DAT: exists already"},
    {"no parameter file", nullptr, [](const fs::path& d) { fs::remove(d / "CRV.P"); },
     "Can't create ISAM files", "uplevel: CRV.P: No such file or directory"},
    {"empty parameter file", nullptr,
     [](const fs::path& d) { test_support::write_text((d / "CRV.P").string(), ""); },
     "Can't create ISAM files", "uplevel: CRV.P: the header group is incomplete"},
    {"garbage parameter file", nullptr,
     [](const fs::path& d) {
         test_support::write_text((d / "CRV.P").string(),
                                  "\x7f"
                                  "ELF\1\1");
     },
     "Can't create ISAM files", "uplevel: CRV.P: the header group is incomplete"},
    {"parameter file a directory", nullptr,
     [](const fs::path& d) {
         fs::remove(d / "CRV.P");
         fs::create_directory(d / "CRV.P");
     },
     "Can't create ISAM files", "uplevel: CRV.P: not a regular file (a directory)"},
    {"parameter file a FIFO", nullptr,
     [](const fs::path& d) {
         fs::remove(d / "CRV.P");
         ASSERT_TRUE(test_support::make_fifo(d / "CRV.P"));
     },
     "Can't create ISAM files", "uplevel: CRV.P: not a regular file (a FIFO)"},
    {"segment past the record", nullptr,
     [](const fs::path& d) { edit_parameters(d, "3 24\n", "110 24\n"); }, "Can't create ISAM files",
     "uplevel: CRV.P: key 1 (USERKEY.DAT): segment 1 (offset 110, length 24) does not lie "
     "inside"},
    {"one key number twice", nullptr,
     [](const fs::path& d) { edit_parameters(d, "3 UDKEY2.DAT", "2 UDKEY2.DAT"); },
     "Can't create ISAM files", "uplevel: CRV.P: key number 2 is named by two index groups"},
    {"user records of 100 bytes", nullptr,
     [](const fs::path& d) { edit_parameters(d, "USERDESC.DAT 128", "USERDESC.DAT 100"); },
     "Can't create ISAM files",
     "uplevel: CRV.P: data file 2 (USERDESC.DAT) has records of 100 bytes; the board's layout "
     "takes 128"},
    {"caller records of 1024 bytes", nullptr,
     [](const fs::path& d) { edit_parameters(d, "CALLER.DAT 72", "CALLER.DAT 1024"); },
     "Can't create ISAM files",
     "uplevel: CRV.P: data file 4 (CALLER.DAT) has records of 1024 bytes; the board's layout "
     "takes 72"},
    {"four data files", nullptr,
     [](const fs::path& d) {
         edit_parameters(d, "100 4 4 5 0", "100 4 4 4 0");
         edit_parameters(d, "CALLER.DAT 72 0", "");
     },
     "Can't create ISAM files", "uplevel: CRV.P: it lists 4 data files; the board has 5"},
    {"one file named twice", nullptr,
     [](const fs::path& d) { edit_parameters(d, "CALLER.DAT", "userdesc.dat"); },
     "Can't create ISAM files", "uplevel: CRV.P: userdesc.dat is named twice"},
    {"a data file named SYSINFO.OLD", nullptr,
     [](const fs::path& d) { edit_parameters(d, "CALLER.DAT", "SYSINFO.OLD"); },
     "Can't create ISAM files", "uplevel: CRV.P: SYSINFO.OLD names SYSINFO.OLD, a 3.04 file that a conversion keeps"},
    {"an index named ./cfginfo.dat", nullptr,
     [](const fs::path& d) { edit_parameters(d, "UDKEY2.DAT", "./cfginfo.dat"); },
     "Can't create ISAM files", "uplevel: CRV.P: ./cfginfo.dat names the board's configuration file CFGINFO.DAT"},
    {"a data file named through a directory and ..", nullptr,
     [](const fs::path& d) { edit_parameters(d, "CALLER.DAT", "nowhere\\..\\Userlog.Old"); },
     "Can't create ISAM files",
     "uplevel: CRV.P: nowhere\\..\\Userlog.Old names USERLOG.OLD, a 3.04 file"},
    {"a data file that is a link to CRV.P", nullptr,
     [](const fs::path& d) {
         fs::create_symlink("CRV.P", d / "board.lnk");
         edit_parameters(d, "CALLER.DAT", "board.lnk");
     },
     "Can't create ISAM files", "uplevel: CRV.P: board.lnk is the same file as the parameter file"},
    {"CFGINFO of 1815 bytes", nullptr,
     [](const fs::path& d) { fs::resize_file(d / "CFGINFO.DAT", 1815); },
     "Can't read from CFGINFO.OLD", "uplevel: CFGINFO.OLD: ends before the records"},
    {"user count beyond the file", [](DataSet& s) { s.info.user_count = 2; }, nullptr,
     "Can't read from USERDESC.OLD", "uplevel: USERDESC.OLD: ends before the records"},
    {"message count beyond MSGHEAD", [](DataSet& s) { s.info.message_count = 2; }, nullptr,
     "Can't read from MSGHEAD.OLD", "uplevel: MSGHEAD.OLD: ends before the records"},
    {"text block cut short", nullptr,
     [](const fs::path& d) { fs::resize_file(d / "MSGTEXT.DAT", 1023); },
     "Can't read from MSGTEXT.OLD", "uplevel: MSGTEXT.OLD: ends before the records"},
    {"file count beyond UDHEAD", [](DataSet& s) { s.info.file_entry_count = 2; }, nullptr,
     "Can't read from UDHEAD.OLD", "uplevel: UDHEAD.OLD: ends before the records"},
    {"description block cut short", nullptr,
     [](const fs::path& d) { fs::resize_file(d / "UDDESC.DAT", 511); },
     "Can't read from UDDESC.OLD", "uplevel: UDDESC.OLD: ends before the records"},
    {"two entries with one file name",
     [](DataSet& s) {
         s.entries.push_back(s.entries[0]);
         s.descriptions.push_back(s.descriptions[0]);
         set_text(s.entries[1].entry_name, 16, "GAME.ZIP");  // upper-cased alike: same key
         s.info.file_entry_count = 2;
     },
     nullptr, "Can't write to UDHEAD.DAT",
     "uplevel: UDKEY1.DAT: status 2: already holds the key (every file is put back as it "
     "was)"},
};

TEST(UplevelFailure, EachStopsWithItsMessageAndLeavesTheDirectoryAsItWas) {
    for (const FailureCase& c : failure_cases) {
        SCOPED_TRACE(c.name);
        // Windows has no FIFOs or /dev/full, lets only privileged users make
        // links, and its names ignore case.
        const std::string name = c.name;
        if (test_support::ON_WINDOWS &&
            (name.find("FIFO") != std::string::npos || name.find(" link") != std::string::npos ||
             name == "MSGHEAD.DAT and msghead.dat" ||
             name == "node01.dat in lower case there already"))
            continue;
        TempDir dir;
        DataSet set = v304::small_set();
        if (c.change_set) c.change_set(set);
        v304::write_set(set, dir.path());
        v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
        if (c.change_files) c.change_files(dir.path());
        const Listing before = listing(dir.path());
        const auto result = run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n");
        expect_failure(result, c.message, c.detail);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// Another program holds CRV.P or one of the 3.04 files: the run ends after its
// banner, before its question, with the file and its holder named and nothing
// checked further, renamed or created.
TEST_F(UplevelTest, ASetInUseIsRefusedBeforeTheQuestion) {
    SKIP_ON_WINDOWS("Windows cannot tell which process holds a lock, which these lines name");
    write(v304::small_set());
    const Listing before = listing(dir_.path());
    const std::string holder = "uplevel_test, process " + std::to_string(::getpid());
    for (const char* held : {"CRV.P", "MSGTEXT.DAT", "SYSINFO.DAT"}) {
        SCOPED_TRACE(held);
        std::optional<platform::SetLock> other_program{std::in_place, platform::LockKind::shared};
        ASSERT_EQ(platform::lock_file(path(held).string()), platform::LockResult::taken);
        const auto result = run();
        other_program.reset();
        EXPECT_EQ(result.exit_code, 1);
        const std::string without_question = banner.substr(0, banner.find("Are you sure?"));
        EXPECT_EQ(result.out, without_question);
        EXPECT_EQ(result.err, framed("Can't rename old files") + "uplevel: " + held +
                                  ": another program is using the set: " + holder +
                                  " (wait until it has finished, then run this again; nothing "
                                  "was changed)\n");
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// A second UPLEVEL started while the first waits at its question is refused at
// once, without the question; the first, answered, then converts the board.
TEST_F(UplevelTest, ASecondUplevelIsRefusedWhileTheFirstAsks) {
    SKIP_ON_WINDOWS("Windows cannot tell which process holds a lock, which these lines name");
    const DataSet set = v304::small_set();
    write(set);
    test_support::RunningProgram first(CRV_UPLEVEL_BIN, {}, dir_.path());
    ASSERT_TRUE(first.wait_for("Are you sure? ", 20));
    const Listing before = listing(dir_.path());
    const auto second = run();
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, banner.substr(0, banner.find("Are you sure?")));
    EXPECT_NE(second.err.find(framed("Can't rename old files") +
                              "uplevel: CRV.P: another program is using the set: uplevel, "
                              "process "),
              std::string::npos)
        << second.err;
    EXPECT_EQ(listing(dir_.path()), before);
    const auto done = first.finish("y\n", 20);
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    check_conversion(dir_.path(), set);
}

// UPLEVEL at its question holds the 3.04 files themselves: crvdump --v304 is
// refused even where no CRV.P is there to lock.
TEST_F(UplevelTest, TheOldFilesAreHeldFromTheQuestionOn) {
    SKIP_ON_WINDOWS("Windows cannot tell which process holds a lock, which these lines name");
    write(v304::small_set());
    fs::remove(path("CRV.P"));
    test_support::RunningProgram first(CRV_UPLEVEL_BIN, {}, dir_.path());
    ASSERT_TRUE(first.wait_for("Are you sure? ", 20));
    const auto dump = run_program(CRV_CRVDUMP_BIN, {"users", "--v304"}, dir_.path(), "");
    EXPECT_EQ(dump.exit_code, 2);
    EXPECT_NE(dump.err.find("SYSINFO.DAT: another program is using the set: uplevel, process "),
              std::string::npos)
        << dump.err;
    EXPECT_EQ(dump.out, "");
    const auto done = first.finish("n\n", 20);
    EXPECT_EQ(done.exit_code, 0) << done.err;
}

// While UPLEVEL holds the set in the middle of its conversion (stopped there by
// the block layer's seam), SHELVER and crvstat are refused and change nothing;
// the conversion then goes on to its end.
TEST_F(UplevelTest, OtherProgramsAreRefusedWhileTheConversionRuns) {
    SKIP_ON_WINDOWS("Windows cannot tell which process holds a lock, which these lines name");
    const DataSet set = v304::small_set();
    write(set);
    TempDir io;
    test_support::write_text(io.file("answer"), "y\n");
    const std::string script =
        "io=\"$1\"; CRV_BLK_INTERRUPT_AT_WRITE=10:stop \"$0\" < \"$io/answer\" > \"$io/out\" "
        "2> \"$io/err\" & pid=$!; i=0; "
        "until grep -q '^State:.*T' /proc/$pid/status 2>/dev/null || [ $i -ge 6000 ]; do "
        "sleep 0.01; i=$((i+1)); done; "
        "ls > \"$io/held\"; "
        "mkdir \"$io/new\" && echo x > \"$io/new/A.TXT\" && \"$2\" \"$io/new/*.*\" < /dev/null "
        "> \"$io/shelver.out\" 2> \"$io/shelver.err\"; echo $? > \"$io/shelver.status\"; "
        "\"$3\" > \"$io/crvstat.out\" 2> \"$io/crvstat.err\"; echo $? > \"$io/crvstat.status\"; "
        "ls > \"$io/after\"; kill -CONT $pid; wait $pid; echo $? > \"$io/status\"";
    const auto shell = run_program(
        "/bin/sh",
        {"-c", script, CRV_UPLEVEL_BIN, io.path().string(), CRV_SHELVER_BIN, CRV_CRVSTAT_BIN},
        dir_.path(), "");
    ASSERT_EQ(shell.exit_code, 0) << shell.err;
    auto text = [&](const char* name) {
        const auto bytes = read_file(io.file(name));
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text("shelver.status"), "1\n");
    EXPECT_NE(text("shelver.err").find("CRV.P: another program is using the set"),
              std::string::npos)
        << text("shelver.err");
    EXPECT_NE(text("crvstat.status"), "0\n");
    EXPECT_NE(text("crvstat.err").find("another program is using the set"), std::string::npos)
        << text("crvstat.err");
    EXPECT_EQ(text("held"), text("after"));  // the refused programs made no file
    EXPECT_EQ(text("status"), "0\n");
    EXPECT_EQ(text("out"), banner);
    EXPECT_EQ(text("err"), small_report);
    check_conversion(dir_.path(), set);
}

// The n-th rename fails (a seam of the platform layer): the renames before it are
// undone, last first, and nothing new is written.
TEST(UplevelFailure, PartialRenamesAreUndone) {
    // Each of the twelve files has its turn as the one whose rename fails, so the undo is tested
    // with 0 up to 11 renames to take back.
    for (int n = 1; n <= 12; ++n) {
        const std::string name = v304::conversion_list[n - 1];
        SCOPED_TRACE(name);
        TempDir dir;
        v304::write_set(v304::small_set(), dir.path());
        v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
        const Listing before = listing(dir.path());
        const std::string log = (dir.path() / "io.log").string();
        const auto result =
            run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n",
                        {"CRV_FAIL_AT_RENAME=" + std::to_string(n), "CRV_IO_LOG=" + log});
        expect_failure(result, "Can't rename old files",
                       "uplevel: " + name + ".DAT: cannot be renamed to " + name +
                           ".OLD: Input/output error (every file is put back as it was)");
        const auto events = test_support::read_io_log(log);
        // The log lies in the board's directory but was not there when the first listing was
        // taken. It must be deleted before the comparison, after its events have been read.
        fs::remove(log);
        EXPECT_EQ(listing(dir.path()), before);
        std::vector<std::string> renames;
        for (const auto& e : events) {
            EXPECT_NE(e.kind, "write");
            if (e.kind == "rename") renames.push_back(e.name + " " + e.to);
        }
        std::vector<std::string> expected;
        // The failed rename itself is not in the log. For n = 3 the expected list is the first and
        // second file forward, then the second and first file back.
        for (int i = 0; i < n - 1; ++i)
            expected.push_back(std::string(v304::conversion_list[i]) + ".DAT " +
                               v304::conversion_list[i] + ".OLD");
        for (int i = n - 2; i >= 0; --i)
            expected.push_back(std::string(v304::conversion_list[i]) + ".OLD " +
                               v304::conversion_list[i] + ".DAT");
        EXPECT_EQ(renames, expected);
    }
}

// A rename back that fails too is named, with what the operator must do; the
// rest of the undo goes on.
TEST_F(UplevelTest, AnOriginalThatCannotBeRenamedBackIsNamed) {
    DataSet set = v304::small_set();
    // A count above the real number of entries makes the run stop late, after the renames and with
    // new files already written, so the undo has real work to do.
    set.info.file_entry_count = 3;  // only one entry is there: the run stops in the file area
    write(set);
    // Renames 1 to 12 go forward; 13 is the first rename back, of USERLOG.OLD.
    const auto result =
        run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), "y\n", {"CRV_FAIL_AT_RENAME=13"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, framed("Can't read from UDHEAD.OLD") +
                              "uplevel: UDHEAD.OLD: ends before the records that SYSINFO counts "
                              "(the 3.04 file is short or damaged: restore it from a copy; the "
                              "board is not whole again: see the lines below and RECOVERY in "
                              "uplevel(1))\n"
                              "uplevel: USERLOG.OLD: cannot be renamed back to USERLOG.DAT: "
                              "Input/output error (rename it by hand)\n");
    std::set<std::string> expected = {"CRV.P", "USERLOG.OLD"};
    // The first eleven files have their .DAT names back, and only the twelfth, USERLOG, is still
    // .OLD. As nothing else is expected, the new files must be gone too, although one step of the
    // undo failed.
    for (int i = 0; i < 11; ++i) expected.insert(std::string(v304::conversion_list[i]) + ".DAT");
    EXPECT_EQ(files_in(dir_.path()), expected);
}

// The undo removes a file of the set where it was created, in a directory that
// CRV.P names in another case than the disk has it.
TEST_F(UplevelTest, UndoFindsTheSetsFilesWhereTheyWereCreated) {
    DataSet set = v304::small_set();
    set.info.file_entry_count = 2;  // only one entry is there: the run stops in the file area
    write(set);
    // The disk has the directory in capitals while CRV.P names it in small letters and with a
    // backslash, so the program must find the real directory both when it creates the file and
    // when it removes it.
    fs::create_directory(path("LOGS"));
    edit_parameters(dir_.path(), "CALLER.DAT", "logs\\CALLER.DAT");
    const Listing before = listing(dir_.path());
    const auto result = run();
    expect_failure(result, "Can't read from UDHEAD.OLD", "uplevel: UDHEAD.OLD: ends before");
    EXPECT_EQ(listing(dir_.path()), before);
    // The listing above shows LOGS as one entry without looking inside, so a CALLER.DAT left in
    // there would be missed without this check.
    EXPECT_TRUE(fs::is_empty(path("LOGS")));
}

// A file-size limit of 1024 bytes (with its signal ignored) makes the 1218-byte
// write of CFGINFO.DAT come back short: the partial file goes and the original
// CFGINFO.DAT is back.
TEST_F(UplevelTest, ShortWriteOfTheConfigurationIsUndone) {
    SKIP_ON_WINDOWS("a file-size limit is set with the POSIX shell's ulimit");
    write(v304::small_set());
    const Listing before = listing(dir_.path());
    const auto result =
        run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\"", CRV_UPLEVEL_BIN},
                    dir_.path(), "y\n");
    expect_failure(result, "Can't write to CFGINFO.DAT",
                   "uplevel: CFGINFO.DAT: only 1024 of 1218 bytes could be written (make room on "
                   "the disk; every file is put back as it was)");
    EXPECT_EQ(listing(dir_.path()), before);
}

// The third deletion (MSGKEY.OLD) fails: the new set is the board by then, so
// nothing is undone and the remaining .OLD files stay for the operator to delete.
TEST_F(UplevelTest, FailedDeletionStopsAtTheFirstOldFileItCannotKill) {
    const DataSet set = v304::small_set();
    write(set);
    const auto result =
        run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), "y\n", {"CRV_FAIL_AT_REMOVE=3"});
    expect_failure(result, "Can't kill old files",
                   "uplevel: MSGKEY.OLD: Input/output error (the 4.20 data set is whole: run "
                   "uplevel --undo to delete the remaining .OLD files)");
    EXPECT_FALSE(fs::exists(path("CFGINFO.OLD")));
    EXPECT_FALSE(fs::exists(path("SYSINFO.OLD")));
    for (const char* name : v304::conversion_list) {
        if (std::string(name) == "CFGINFO" || std::string(name) == "SYSINFO") continue;
        EXPECT_TRUE(fs::exists(path(std::string(name) + ".OLD"))) << name;
    }
    check_users(dir_.path(), set);
    check_messages(dir_.path(), set);
    check_file_area(dir_.path(), set);
    check_caller(dir_.path(), set.info.info_long);
}

// The stages of the run that go through the record manager, in the order the run
// meets them; the text and header messages of one message interleave.
const std::vector<std::vector<std::string>> record_manager_stages = {
    {"Can't create ISAM files"},
    {"Can't write to USERDESC.DAT"},
    {"Can't add to MSGTEXT.DAT", "Can't write to MSGTEXT.DAT", "Can't write to MSGHEAD.DAT"},
    {"Can't write to UDHEAD.DAT"},
    {"Can't write to CALLER.DAT"},
    {"Can't close ISAM files"},
};

// The stage of the framed message that starts standard error, or -1.
int stage_of(const std::string& err) {
    // rfind with start position 0 can match only at the very beginning, so a message further down
    // in the output does not count. The position in the outer list is the stage; messages in one
    // row are equal in rank.
    for (std::size_t s = 0; s < record_manager_stages.size(); ++s)
        for (const std::string& message : record_manager_stages[s])
            if (err.rfind(framed(message), 0) == 0) return int(s);
    // The -1 is lower than any stage, so a message that does not come from the record manager
    // fails the order check of the caller at once.
    return -1;
}

// Lines the record manager prints for each file it cannot close.
bool only_close_lines(const std::string& text) {
    // Each message brings its line feed at the front and none at the end. The pattern must cover
    // the whole text and needs at least one such line, so an empty text does not match.
    static const std::regex line(R"((\nCould not close (data|index) file \d+\. Error \d+\.)+)");
    return std::regex_match(text, line);
}

// One failed block transfer at a time, at every transfer of a small conversion: each
// run must stop with the message of the stage the transfer belongs to (stages in
// order as the failing transfer moves on) and put the directory back as it was,
// until a transfer past the last one lets the conversion succeed. A failure that
// were lost would end a run with exit code 0 too early.
TEST(UplevelRecordManagerFailure, EveryFailedTransferStopsWithItsStageMessageAndIsUndone) {
    for (const char* kind : {"write", "seek"}) {
        SCOPED_TRACE(kind);
        std::set<std::string> seen;
        int last_stage = 0;
        bool converted = false;
        for (int n = 1; n <= 400 && !converted; ++n) {
            SCOPED_TRACE("transfer " + std::to_string(n));
            TempDir dir;
            v304::write_set(v304::small_set(), dir.path());
            v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
            const Listing before = listing(dir.path());
            const auto result =
                run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n",
                            {"CRV_BLK_FAIL=" + std::string(kind) + ":" + std::to_string(n)});
            if (result.exit_code == 0) {
                EXPECT_EQ(result.err, small_report);
                EXPECT_EQ(files_in(dir.path()), converted_files);
                converted = true;
                break;
            }
            ASSERT_EQ(result.exit_code, 1) << result.err;
            const int stage = stage_of(result.err);
            ASSERT_GE(stage, last_stage) << result.err;
            last_stage = stage;
            const std::string message = result.err.substr(0, result.err.find('\n') + 1);
            seen.insert(message);
            const std::string detail = result.err.substr(message.size());
            EXPECT_TRUE(std::regex_match(
                detail, std::regex(R"(uplevel: \S+: status \d+: [^\n]+ )"
                                   R"(\(every file is put back as it was\)\n)")))
                << detail;
            EXPECT_EQ(listing(dir.path()), before);
            ASSERT_EQ(result.out.substr(0, banner.size()), banner);
            const std::string after_banner = result.out.substr(banner.size());
            if (message == framed("Can't close ISAM files")) {
                EXPECT_TRUE(only_close_lines(after_banner)) << after_banner;
            } else {
                EXPECT_EQ(after_banner, "");
            }
        }
        EXPECT_TRUE(converted);
        if (std::string(kind) != "write") continue;
        // Every write-bearing stage is met; "Can't add to MSGTEXT.DAT" through the
        // header write of the text file's first allocation.
        for (const auto& stage : record_manager_stages)
            for (const std::string& message : stage)
                EXPECT_TRUE(seen.count(framed(message))) << message;
    }
}

// A text ends at its first empty line wherever that lies in the block, the two
// NULs in one 8-byte word or either side of a word's end, and among bytes 0x01 and
// 0x80 next to single NULs, which a careless search for NUL bytes takes for NULs.
TEST_F(UplevelTest, TheEndOfATextIsFoundAtEveryPlace) {
    DataSet set = v304::small_set();
    const OldMessageHeader header = set.headers[0];
    for (std::size_t length = 1; length <= 18; ++length) {
        set.headers.push_back(header);
        set.texts.push_back(v304::text_of_length(length, uint8_t(length)));
    }
    Block ones(old_text_block::size, 0x01);
    for (const std::size_t at : {7, 15, 16}) ones[at] = 0;  // ends at 16, across a word's end
    Block highs(old_text_block::size, 0x80);
    for (std::size_t at = 1; at < 300; at += 2) highs[at] = 0;  // single NULs, then the end
    highs[300] = 0;
    Block mixed(old_text_block::size, 0);
    for (std::size_t at = 0; at < mixed.size(); ++at) mixed[at] = uint8_t(at % 3 == 2 ? 0 : at % 2 == 0 ? 0x01 : 0x80);
    for (const Block& block : {ones, highs, mixed}) {
        set.headers.push_back(header);
        set.texts.push_back(block);
    }
    set.info.message_count = int16_t(set.headers.size());
    write(set);
    const auto result = run();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    check_conversion(dir_.path(), set);
}

TEST_F(UplevelTest, ZeroCountsConvertNothingOfThatKind) {
    DataSet set = v304::small_set();
    set.info.user_count = 0;
    set.info.message_count = 0;
    set.info.file_entry_count = 0;
    write(set);
    const auto result = run();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The files still hold one record of each kind, and the counts alone say that none is to be
    // converted. The expectation keeps the configuration and the caller's long value from the
    // original set and drops just the records.
    DataSet expected = set;
    expected.users.clear();
    expected.headers.clear();
    expected.texts.clear();
    expected.entries.clear();
    expected.descriptions.clear();
    check_conversion(dir_.path(), expected);
}

// Gives a file a name that differs from its own only in case. Through a third
// name: wine takes a rename to a case variant of the same name for a rename onto
// itself and leaves the name as it was.
void rename_case(const fs::path& from, const fs::path& to) {
    const fs::path between = from.parent_path() / "case.tmp";
    fs::rename(from, between);
    fs::rename(between, to);
}

// A board copied from DOS media in lower or mixed case: the twelve files are
// found, renamed to .OLD names in their own case and deleted under them, and the
// new files take the names as CRV.P and the program spell them, so no name is
// left twice in two cases.
TEST(UplevelCase, ABoardInAnyCaseConvertsToOneFilePerName) {
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "mixed case" : "lower case");
        TempDir dir;
        const DataSet set = edge_set();
        v304::write_set(set, dir.path());
        v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
        std::vector<std::string> renamed;
        for (const char* base : v304::conversion_list) {
            std::string name = std::string(base) + ".DAT";
            for (std::size_t i = 0; i < name.size(); ++i)
                if (!mixed || i % 2 == 1) name[i] = char(std::tolower(name[i]));
            rename_case(dir.path() / (std::string(base) + ".DAT"), dir.path() / name);
            renamed.push_back(name);
        }
        if (!mixed) rename_case(dir.path() / "CRV.P", dir.path() / "crv.p");
        TempDir logs;
        const std::string log = logs.file("io.log");
        const auto result =
            run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n", {"CRV_IO_LOG=" + log});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, edge_report);
        if (!mixed) rename_case(dir.path() / "crv.p", dir.path() / "CRV.P");
        check_conversion(dir.path(), set);
        std::vector<std::string> renames, removes;
        for (const auto& e : test_support::read_io_log(log)) {
            if (e.kind == "rename") renames.push_back(e.name + " " + e.to);
            if (e.kind == "remove") removes.push_back(e.name);
        }
        std::vector<std::string> expected_renames, expected_removes;
        for (const std::string& name : renamed) {
            // Each letter of the extension keeps its case: ".dAt" becomes ".oLd".
            std::string old = name;
            for (std::size_t k = 0; k < 3; ++k) {
                const char letter = "OLD"[k];
                const char was = name[name.size() - 3 + k];
                old[old.size() - 3 + k] = std::islower(was) ? char(std::tolower(letter)) : letter;
            }
            expected_renames.push_back(name + " " + old);
            expected_removes.push_back(old);
        }
        EXPECT_EQ(renames, expected_renames);
        EXPECT_EQ(removes, expected_removes);
    }
}

// The run interrupted in the middle of the conversion prints the one line that
// says what to do, exits 130 and writes nothing after the signal; following the
// line's steps gives the board back, and the conversion then succeeds.
TEST_F(UplevelTest, InterruptInTheMiddlePrintsTheRecoveryLine) {
    const DataSet set = edge_set();
    write(set);
    const Listing before = listing(dir_.path());
    TempDir logs;
    const std::string log = logs.file("io.log");
    const auto result = run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), "y\n",
                                    {"CRV_BLK_INTERRUPT_AT_WRITE=20", "CRV_IO_LOG=" + log});
    EXPECT_EQ(result.exit_code, 130);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err,
              "uplevel: interrupted during the conversion (The conversion did not finish; the "
              ".OLD files are untouched copies of the 3.04 files: run uplevel --undo, which "
              "deletes whichever of CFGINFO.DAT, NODE01.DAT and the files CRV.P lists exist and "
              "renames each .OLD file back to its .DAT name, then run uplevel again. See "
              "RECOVERY in uplevel(1).)\n");
    // The signal came just before the 20th block write: of the 19 before it, those
    // that left the write-behind reached the files, and nothing after them did.
    std::size_t block_writes = 0;
    for (const auto& e : test_support::read_io_log(log))
        if (e.kind == "write" && e.name != "CFGINFO.DAT" && e.name != "NODE01.DAT") ++block_writes;
    EXPECT_GT(block_writes, 0u);
    EXPECT_LE(block_writes, 19u);

    for (const char* made :
         {"CFGINFO.DAT", "NODE01.DAT", "MSGHEAD.DAT", "MSGKEY.DAT", "MSGTEXT.DAT", "USERDESC.DAT",
          "USERKEY.DAT", "UDHEAD.DAT", "UDKEY1.DAT", "UDKEY2.DAT", "CALLER.DAT"})
        fs::remove(path(made));
    for (const char* base : v304::conversion_list)
        fs::rename(path(std::string(base) + ".OLD"), path(std::string(base) + ".DAT"));
    EXPECT_EQ(listing(dir_.path()), before);
    ASSERT_EQ(run().exit_code, 0);
    check_conversion(dir_.path(), set);
}

// At the question nothing has been touched: an interrupt says so, with 143 for
// SIGTERM and 130 for SIGINT.
TEST_F(UplevelTest, InterruptAtTheQuestionChangesNothing) {
    SKIP_ON_WINDOWS("the signals are sent by a POSIX shell");
    write(v304::small_set());
    const Listing before = listing(dir_.path());
    for (const auto& [signal_name, code] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
        SCOPED_TRACE(signal_name);
        // The program waits for its answer on a FIFO that the shell holds open; the
        // signal goes once the question is on standard output (the banner comes
        // before the run's locks are taken, the question after).
        const std::string script =
            "io=\"$1\"; mkfifo \"$io/answer\" && { \"$0\" < \"$io/answer\" > \"$io/out\" "
            "2> \"$io/err\" & pid=$!; exec 3> \"$io/answer\"; i=0; "
            "until grep -q 'Are you sure' \"$io/out\" || [ $i -ge 6000 ]; do sleep 0.01; "
            "i=$((i+1)); done; kill -" +
            std::string(signal_name) + " $pid; wait $pid; echo $? > \"$io/status\"; }";
        TempDir io;
        const auto shell = run_program(
            "/bin/sh", {"-c", script, CRV_UPLEVEL_BIN, io.path().string()}, dir_.path(), "");
        ASSERT_EQ(shell.exit_code, 0) << shell.err;
        const auto status = read_file((io.path() / "status").string());
        EXPECT_EQ(std::string(status.begin(), status.end()), std::to_string(code) + "\n");
        const auto out = read_file((io.path() / "out").string());
        EXPECT_EQ(std::string(out.begin(), out.end()), banner);
        const auto err = read_file((io.path() / "err").string());
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  "uplevel: interrupted; no file was changed\n");
    }
    EXPECT_EQ(listing(dir_.path()), before);
}

TEST_F(UplevelTest, LongerSystemAndConfigurationFilesAreFine) {
    const DataSet set = v304::small_set();
    write(set);
    // The function call inside the argument reads the whole file before write_file starts to
    // replace it. The added bytes are 0x55 and not zero, so any of them that got into the output
    // would show up in the comparison.
    test_support::write_file(path("SYSINFO.DAT").string(), [&] {
        auto bytes = read_file(path("SYSINFO.DAT").string());
        bytes.resize(40, 0x55);
        return bytes;
    }());
    // The configuration is lengthened in the same way. Files that are too short are refused in the
    // failure cases above, so a length check in the program must be a lower limit and not a test
    // for the exact size.
    test_support::write_file(path("CFGINFO.DAT").string(), [&] {
        auto bytes = read_file(path("CFGINFO.DAT").string());
        bytes.resize(2000, 0x55);
        return bytes;
    }());
    const auto result = run();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    check_conversion(dir_.path(), set);
}

}  // namespace
