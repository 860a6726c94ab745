// Tests of the read-only export: a sample written by crvgen, exported before
// conversion (--v304) and after UPLEVEL, compared field by field with the
// generator's input; CSV against JSON lines; the board's 8-bit texts, dates and
// damaged text chains; refusals; and no byte of the data set changed.
#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "tests/support/platform_skips.h"
#include "tests/support/json_reader.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

using test_support::Json;
using test_support::RunResult;

// Record lengths in bytes of the converted data files. The tests that damage or patch a file
// compute a position as record number * length + field offset, so these must match the layout
// after conversion, not the 3.04 one.
constexpr uint32_t USER_LENGTH = 128, MESSAGE_LENGTH = 114, TEXT_LENGTH = 256, FILE_LENGTH = 107;
// Byte offsets of fields within one converted record, added to the start of the record.
constexpr uint32_t FIRST_TEXT_AT = 83, NEXT_TEXT_AT = 1, USER_TEXT_A_AT = 27, UPLOAD_DATE_AT = 0x12;

// A field may fill its whole width without a terminating NUL, so the width bounds the scan;
// otherwise the text ends at the first NUL.
std::string text_of(const uint8_t* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The lines of a 3.04 text block: NUL-terminated, up to the first empty one.
std::vector<std::string> lines_of(const v304::Block& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only a NUL closes a line, so bytes after the last NUL are dropped. For "AB", NUL, "C", NUL,
    // NUL the lines are "AB" (start 0, NUL at 2) and "C" (start 3, NUL at 4); the NUL at 5 equals
    // start and ends the text.
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i] != 0) continue;
        if (i == start) break;
        lines.emplace_back(reinterpret_cast<const char*>(block.data()) + start, i - start);
        start = i + 1;
    }
    return lines;
}

// Unpacks a date word holding (year - 1900) * 416 + month * 32 + day. 38365 gives 38365 / 416 =
// 92, remainder 93, 93 / 32 = 2 and 38365 % 32 = 29, so 1992-02-29. The day can be taken from the
// whole word because 416 is a multiple of 32. Whether the day exists in the calendar is not
// checked.
std::string iso_date(uint16_t date) {
    char text[16];
    // The largest word gives the year 2057, the month is at most 12 and the day at most 31, so the
    // text is 10 characters and fits the buffer with its NUL.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + date / 416, date % 416 / 32,
                  date % 32);
    return text;
}

std::string upper(std::string s) {
    // Touches ASCII letters only and does not depend on the locale; bytes from 0x80 up pass
    // through unchanged.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The flag names of the 3.04 bits that carry over, as both exports name them.
std::vector<std::string> user_flags(uint16_t old) {
    // The names run from the highest bit down and are compared as a list, so the export must keep
    // this order too. 0x9000 gives USER_FLAG_15, USER_FLAG_13. The number in a name need not be
    // the old bit: 0x1000 is bit 12.
    std::vector<std::string> names;
    if (old & 0x8000) names.push_back("USER_FLAG_15");
    if (old & 0x4000) names.push_back("USER_FLAG_14");
    if (old & 0x1000) names.push_back("USER_FLAG_13");
    return names;
}
std::vector<std::string> message_flags(uint16_t old) {
    // Here each name's number is two below the old bit: bit 15 becomes 13, 14 becomes 12 and 13
    // becomes 11.
    std::vector<std::string> names;
    if (old & 0x8000) names.push_back("MSG_FLAG_13");
    if (old & 0x4000) names.push_back("MSG_FLAG_12");
    if (old & 0x2000) names.push_back("MSG_FLAG_11");
    return names;
}

// Keeps the order of the array, so comparing the result also checks the order of flags and text
// lines.
std::vector<std::string> texts(const Json& array) {
    std::vector<std::string> out;
    for (const Json& item : array.items) out.push_back(item.text);
    return out;
}

std::vector<int64_t> numbers(const Json& array) {
    std::vector<int64_t> out;
    for (const Json& item : array.items) out.push_back(item.integer);
    return out;
}

// Taking the array by reference lets the compiler deduce its length, so every element is compared.
// Widening to int64_t gives both overloads the same result type.
template <typename T, std::size_t N>
std::vector<int64_t> numbers(const T (&values)[N]) {
    return std::vector<int64_t>(values, values + N);
}

// Records of a CSV text: fields split at commas, quoted fields with doubled
// quotes and line breaks inside, records ended by CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // Starts with one record of one empty field, so there is always a current field to append to.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Taken afresh for every character, because adding a field or record below can move the
        // strings and leave an older reference dangling.
        std::string& field = records.back().back();
        if (quoted) {
            // Looks one character ahead to tell a doubled quote from a closing one, and skips the
            // second of the pair: "a""b" in quotes reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Commas, CR and LF inside quotes are data here, which lets a message text with
                // line breaks stay one field.
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            // Opens the next record with one empty field, not with none, to keep the rule that a
            // current field exists.
            records.emplace_back(1);
        } else {
            field += c;
        }
    }
    // The CR LF after the last row has opened a record that nothing filled; it is removed. Text
    // without a final CR LF keeps its last row, and empty text gives no records.
    if (records.back() == std::vector<std::string>(1)) records.pop_back();
    return records;
}

// How a JSON value of a column reads in CSV.
std::string csv_form(const std::string& column, const Json& v) {
    switch (v.type) {
        case Json::Type::integer:
            return std::to_string(v.integer);
        case Json::Type::boolean:
            return v.boolean ? "true" : "false";
        case Json::Type::string:
            return v.text;
        case Json::Type::array: {
            std::string out;
            // Text lines are joined by a line feed, flag names by a bar and other arrays, such as
            // user_words, by a space: the words 1, 2, 3 read as "1 2 3".
            const char separator = column == "text_lines"   ? '\n'
                                   : column == "flag_names" ? '|'
                                                            : ' ';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                // Separators stand only between items, so an empty array becomes an empty field.
                if (i) out += separator;
                out += v.items[i].type == Json::Type::string ? v.items[i].text
                                                             : std::to_string(v.items[i].integer);
            }
            return out;
        }
        default:
            return "?";
    }
}

// The test framework builds a new fixture for each test, so every test starts from its own
// directory with an unconverted 3.04 data set and may damage it freely.
class Crvdump : public ::testing::Test {
   protected:
    test_support::TempDir dir;
    // Holds the 3.04 values as read before any conversion; it stays the reference after convert()
    // has changed the files.
    v304::DataSet input;

    // 60 messages of up to 1020 bytes: many need two to five text pieces.
    void SetUp() override {
        // These counts appear again as text in the expected warnings of the shortened-file test,
        // so change both together. A fatal failure here keeps the test body from running.
        ASSERT_EQ(run(CRV_CRVGEN_BIN,
                      {"--seed", "9", "--users", "40", "--messages", "60", "--files", "50", "."})
                      .exit_code,
                  0);
        // Must come after the generator has run and before convert(), since it reads the old
        // layout.
        input = v304::read_set(dir.path());
        v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
    }

    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& stdin_text = "") {
        return test_support::run_program(program, args, dir.path(), stdin_text);
    }
    // The conversion gets its "y" on standard input. The assertion can be fatal because the
    // function returns void; it leaves only this function, not the calling test.
    void convert() { ASSERT_EQ(run(CRV_UPLEVEL_BIN, {}, "y\n").exit_code, 0); }

    // The rows of a clean export: exit 0, nothing on standard error, valid JSON lines.
    std::vector<Json> rows(const std::vector<std::string>& args) {
        // The checks that follow are EXPECT, as a fatal assertion cannot be used in a function
        // that returns a value. Callers that loop over the rows therefore assert the row count
        // first.
        RunResult r = run(CRV_CRVDUMP_BIN, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return test_support::parse_json_lines(r.out);
    }
};

TEST_F(Crvdump, ConvertedSampleMatchesTheGeneratorInput) {
    convert();

    const std::vector<Json> users = rows({"users"});
    ASSERT_EQ(users.size(), input.users.size());
    for (std::size_t k = 0; k < users.size(); ++k) {
        SCOPED_TRACE("user " + std::to_string(k));
        const OldUser& in = input.users[k];
        const Json& out = users[k];
        // One byte wider than the key and zero-filled, so the key ends in a NUL when it is turned
        // into a string.
        char key[NAME_KEY_WIDTH + 1] = {};
        name_key(reinterpret_cast<const char*>(in.name), old_user::name_width, key);
        // Converted user records are numbered from 1, while the same users count from 0 in the
        // 3.04 export.
        EXPECT_EQ(out["record"].integer, int64_t(k + 1));
        EXPECT_EQ(texts(out["flag_names"]), user_flags(in.flags));
        EXPECT_EQ(out["name_key"].text, std::string(key));
        EXPECT_EQ(out["user_text_a"].text, text_of(in.text_a, old_user::text_a_width));
        EXPECT_EQ(out["user_text_b"].text, text_of(in.text_b, old_user::text_b_width));
        EXPECT_EQ(out["user_word_a"].integer, in.word_a);
        // Both user_word_a and user_word_b are expected to carry the old word_a; this is not a
        // slip for another field.
        EXPECT_EQ(out["user_word_b"].integer, in.word_a);
        EXPECT_EQ(out["user_word_c"].integer, in.word_c);
        EXPECT_EQ(out["user_word_d"].integer, in.word_d);
        EXPECT_EQ(out["user_long"].integer, int64_t(in.user_long));
        EXPECT_EQ(out["user_word_e"].integer, in.word_e);
        // No input field stands behind this one: every converted user must have the fixed value
        // 0xFFFF.
        EXPECT_EQ(out["user_word_f"].integer, 0xFFFF);
        EXPECT_EQ(numbers(out["user_words"]), numbers(in.words));
        EXPECT_EQ(out["user_byte_a"].integer, in.byte_a);
        EXPECT_EQ(numbers(out["user_bytes"]), numbers(in.bytes));
        EXPECT_EQ(out["user_byte_b"].integer, in.byte_b);
        EXPECT_EQ(out["user_byte_c"].integer, in.byte_c);
        EXPECT_EQ(out["user_byte_d"].integer, in.byte_d);
    }

    const std::vector<Json> messages = rows({"messages"});
    ASSERT_EQ(messages.size(), input.headers.size());
    std::size_t several_pieces = 0;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        SCOPED_TRACE("message " + std::to_string(k));
        const OldMessageHeader& in = input.headers[k];
        const Json& out = messages[k];
        std::string block;
        // The export gives the block as lowercase hexadecimal, high half of each byte first: 0x3F
        // becomes "3f".
        for (uint8_t b : in.msg_block)
            block += "0123456789abcdef"[b >> 4], block += "0123456789abcdef"[b & 15];
        EXPECT_EQ(texts(out["flag_names"]), message_flags(in.flags));
        EXPECT_EQ(out["msg_number"].integer, in.msg_number);
        EXPECT_EQ(out["msg_byte"].integer, in.msg_byte);
        EXPECT_EQ(out["msg_text_a"].text, text_of(in.text_a, old_message::text_width));
        EXPECT_EQ(out["msg_text_b"].text, text_of(in.text_b, old_message::text_width));
        EXPECT_EQ(out["msg_text_c"].text, text_of(in.text_c, old_message::text_width));
        EXPECT_EQ(out["msg_word"].integer, in.msg_word);
        // Seconds become whole minutes in a 16-bit word, rounded down and wrapped: 125 seconds
        // give 2, and 4000000 seconds are 66666 minutes, which wrap to 1130.
        EXPECT_EQ(out["msg_minutes"].integer, (in.seconds / 60) & 0xFFFF);
        EXPECT_EQ(out["msg_long"].integer, int64_t(in.msg_long));
        EXPECT_EQ(out["msg_block"].text, block);
        EXPECT_TRUE(out["text_complete"].boolean);
        const std::vector<std::string> lines = lines_of(input.texts[k]);
        EXPECT_EQ(texts(out["text_lines"]), lines);
        // Counts one NUL per line plus one for the empty line that ends the text, so lines of 3
        // and 5 characters need 1 + 4 + 6 = 11 bytes. A text longer than one piece must have been
        // split.
        std::size_t length = 1;
        for (const std::string& line : lines) length += line.size() + 1;
        if (length > TEXT_PIECE_MAX) ++several_pieces;
    }
    // Guards the test itself: with short texts only, the comparison above would pass without ever
    // following a chain link.
    EXPECT_GT(several_pieces, 10u) << "the sample should need chains of several pieces";

    const std::vector<Json> files = rows({"files"});
    ASSERT_EQ(files.size(), input.entries.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE("file entry " + std::to_string(k));
        const OldFileEntry& in = input.entries[k];
        const Json& out = files[k];
        const std::string file_name = text_of(in.file_name, old_file_entry::file_name_width);
        std::vector<std::string> flags;
        if (in.flags & 0x8000) flags.push_back("FILE_BINARY");
        // This flag comes from the file name, not from the old flag word: names ending in ".UD",
        // in capitals, lack it. It follows FILE_BINARY because the lists are compared in order.
        if (!file_name.ends_with(".UD")) flags.push_back("FILE_AVAILABLE");
        EXPECT_EQ(texts(out["flag_names"]), flags);
        EXPECT_EQ(out["key_name"].text,
                  upper(text_of(in.entry_name, old_file_entry::entry_name_width)).substr(0, 15));
        // Expects a text for every entry, so the generated dates must exist in the calendar;
        // others are exported as a number.
        EXPECT_EQ(out["upload_date"].text, iso_date(in.upload_date));
        EXPECT_EQ(out["area"].integer, in.area);
        EXPECT_EQ(out["entry_class"].integer, in.entry_class);
        EXPECT_EQ(out["use_count"].integer, in.use_count);
        EXPECT_EQ(out["size"].integer, in.size);
        EXPECT_EQ(out["file_name"].text, file_name);
        EXPECT_EQ(out["uploader"].text, text_of(in.uploader, old_file_entry::uploader_width));
        EXPECT_EQ(out["description"].text,
                  text_of(input.descriptions[k].data(), old_description::size).substr(0, 40));
    }

    // After conversion the log has exactly one row. Its caller_long comes from the old system
    // information, while the name, access text and date are fixed.
    const std::vector<Json> callers = rows({"callers"});
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_EQ(callers[0]["caller_long"].integer, int64_t(input.info.info_long));
    EXPECT_EQ(callers[0]["caller_name"].text, "Sysop");
    EXPECT_EQ(callers[0]["access_text"].text, "Local Access");
    EXPECT_EQ(callers[0]["caller_date"].text, "1980-01-01");
}

TEST_F(Crvdump, V304ExportMatchesTheGeneratorInput) {
    const std::vector<Json> users = rows({"users", "--v304"});
    ASSERT_EQ(users.size(), input.users.size());
    for (std::size_t k = 0; k < users.size(); ++k) {
        EXPECT_EQ(users[k]["record"].integer, int64_t(k));
        EXPECT_EQ(users[k]["flags"].integer, input.users[k].flags);
        EXPECT_EQ(texts(users[k]["flag_names"]), user_flags(input.users[k].flags));
        EXPECT_EQ(users[k]["name"].text, text_of(input.users[k].name, old_user::name_width));
        EXPECT_EQ(numbers(users[k]["user_words"]), numbers(input.users[k].words));
    }
    const std::vector<Json> messages = rows({"messages", "--v304"});
    ASSERT_EQ(messages.size(), input.headers.size());
    for (std::size_t k = 0; k < messages.size(); ++k) {
        EXPECT_EQ(texts(messages[k]["flag_names"]), message_flags(input.headers[k].flags));
        // Before conversion the full seconds are exported, without the rounding to minutes and the
        // 16-bit limit that the converted set shows.
        EXPECT_EQ(messages[k]["msg_seconds"].integer, input.headers[k].seconds);
        EXPECT_EQ(texts(messages[k]["text_lines"]), lines_of(input.texts[k]));
    }
    const std::vector<Json> files = rows({"files", "--v304"});
    ASSERT_EQ(files.size(), input.entries.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        // FILE_BINARY is the only name expected before conversion; the file name plays no part
        // yet.
        EXPECT_EQ(texts(files[k]["flag_names"]), input.entries[k].flags & 0x8000
                                                     ? std::vector<std::string>{"FILE_BINARY"}
                                                     : std::vector<std::string>{});
        EXPECT_EQ(files[k]["entry_name"].text,
                  text_of(input.entries[k].entry_name, old_file_entry::entry_name_width));
        EXPECT_EQ(files[k]["upload_date"].text, iso_date(input.entries[k].upload_date));
        // The old description is compared at full length; the cut to 40 characters belongs to the
        // converted form.
        EXPECT_EQ(files[k]["description"].text,
                  text_of(input.descriptions[k].data(), old_description::size));
    }
}

TEST_F(Crvdump, CsvHoldsTheSameValuesAsJsonLines) {
    convert();
    for (const char* kind : {"users", "messages", "files", "callers"}) {
        SCOPED_TRACE(kind);
        const std::vector<Json> json = rows({kind});
        RunResult csv = run(CRV_CRVDUMP_BIN, {kind, ".", "--format", "csv"});
        ASSERT_EQ(csv.exit_code, 0) << csv.err;
        const auto records = parse_csv(csv.out);
        // One record more than the JSON rows, for the line of column names.
        ASSERT_EQ(records.size(), json.size() + 1);
        // The column names must also come in the order of the JSON keys, because the cells below
        // are paired by position.
        EXPECT_EQ(records[0], json[0].keys());
        for (std::size_t k = 0; k < json.size(); ++k) {
            // Fatal, because the inner loop indexes the CSV record by the JSON column number.
            ASSERT_EQ(records[k + 1].size(), json[k].members.size()) << "row " << k;
            for (std::size_t c = 0; c < json[k].members.size(); ++c)
                EXPECT_EQ(records[k + 1][c],
                          csv_form(json[k].members[c].first, json[k].members[c].second))
                    << "row " << k << " column " << json[k].members[c].first;
        }
    }
}

TEST_F(Crvdump, ExportChangesNoFile) {
    // The caller log is left out of this first round, as the export refuses it with --v304. Exit
    // codes are checked so that a run that failed early cannot pass for one that changed nothing.
    const auto old_set = v304::snapshot(dir.path());
    for (const char* kind : {"users", "messages", "files"})
        for (const char* format : {"jsonl", "csv"})
            EXPECT_EQ(run(CRV_CRVDUMP_BIN, {kind, "--v304", "--format", format}).exit_code, 0);
    EXPECT_EQ(v304::snapshot(dir.path()), old_set);

    convert();
    // A second snapshot is needed because the conversion itself rewrites the set; only the exports
    // after it must leave the files alone.
    const auto new_set = v304::snapshot(dir.path());
    for (const char* kind : {"users", "messages", "files", "callers"})
        for (const char* format : {"jsonl", "csv"})
            EXPECT_EQ(run(CRV_CRVDUMP_BIN, {kind, "--format", format}).exit_code, 0);
    EXPECT_EQ(v304::snapshot(dir.path()), new_set);
}

TEST_F(Crvdump, DecodesBoardTextsAndDates) {
    convert();
    using mendall_fixtures::poke;
    // Code page 437: é ü ß ░ and the no-break space; a quote, a backslash and a control byte.
    const std::string cp437 =
        "Caf\x82 \x81"
        "ber \xE1\xB0\xFF\"q\\\x01";
    // Record 1 holds the first user, so the text starts at byte 128 + 27 = 155.
    poke(dir.file("USERDESC.DAT"), USER_LENGTH + USER_TEXT_A_AT,
         std::vector<uint8_t>(cp437.begin(), cp437.end() + 1));
    // The first file entry is in record 2, which puts its date at byte 2 * 107 + 18 = 232. The
    // next two entries get a day that does not exist and a zero.
    mendall_fixtures::poke_u16(dir.file("UDHEAD.DAT"), 2 * FILE_LENGTH + UPLOAD_DATE_AT,
                               board_date(1992, 2, 29));
    mendall_fixtures::poke_u16(dir.file("UDHEAD.DAT"), 3 * FILE_LENGTH + UPLOAD_DATE_AT,
                               board_date(1991, 2, 29));
    mendall_fixtures::poke_u16(dir.file("UDHEAD.DAT"), 4 * FILE_LENGTH + UPLOAD_DATE_AT, 0);

    // The expected text is UTF-8, with the quote, backslash and control byte unchanged once the
    // JSON escapes are undone. The literals are split before "ber" because b and e are hexadecimal
    // digits and would be read as part of the escape in front of them.
    EXPECT_EQ(rows({"users"})[0]["user_text_a"].text,
              "Caf\xC3\xA9 \xC3\xBC"
              "ber \xC3\x9F\xE2\x96\x91\xC2\xA0\"q\\\x01");
    const std::vector<Json> files = rows({"files"});
    EXPECT_EQ(files[0]["upload_date"].text, "1992-02-29");
    // A word that is no real date is exported as the raw number, so no information is lost and no
    // false date appears.
    EXPECT_EQ(files[1]["upload_date"].type, Json::Type::integer) << "1991 has no 29 February";
    EXPECT_EQ(files[1]["upload_date"].integer, board_date(1991, 2, 29));
    EXPECT_EQ(files[2]["upload_date"].integer, 0);
}

// Broken chains are exported as far as they go, marked, warned about, and exit 1.
TEST_F(Crvdump, DamagedTextChainsAreMarkedAndWarned) {
    convert();
    // Read while the chains are still whole: it supplies the first piece of message 2 and the
    // number of rows to expect after the damage.
    const std::vector<Json> before = rows({"messages"});
    // Message 1 (header record 2) loses its first piece; message 2's first piece
    // points back to itself.
    mendall_fixtures::poke_u16(dir.file("MSGHEAD.DAT"), 2 * MESSAGE_LENGTH + FIRST_TEXT_AT, 900);
    const uint16_t piece = uint16_t(before[1]["first_text"].integer);
    // Writes the piece's own record number into its link, so a reader that did not remember where
    // it had been would never finish.
    mendall_fixtures::poke_u16(dir.file("MSGTEXT.DAT"), piece * TEXT_LENGTH + NEXT_TEXT_AT, piece);

    RunResult r = run(CRV_CRVDUMP_BIN, {"messages"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string circle =
        "crvdump: message #2 (record 3): the chain runs in a circle at record " +
        std::to_string(piece) + "\n";
    const std::string broken =
        "crvdump: message #1 (record 2): link to record 900 outside the text file\n";
    // Warnings follow the order of the messages, so the broken link of message 1 comes before the
    // circle of message 2.
    EXPECT_EQ(r.err, broken + circle);
    const std::vector<Json> after = test_support::parse_json_lines(r.out);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_FALSE(after[0]["text_complete"].boolean);
    // The very first link is bad, so no line can be recovered, yet the message still has its row.
    EXPECT_EQ(after[0]["text_lines"].items.size(), 0u);
    EXPECT_FALSE(after[1]["text_complete"].boolean);
    // The damage must stay with the two messages concerned; the rest are exported complete.
    for (std::size_t k = 2; k < after.size(); ++k) EXPECT_TRUE(after[k]["text_complete"].boolean);
}

// The rows are made on several threads, 1024 records to a run: on a board of
// several runs, with broken chains in different runs, the rows, the warnings in
// record order and the exit status are the same on one thread as on several, in
// either form.
TEST_F(Crvdump, ExportsAreTheSameOnAnyNumberOfThreads) {
    const std::filesystem::path board = dir.path() / "big";
    // Above the size from which an export is made on several threads.
    ASSERT_EQ(run(CRV_CRVGEN_BIN, {"--seed", "3", "--users", "9000", "--messages", "9000",
                                   "--files", "10", board.string()})
                  .exit_code,
              0);
    v304::copy_parameter_file(board, CRV_SOURCE_DIR);
    ASSERT_EQ(test_support::run_program(CRV_UPLEVEL_BIN, {}, board, "y\n").exit_code, 0);
    const uint32_t broken[] = {2, 1100, 2500, 8300};
    for (uint32_t r : broken)
        mendall_fixtures::poke_u16((board / "MSGHEAD.DAT").string(),
                                   r * MESSAGE_LENGTH + FIRST_TEXT_AT, 65000);
    std::string warnings;
    for (uint32_t r : broken)
        warnings += "crvdump: message #" + std::to_string(r - 1) + " (record " + std::to_string(r) +
                    "): link to record 65000 outside the text file\n";
    for (const char* kind : {"messages", "users"}) {
        for (const char* format : {"jsonl", "csv"}) {
            SCOPED_TRACE(std::string(kind) + " " + format);
            const std::vector<std::string> args = {kind, "--format", format};
            const RunResult one =
                test_support::run_program(CRV_CRVDUMP_BIN, args, board, "", {"CRV_THREADS=1"});
            const bool messages = std::string(kind) == "messages";
            EXPECT_EQ(one.exit_code, messages ? 1 : 0);
            EXPECT_EQ(one.err, messages ? warnings : "");
            if (std::string(format) == "jsonl") {
                EXPECT_EQ(test_support::parse_json_lines(one.out).size(), 9000u);
            }
            for (const char* threads : {"CRV_THREADS=2", "CRV_THREADS=5"}) {
                SCOPED_TRACE(threads);
                const RunResult many =
                    test_support::run_program(CRV_CRVDUMP_BIN, args, board, "", {threads});
                EXPECT_EQ(many.exit_code, one.exit_code);
                EXPECT_EQ(many.err, one.err);
                EXPECT_TRUE(many.out == one.out);
            }
        }
    }
}

// After a repair that crvcheck calls sound, every export succeeds. A MSGTEXT.DAT
// cut short leaves messages whose texts MENDALL's link check cuts at their last
// good piece: their chains are whole but end without the final empty line. They
// are exported as they stand, marked, with one line on standard error for all.
TEST_F(Crvdump, TextsTheLinkCheckCutExportWithExitZeroAfterTheRepair) {
    convert();
    const uint64_t pieces = mendall_fixtures::file_size(dir.file("MSGTEXT.DAT")) / TEXT_LENGTH;
    mendall_fixtures::resize_file(dir.file("MSGTEXT.DAT"), uint32_t(pieces / 2 * TEXT_LENGTH));
    const RunResult repaired = run(CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:Y"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    ASSERT_NE(repaired.out.find("truncated)"), std::string::npos) << repaired.out;
    const RunResult checked = run(CRV_CRVCHECK_BIN, {});
    ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;

    for (const char* kind : {"users", "files", "callers"}) {
        SCOPED_TRACE(kind);
        rows({kind});
    }
    const RunResult r = run(CRV_CRVDUMP_BIN, {"messages"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::size_t cut = 0;
    for (const Json& row : test_support::parse_json_lines(r.out))
        if (!row["text_complete"].boolean) ++cut;
    ASSERT_GT(cut, 0u);
    const std::string line = "crvdump: " + std::to_string(cut) +
                             (cut == 1 ? " message text ends" : " message texts end") +
                             " without the final empty line, the first in record ";
    EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// crvdump reads only the data files: a CRV.P whose key definitions the programs
// refuse is said in one line, and every export is what it is with the shipped
// CRV.P. A group cut short still ends it: what follows cannot be told apart.
TEST_F(Crvdump, FaultyKeyDefinitionsDoNotStopTheExport) {
    convert();
    const std::vector<uint8_t> bytes = test_support::read_file(dir.file("CRV.P"));
    const std::string shipped(bytes.begin(), bytes.end());
    std::vector<std::vector<Json>> clean;
    for (const char* kind : {"users", "messages", "files", "callers"}) clean.push_back(rows({kind}));
    const struct {
        const char* from;
        const char* to;
        const char* status;  // as the warning gives it
    } faults[] = {
        {"2 UDKEY1.DAT 15", "2 UDKEY1.DAT 16", "status 115, file 2"},
        {"2 UDKEY1.DAT 15", "2 UDKEY1.DAT 0", "status 115, file 2"},
        {"3 UDKEY2.DAT 18 0", "3 UDKEY2.DAT 18 3", "status 111, file 1"},
        {"0 MSGKEY.DAT 6 2 1 0 0 1\n3 4", "0 MSGKEY.DAT 6 2 1 0 0 1\n112 4",
         "status 110, file 0"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.to);
        std::string parameters = shipped;
        ASSERT_NE(parameters.find(f.from), std::string::npos);
        parameters.replace(parameters.find(f.from), std::string(f.from).size(), f.to);
        test_support::write_text(dir.file("CRV.P"), parameters);
        std::size_t k = 0;
        for (const char* kind : {"users", "messages", "files", "callers"}) {
            const RunResult r = run(CRV_CRVDUMP_BIN, {kind});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(std::string("(the programs refuse it with ") + f.status +
                                 "); crvdump reads only the data files"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(test_support::parse_json_lines(r.out).size(), clean[k++].size()) << kind;
        }
    }
    std::string cut = shipped;
    cut.replace(cut.find("3 24"), 4, "3 2x");
    test_support::write_text(dir.file("CRV.P"), cut);
    const RunResult r = run(CRV_CRVDUMP_BIN, {"users"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("segment group 1 is incomplete"), std::string::npos) << r.err;
}

// A 3.04 file that ends before the count SYSINFO.DAT gives ends the export
// there: the rows before it, a warning naming the file, and exit 1.
TEST_F(Crvdump, V304FileShorterThanItsCountEndsTheExport) {
    // One case: the export to run, the file to shorten, its 3.04 record length in bytes and the
    // count as the warning prints it.
    struct Short {
        const char* kind;
        const char* file;
        std::size_t record_size;
        const char* counted;
    };
    // Headers and texts, like entries and descriptions, lie in separate files read side by side,
    // so each is shortened in turn and either one must end the export.
    const Short cases[] = {
        {"users", "USERDESC.DAT", 102, "40"},    {"messages", "MSGHEAD.DAT", 114, "60"},
        {"messages", "MSGTEXT.DAT", 1024, "60"}, {"files", "UDHEAD.DAT", 68, "50"},
        {"files", "UDDESC.DAT", 512, "50"},
    };
    // Records 0 to 2 stay whole and 10 bytes of record 3 remain; USERDESC.DAT is cut to 3 * 102 +
    // 10 = 316 bytes.
    const std::size_t kept = 3;
    for (const Short& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> whole = test_support::read_file(dir.file(c.file));
        // Record 3 is cut short, so it is not read either.
        test_support::write_file(
            dir.file(c.file),
            std::vector<uint8_t>(whole.begin(), whole.begin() + kept * c.record_size + 10));
        RunResult r = run(CRV_CRVDUMP_BIN, {c.kind, "--v304"});
        // Puts the file back so that the next case has only its own file shortened.
        test_support::write_file(dir.file(c.file), whole);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("crvdump: ") + c.file + " ends at record 3 of the " +
                             c.counted + " that SYSINFO.DAT counts\n");
        EXPECT_EQ(test_support::parse_json_lines(r.out).size(), kept);
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    bool remove_parameter_file;
    const char* error;  // the start of standard error
};

TEST_F(Crvdump, RefusesWhatItCannotExport) {
    // The order matters: the last case deletes CRV.P and nothing restores it, so cases that need
    // the file must come before it. The set is never converted here, which is what makes a plain
    // "users" export meet 3.04 files.
    const Refusal refusals[] = {
        {"no kind", {}, false, "usage: crvdump "},
        {"unknown kind", {"mail"}, false, "usage: crvdump "},
        {"unknown format", {"users", "--format", "xml"}, false, "usage: crvdump "},
        {"two directories", {"users", ".", "."}, false, "usage: crvdump "},
        {"no caller log in 3.04",
         {"callers", "--v304"},
         false,
         "crvdump: a 3.04 data set has no caller log to export\n"},
        {"3.04 files read as 4.20", {"users"}, false, "crvdump: USERDESC.DAT: its header gives "},
        {"no parameter file", {"users"}, true, "crvdump: no parameter file CRV.P\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        if (r.remove_parameter_file) std::filesystem::remove(dir.file("CRV.P"));
        RunResult result = run(CRV_CRVDUMP_BIN, r.args);
        // Exit code 2 means refused with no output at all, unlike 1, which comes with the rows
        // that could be read.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        // Only the start is compared, since the usage text and the header message go on with
        // further details.
        EXPECT_TRUE(result.err.starts_with(r.error)) << result.err;
    }
}

// An export whose output cannot be written (a full disk) says so and fails,
// for a short export held in the buffer until the end as for a long one.
TEST_F(Crvdump, AnExportTheOutputCannotTakeFails) {
    SKIP_ON_WINDOWS("there is no /dev/full to write to");
    convert();
    for (const char* kind : {"callers", "messages"}) {
        SCOPED_TRACE(kind);
        const RunResult r = run("/bin/sh", {"-c", "\"$0\" \"$1\" > /dev/full", CRV_CRVDUMP_BIN, kind});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err,
                  "crvdump: standard output: No space left on device (the export is incomplete; "
                  "free space where it goes, then run this again)\n");
    }
}

}  // namespace
