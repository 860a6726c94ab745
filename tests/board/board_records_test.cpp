// Tests of the board record codecs (every field at its byte offset, reserved bytes
// written as 0), BoardDate, and the name_key / key_name builders.
#include "board/board_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Offsets in these tests are written as literal numbers from the record tables,
// so that a wrong constant in the header is caught rather than repeated.
uint16_t le16(const std::vector<uint8_t>& b, std::size_t at) {
    // The low byte comes first: bytes 0x21 0x82 read as 0x8221, which is 33313. The shift is done
    // in int, so the high byte is not lost before the cast.
    return uint16_t(b[at] | (b[at + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    // Each byte is widened before its shift. Left as int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
std::string bytes_at(const std::vector<uint8_t>& b, std::size_t at, std::size_t n) {
    // The explicit length keeps NUL bytes inside the field, so a comparison covers the full width
    // and not just the text before the first NUL.
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
// Taking the array by reference lets N be deduced from the member itself. A field whose declared
// width differs from the literal in the test therefore fails on length, and one without a NUL is
// not overrun.
template <std::size_t N>
std::string field(const char (&f)[N]) {
    return std::string(f, N);
}
template <std::size_t N>
std::string field(const uint8_t (&f)[N]) {
    return std::string(reinterpret_cast<const char*>(f), N);
}

// A record image in which every byte differs from its neighbours.
std::vector<uint8_t> pattern(std::size_t size) {
    std::vector<uint8_t> b(size);
    // 7 is odd, so the values repeat only after 256 bytes and no two bytes of a record image are
    // equal. Only byte 219 comes out as 0, so in the records of up to 128 bytes a reserved byte
    // that is copied through cannot pass for a cleared one.
    for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

// Re-encoding a decoded image must give back every byte except the reserved ones,
// which come out as 0. Catches a field that is dropped, shifted or overlaps another.
template <typename Record, typename Decode, typename Encode>
void expect_round_trip(std::size_t size, const std::set<std::size_t>& zero_bytes, Decode decode,
                       Encode encode) {
    std::vector<uint8_t> in = pattern(size);
    Record r = decode(in.data());
    // The 0xEE fill exposes a reserved byte the encoder skips: it stays 0xEE where 0 is wanted.
    std::vector<uint8_t> out(size, 0xEE);
    encode(r, out.data());
    for (std::size_t i = 0; i < size; ++i) {
        uint8_t want = zero_bytes.count(i) ? 0 : in[i];
        EXPECT_EQ(out[i], want) << "byte " << i;
    }
}

// Adds from..to_inclusive to a set passed by value, so calls can be nested to join separate gaps:
// range(5, 9, range(68, 71)) yields the nine offsets 5 to 9 and 68 to 71.
std::set<std::size_t> range(std::size_t from, std::size_t to_inclusive,
                            std::set<std::size_t> more = {}) {
    for (std::size_t i = from; i <= to_inclusive; ++i) more.insert(i);
    return more;
}

// Both names for each length are held to the same literal, so neither the codec's size nor the
// record length constant can change without the other being noticed.
TEST(RecordLayoutTest, LengthsMatchTheParameterFile) {
    EXPECT_EQ(user_record::size, 128u);
    EXPECT_EQ(message_header::size, 114u);
    EXPECT_EQ(text_record::size, 256u);
    EXPECT_EQ(file_area::size, 107u);
    EXPECT_EQ(caller_record::size, 72u);
    EXPECT_EQ(USER_RECORD_LENGTH, 128);
    EXPECT_EQ(MESSAGE_RECORD_LENGTH, 114);
    EXPECT_EQ(TEXT_RECORD_LENGTH, 256);
    EXPECT_EQ(FILE_AREA_RECORD_LENGTH, 107);
    EXPECT_EQ(CALLER_RECORD_LENGTH, 72);
}

// The expected values are cut from the raw image by offset, and the round trip then covers the
// bytes between the fields. The offsets in its zero set are the ones no field claims, such as 53
// to 66 between the two texts, plus byte 52.
TEST(RecordLayoutTest, UserRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> b = pattern(128);
    UserRecord r = decode_user_record(b.data());
    EXPECT_EQ(r.status, b[0]);
    EXPECT_EQ(r.flags, le16(b, 1));
    EXPECT_EQ(field(r.name_key), bytes_at(b, 3, 24));
    EXPECT_EQ(field(r.user_text_a), bytes_at(b, 27, 26));
    EXPECT_EQ(field(r.user_text_b), bytes_at(b, 67, 11));
    EXPECT_EQ(r.user_word_a, le16(b, 78));
    EXPECT_EQ(r.user_word_b, le16(b, 80));
    EXPECT_EQ(r.user_word_c, le16(b, 86));
    EXPECT_EQ(r.user_word_d, le16(b, 88));
    EXPECT_EQ(r.user_long, le32(b, 90));
    EXPECT_EQ(r.user_word_e, le16(b, 94));
    EXPECT_EQ(r.user_word_f, le16(b, 96));
    // Six words of two bytes fill offsets 98 to 109; bytes 110 and 111 after them are reserved.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.user_words[i], le16(b, 98 + 2 * i)) << i;
    EXPECT_EQ(r.user_byte_a, b[112]);
    EXPECT_EQ(field(r.user_bytes), bytes_at(b, 114, 7));
    EXPECT_EQ(r.user_byte_b, b[122]);
    EXPECT_EQ(r.user_byte_c, b[123]);
    EXPECT_EQ(r.user_byte_d, b[124]);

    // Byte 52, the last of user_text_a, is always written as 0.
    expect_round_trip<UserRecord>(
        128, range(53, 66, range(82, 85, range(125, 127, {52, 110, 111, 113, 121}))),
        decode_user_record, encode_user_record);
}

TEST(RecordLayoutTest, MessageHeaderFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> b = pattern(114);
    MessageHeader r = decode_message_header(b.data());
    EXPECT_EQ(r.status, b[0]);
    EXPECT_EQ(r.flags, le16(b, 1));
    // The field is signed while le32 returns unsigned; the cast keeps the bits and makes both
    // sides the same type.
    EXPECT_EQ(r.msg_number, int32_t(le32(b, 3)));
    EXPECT_EQ(r.msg_byte, b[7]);
    EXPECT_EQ(field(r.msg_text_a), bytes_at(b, 8, 25));
    EXPECT_EQ(field(r.msg_text_b), bytes_at(b, 33, 25));
    EXPECT_EQ(field(r.msg_text_c), bytes_at(b, 58, 25));
    EXPECT_EQ(r.first_text, le16(b, 83));
    EXPECT_EQ(r.msg_word, le16(b, 85));
    EXPECT_EQ(r.msg_minutes, le16(b, 87));
    EXPECT_EQ(r.msg_long, le32(b, 89));
    EXPECT_EQ(field(r.msg_block), bytes_at(b, 93, 20));
    // The fields run without a gap from 0 to 112, which leaves byte 113 as the only reserved one.
    expect_round_trip<MessageHeader>(114, {113}, decode_message_header, encode_message_header);
}

TEST(RecordLayoutTest, TextRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> b = pattern(256);
    TextRecord r = decode_text_record(b.data());
    EXPECT_EQ(r.text_length, b[0]);
    EXPECT_EQ(r.next_text, le16(b, 1));
    EXPECT_EQ(field(r.text_bytes), bytes_at(b, 3, 253));
    // The image gives text_length the value 3, yet all 253 text bytes must come back: the codec
    // moves the whole block whatever the length says. With 1 + 2 + 253 = 256 bytes claimed,
    // nothing is reserved.
    expect_round_trip<TextRecord>(256, {}, decode_text_record, encode_text_record);
}

TEST(RecordLayoutTest, FileAreaRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> b = pattern(107);
    FileAreaRecord r = decode_file_area_record(b.data());
    EXPECT_EQ(r.status, b[0x00]);
    EXPECT_EQ(r.flags, le16(b, 0x01));
    EXPECT_EQ(field(r.key_name), bytes_at(b, 0x03, 15));
    EXPECT_EQ(r.upload_date, le16(b, 0x12));
    EXPECT_EQ(r.area, b[0x14]);
    EXPECT_EQ(r.entry_class, b[0x15]);
    EXPECT_EQ(r.use_count, le16(b, 0x16));
    EXPECT_EQ(r.size, int32_t(le32(b, 0x18)));
    EXPECT_EQ(field(r.file_name), bytes_at(b, 0x1C, 13));
    EXPECT_EQ(field(r.uploader), bytes_at(b, 0x29, 25));
    EXPECT_EQ(field(r.description), bytes_at(b, 0x42, 41));
    // The last field ends at 0x42 + 41 = 107, the record length, and no byte before it is
    // unclaimed, so the zero set is empty.
    expect_round_trip<FileAreaRecord>(107, {}, decode_file_area_record, encode_file_area_record);
}

// A negative size has to survive both directions: it is stored as four 0xFF bytes and must be read
// back as -1, not as a large positive number.
TEST(RecordLayoutTest, FileAreaSizeMinusOneIsAllBitsSet) {
    FileAreaRecord r{};
    r.size = -1;
    std::vector<uint8_t> out(107);
    encode_file_area_record(r, out.data());
    EXPECT_EQ(le32(out, 0x18), 0xFFFFFFFFu);
    EXPECT_EQ(decode_file_area_record(out.data()).size, -1);
}

TEST(RecordLayoutTest, CallerRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> b = pattern(72);
    CallerRecord r = decode_caller_record(b.data());
    EXPECT_EQ(r.status, b[0]);
    EXPECT_EQ(r.caller_long, le32(b, 1));
    EXPECT_EQ(field(r.caller_name), bytes_at(b, 10, 25));
    EXPECT_EQ(field(r.access_text), bytes_at(b, 35, 25));
    EXPECT_EQ(r.caller_byte_a, b[60]);
    EXPECT_EQ(r.caller_byte_b, b[61]);
    EXPECT_EQ(r.caller_date, le16(b, 62));
    EXPECT_EQ(r.caller_word_a, le16(b, 64));
    EXPECT_EQ(r.caller_word_b, le16(b, 66));
    expect_round_trip<CallerRecord>(72, range(5, 9, range(68, 71)), decode_caller_record,
                                    encode_caller_record);
}

// Compares a complete image instead of single fields, so a stray byte anywhere in the 72 fails the
// test, including leftovers after the end of a short text.
TEST(RecordLayoutTest, FirstCallerRecordHasOnlyItsListedBytes) {
    CallerRecord r{};
    r.caller_long = 0x01020304;
    std::strcpy(r.caller_name, "Sysop");
    std::strcpy(r.access_text, "Local Access");
    r.caller_byte_a = 255;
    r.caller_byte_b = 1;
    r.caller_date = board_date(1980, 1, 1);
    r.caller_word_a = 1;
    r.caller_word_b = 1;
    std::vector<uint8_t> out(72, 0xEE);
    encode_caller_record(r, out.data());

    std::vector<uint8_t> want(72, 0);
    // caller_long 0x01020304 is stored low byte first, starting at the odd offset 1.
    want[1] = 0x04, want[2] = 0x03, want[3] = 0x02, want[4] = 0x01;
    // Only the letters are copied; the rest of each 25-byte field is already 0 in the wanted
    // image.
    std::memcpy(want.data() + 10, "Sysop", 5);
    std::memcpy(want.data() + 35, "Local Access", 12);
    want[60] = 255, want[61] = 1;
    // 33313 is the board date of 1 January 1980, split here into 0x21 and 0x82.
    want[62] = 33313 & 0xFF, want[63] = 33313 >> 8;
    want[64] = 1, want[66] = 1;
    EXPECT_EQ(out, want);
}

// A date is (year - 1900) * 416 + month * 32 + day, kept in 16 bits. For 15 June 1987 that is 87 *
// 416 + 6 * 32 + 15 = 36399. The largest month and day part is 12 * 32 + 31 = 415, so one year
// never runs into the next.
TEST(BoardDateTest, KnownDays) {
    struct Case {
        int year, month, day;
        uint16_t value;
    };
    const Case cases[] = {
        {1987, 6, 15, 36399},
        {1980, 1, 1, 33313},
        {1999, 12, 31, 41599},
        {1990, 1, 1, 37473},
        {1900, 1, 1, 33},
        // 158 * 416 + 33 = 65761 wraps to 225.
        {2058, 1, 1, 225},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(board_date(c.year, c.month, c.day), c.value)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(BoardDateTest, PartsInvertEveryDayThatDoesNotWrap) {
    // Every month is given 31 days, so 31 February is tried too: the conversion is plain
    // arithmetic and must return the parts it was given without a calendar check.
    for (int year = 1900; year <= 2057; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= 31; ++day) {
                CalendarDate d = board_date_parts(board_date(year, month, day));
                // 2057 starts at 157 * 416 = 65312, which leaves 223 for month and day. 6 * 32 +
                // 31 is exactly 223, so the sixth month still fits, while 1 July needs 225 and
                // wraps.
                if (year == 2057 && month * 32 + day > 65535 - 157 * 416) continue;
                ASSERT_EQ(d.year, year);
                ASSERT_EQ(d.month, month);
                ASSERT_EQ(d.day, day);
            }
    // 225 is also what 1 January 2058 encodes to. Decoding sees only 0 * 416 + 7 * 32 + 1 and
    // answers 1 July 1900, so a wrapped date cannot be recovered.
    CalendarDate wrapped = board_date_parts(225);
    EXPECT_EQ(wrapped.year, 1900);
    EXPECT_EQ(wrapped.month, 7);
    EXPECT_EQ(wrapped.day, 1);
}

std::string name_key_of(const std::string& name_field) {
    char out[24];
    // The '?' fill makes any byte that name_key leaves unwritten show up, since the key must be
    // padded with NULs to its full 24 bytes.
    std::memset(out, '?', sizeof out);
    name_key(name_field.data(), name_field.size(), out);
    return std::string(out, 24);
}

std::string padded(const std::string& s, std::size_t width) {
    // s must not be longer than width: the subtraction is unsigned and would wrap to a huge count.
    return s + std::string(width - s.size(), '\0');
}

// The text after the last space moves to the front, followed by a space and the rest, raised to
// upper case and cut or NUL-padded to 24 bytes. "abc " has an empty last word, so its key starts
// with the space.
TEST(NameKeyTest, Cases) {
    struct Case {
        const char* what;
        std::string field;  // the source field, NUL included where the name has one
        std::string key;    // the 24 bytes expected
    };
    // Explicit lengths keep the NUL, and what follows it, inside each source. In the 25-character
    // case, 12 letters B and the space leave room for 11 of the 12 letters A.
    const Case cases[] = {
        {"two words swap", std::string("john smith\0", 11), padded("SMITH JOHN", 24)},
        {"three words move only the last", std::string("John Q Public\0", 14),
         padded("PUBLIC JOHN Q", 24)},
        {"no space", std::string("sysop\0", 6), padded("SYSOP", 24)},
        {"trailing space", std::string("abc \0", 5), padded(" ABC", 24)},
        {"leading space", std::string(" abc\0", 5), padded("ABC ", 24)},
        {"empty", std::string("\0", 1), std::string(24, '\0')},
        {"24 characters fill the key", std::string("abcdefghijk mnopqrstuvwx\0", 25),
         "MNOPQRSTUVWX ABCDEFGHIJK"},
        {"25 characters are cut at 24", std::string("aaaaaaaaaaaa bbbbbbbbbbbb", 25),
         "BBBBBBBBBBBB AAAAAAAAAAA"},
        {"only a-z change case", std::string("`az{ @AZ[\xe9\0", 11), padded("@AZ[\xe9 `AZ{", 24)},
        {"bytes after the NUL are ignored", std::string("ab\0 cd", 6), padded("AB", 24)},
    };
    for (const Case& c : cases) EXPECT_EQ(name_key_of(c.field), c.key) << c.what;
}

TEST(NameKeyTest, FieldWithoutNulIsNotOverrun) {
    // A space and a word follow the 25-byte field; reading past the field would
    // find that space and move "ZZ" to the front.
    std::string storage = std::string("abcdefghijklmnopqrstuvwxy") + " zz";
    char out[24];
    // The width of 25 hides the last three bytes of storage. Without a space the letters keep
    // their order, and the 25th, Y, falls to the 24-byte limit.
    name_key(storage.data(), 25, out);
    EXPECT_EQ(std::string(out, 24), "ABCDEFGHIJKLMNOPQRSTUVWX");
}

// The width is passed apart from the source, so a case can describe a field that ends before its
// storage does.
std::string key_name_of(const std::string& source, std::size_t width) {
    char out[15];
    std::memset(out, '?', sizeof out);
    key_name(source.data(), width, out);
    return std::string(out, 15);
}

// Copying ends at the first NUL, at the field width or at 15 bytes, whichever comes first, and the
// rest of the key is NUL. With width 4, "abcdEFG" gives ABCD and eleven NULs.
TEST(KeyNameTest, Cases) {
    struct Case {
        const char* what;
        std::string source;
        std::size_t width;
        std::string key;
    };
    const Case cases[] = {
        {"lower case is raised", std::string("readme.txt\0", 11), 13, padded("README.TXT", 15)},
        {"an 8.3 name leaves three NULs", std::string("abcdefgh.txt\0", 13), 13,
         padded("ABCDEFGH.TXT", 15)},
        {"a 16-byte name without NUL fills all 15", "abcdefghijklmnop", 16, "ABCDEFGHIJKLMNO"},
        {"a narrow field without NUL stops at its end", "abcdEFG", 4, padded("ABCD", 15)},
        {"bytes after the NUL are not copied", std::string("ab\0cd", 5), 5, padded("AB", 15)},
        {"only a-z change case", std::string("`{z_1\xe1\0", 7), 7, padded("`{Z_1\xe1", 15)},
    };
    for (const Case& c : cases) EXPECT_EQ(key_name_of(c.source, c.width), c.key) << c.what;
}

}  // namespace
