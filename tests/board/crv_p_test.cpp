// Test of the shipped parameter file: a board file set created from it, filled
// with records of every kind, closed, reopened, and every index checked against
// the records of its data file, in the order the board relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "record_manager/record_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_chain_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
    Bytes key;
    uint16_t record_no;
    bool operator==(const Entry&) const = default;
};

// The key each index should hold for a record, cut by hand from the named fields
// (not from the parameter file), with the record number appended high byte first
// in an index with duplicates.
Bytes expected_key(int16_t key, const Bytes& record, uint16_t record_no) {
    Bytes k;
    auto take = [&](std::size_t offset, std::size_t length) {
        k.insert(k.end(), record.begin() + offset, record.begin() + offset + length);
    };
    bool duplicates = true;
    switch (key) {
        case MESSAGE_KEY:
            take(message_header::msg_number, 4);
            break;
        case USER_KEY:
            take(user_record::name_key, 24);
            break;
        case FILE_NAME_KEY:
            take(file_area::key_name, 15);
            duplicates = false;
            break;
        case FILE_AREA_KEY:
            take(file_area::area, 1);
            take(file_area::key_name, 15);
            break;
    }
    if (duplicates) {
        k.push_back(uint8_t(record_no >> 8));
        k.push_back(uint8_t(record_no & 0xFF));
    }
    return k;
}

// Key 0 orders by the message number as an unsigned 32-bit value, then by record
// number; the string keys order byte by byte.
bool key_before(int16_t key, const Entry& a, const Entry& b) {
    if (key == MESSAGE_KEY) {
        auto number = [](const Bytes& k) {
            return uint32_t(k[0]) | uint32_t(k[1]) << 8 | uint32_t(k[2]) << 16 |
                   uint32_t(k[3]) << 24;
        };
        if (number(a.key) != number(b.key)) return number(a.key) < number(b.key);
        return a.record_no < b.record_no;
    }
    return a.key < b.key;
}

std::vector<Entry> index_walk(int16_t key) {
    std::vector<Entry> entries;
    uint8_t found[MAX_KEY_LENGTH + 2];
    int16_t length = idx_control(key)->key_length;
    for (uint16_t r = idx_first(key, found); r != 0; r = idx_next(key, found))
        entries.push_back(Entry{Bytes(found, found + length), r});
    EXPECT_EQ(io_status(), 0) << "walking key " << key;
    return entries;
}

std::vector<Entry> expected_entries(int16_t file, int16_t key) {
    DataFileControl* control = dat_control(file);
    std::vector<Entry> entries;
    Bytes record(std::size_t(control->record_length));
    uint16_t first = dat_header_records(control->record_length);
    for (uint16_t r = first; r != 0 && r <= control->last_record; ++r) {
        EXPECT_EQ(dat_read(file, r, record.data()), 0);
        if (record[0] == DELETED_MARK) continue;
        entries.push_back(Entry{expected_key(key, record, r), r});
    }
    std::sort(entries.begin(), entries.end(),
              [key](const Entry& a, const Entry& b) { return key_before(key, a, b); });
    return entries;
}

Bytes encoded_message(int32_t number, uint16_t first_text) {
    MessageHeader h{};
    h.msg_number = number;
    h.first_text = first_text;
    std::strcpy(h.msg_text_a, "All");
    Bytes b(message_header::size);
    encode_message_header(h, b.data());
    return b;
}

Bytes encoded_user(const char* name) {
    UserRecord u{};
    name_key(name, std::strlen(name) + 1, u.name_key);
    u.user_word_f = 0xFFFF;
    Bytes b(user_record::size);
    encode_user_record(u, b.data());
    return b;
}

Bytes encoded_file(const char* name, uint8_t area) {
    FileAreaRecord f{};
    f.flags = FILE_AVAILABLE;
    key_name(name, std::strlen(name) + 1, f.key_name);
    std::strcpy(f.file_name, name);
    std::strcpy(f.uploader, "Sysop");
    f.area = area;
    f.upload_date = board_date(1999, 12, 31);
    Bytes b(file_area::size);
    encode_file_area_record(f, b.data());
    return b;
}

class ShippedParameterFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::filesystem::copy_file(std::filesystem::path(CRV_SOURCE_DIR) / "CRV.P",
                                   dir.path() / "CRV.P");
    }

    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};
};

TEST_F(ShippedParameterFileTest, FilledSetReopensWithEveryIndexInStepWithItsData) {
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0) << isam_status_file();

    struct Shape {
        int16_t key, length, type, duplicates;
    };
    for (Shape s :
         {Shape{MESSAGE_KEY, 6, KEY_BINARY_RECNO, 1}, Shape{USER_KEY, 26, KEY_STRING, 1},
          Shape{FILE_NAME_KEY, 15, KEY_STRING, 0}, Shape{FILE_AREA_KEY, 18, KEY_STRING, 1}}) {
        IndexFileControl* c = idx_control(s.key);
        ASSERT_NE(c, nullptr) << s.key;
        EXPECT_EQ(c->key_length, s.length) << s.key;
        EXPECT_EQ(c->key_type, s.type) << s.key;
        EXPECT_EQ(c->duplicates, s.duplicates) << s.key;
        EXPECT_EQ(c->node_size, 512) << s.key;
    }

    // Messages with their text chains; 1 and 256 sort differently as numbers and
    // as little-endian bytes, and 5 appears twice.
    std::vector<std::pair<int32_t, Bytes>> messages;
    TextRecord piece{};
    for (int32_t number : {5, 256, 1, 5, 70000}) {
        Bytes text(std::size_t(number % 600 + 1), uint8_t(number));
        text.back() = 0;
        uint16_t first = dat_new_record(TEXT_DATA);
        ASSERT_NE(first, 0);
        ASSERT_EQ(write_text_chain(first, text.data(), text.size(), piece), TextChainWrite::ok);
        ASSERT_EQ(isam_add(MESSAGE_DATA, encoded_message(number, first).data()), 0);
        messages.emplace_back(number, text);
    }

    // Two users whose names give one name_key both go in.
    for (const char* name : {"John Smith", "Ann Lee", "john smith", "Zed"})
        ASSERT_EQ(isam_add(USER_DATA, encoded_user(name).data()), 0) << name;

    for (auto [name, area] : {std::pair{"readme.txt", 2}, std::pair{"zz.zip", 1},
                              std::pair{"ab.lzh", 2}, std::pair{"mid.arc", 1}})
        ASSERT_EQ(isam_add(FILE_AREA_DATA, encoded_file(name, uint8_t(area)).data()), 0) << name;
    // The file-name key is unique: a second README.TXT, even in another area and
    // another case, is refused, and its area key is taken back out.
    EXPECT_EQ(isam_add(FILE_AREA_DATA, encoded_file("README.TXT", 9).data()), DUPKEY_ERR);
    EXPECT_EQ(isam_status_file(), FILE_NAME_KEY);

    CallerRecord caller{};
    std::strcpy(caller.caller_name, "Sysop");
    std::strcpy(caller.access_text, "Local Access");
    caller.caller_date = board_date(1980, 1, 1);
    Bytes caller_bytes(caller_record::size);
    encode_caller_record(caller, caller_bytes.data());
    ASSERT_EQ(isam_add(CALLER_DATA, caller_bytes.data()), 0);

    ASSERT_EQ(isam_close_set(), 0);
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0)
        << isam_status() << " file " << isam_status_file();

    struct Owner {
        int16_t file, key;
        std::size_t count;
    };
    for (Owner o :
         {Owner{MESSAGE_DATA, MESSAGE_KEY, 5}, Owner{USER_DATA, USER_KEY, 4},
          Owner{FILE_AREA_DATA, FILE_NAME_KEY, 4}, Owner{FILE_AREA_DATA, FILE_AREA_KEY, 4}}) {
        std::vector<Entry> want = expected_entries(o.file, o.key);
        EXPECT_EQ(want.size(), o.count) << "key " << o.key;
        EXPECT_EQ(index_walk(o.key), want) << "key " << o.key;
        EXPECT_EQ(idx_key_count(o.key), int16_t(o.count)) << "key " << o.key;
    }
    EXPECT_EQ(dat_control(CALLER_DATA)->active_records, 1);

    // Walking key 0 through the record layer gives the messages in number order,
    // each with the text it was written with.
    std::vector<std::pair<int32_t, Bytes>> sorted = messages;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    uint8_t header[message_header::size];
    std::size_t i = 0;
    for (int16_t s = isam_first(MESSAGE_KEY, header); s == 0;
         s = isam_next(MESSAGE_KEY, header), ++i) {
        ASSERT_LT(i, sorted.size());
        MessageHeader h = decode_message_header(header);
        EXPECT_EQ(h.msg_number, sorted[i].first);
        TextChainRead text = read_text_chain(h.first_text);
        EXPECT_EQ(text.state, TextChainState::complete);
        EXPECT_EQ(text.text, sorted[i].second) << "message " << h.msg_number;
    }
    EXPECT_EQ(i, sorted.size());

    // SHELVER's search: the upper-cased name finds the entry listed in lower case.
    char search[KEY_NAME_WIDTH];
    key_name("README.TXT", 11, search);
    uint8_t found[file_area::size];
    ASSERT_EQ(isam_find_equal(FILE_NAME_KEY, reinterpret_cast<uint8_t*>(search), found), 0);
    EXPECT_STREQ(decode_file_area_record(found).file_name, "readme.txt");

    EXPECT_EQ(isam_close_set(), 0);
}

}  // namespace
