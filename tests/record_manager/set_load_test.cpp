// Loading a new set (isam_start_load, isam_load_add, built at isam_close_set):
// the same records loaded into one set and added one by one into another must
// give the same data files byte for byte, the same refusals, and indexes that
// hold the same keys with the same record numbers in the same order, with the
// same header but for root_node and last_node, in sound trees whose nodes are
// no emptier than an ascending load with split mode 1 leaves them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>

#include "record_manager/block_io_seam.h"
#include "engine.h"
#include "tests/support/isam_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_checker.h"

namespace {

using test_support::read_file;
using test_support::ScopedCwd;
using test_support::TempDir;

constexpr int16_t RECORDS = 0, PLAIN = 1;  // data files
constexpr int16_t KEYS = 4;
constexpr std::size_t RECORD_LENGTH = 40, PLAIN_LENGTH = 20;

// 128-byte nodes and a pool of 6 buffers, so that small sets have deep trees
// and nodes leave the pool while they are built. Keys of RECORDS: a unique name
// (bytes 1-4), a group with duplicates whose all-zero value is not indexed (9-12),
// a binary number with duplicates (13-16), and two segments (20, then 1-4).
const char* const kSet =
    "6 4 1 2 0\n"
    "REC.DAT 40 4\n"
    "0 NAME.IDX 4 0 0 0 0 1 1 4\n"
    "1 GROUP.IDX 6 0 1 1 0 1 9 4\n"
    "2 NUMBER.IDX 6 2 1 0 0 1 13 4\n"
    "3 MIX.IDX 7 0 1 0 0 2 20 1 1 4\n"
    "PLAIN.DAT 20 0\n";
const char* const kIndexFiles[KEYS] = {"NAME.IDX", "GROUP.IDX", "NUMBER.IDX", "MIX.IDX"};

struct Outcome {
    std::vector<int16_t> statuses;  // of each add, with isam_status_file when refused
    std::vector<int16_t> status_files;
};

// Adds the same seeded records to a new set in dir, loaded or one by one. Names
// come from a small alphabet, so the unique index refuses some of them; every
// third record is followed by a record of PLAIN written directly, as text pieces are.
// expect_at >= 0: the load is told at that record how many records follow
// (isam_expect_load), which must change nothing but the memory it takes.
Outcome fill_set(const std::filesystem::path& dir, bool load, int records, int expect_at = -1) {
    ScopedCwd cwd(dir);
    blk_seam::reset();
    test_support::reset_record_layer();
    test_support::write_text("CRV.P", kSet);
    Outcome run;
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    if (load) {
        EXPECT_EQ(isam_start_load(), 0);
    }
    std::mt19937 random(1234);
    uint8_t record[RECORD_LENGTH];
    uint8_t plain[PLAIN_LENGTH];
    for (int i = 0; i < records; ++i) {
        if (i == expect_at) isam_expect_load(RECORDS, uint32_t(records - i));
        std::memset(record, 0, sizeof record);
        for (int c = 1; c <= 3; ++c) record[c] = uint8_t('A' + random() % 12);
        put_u32(record + 9, random() % 5 == 0 ? 0 : random() % 40);
        put_u32(record + 13, random() % 300);
        record[20] = uint8_t(random() % 3);
        record[30] = uint8_t(i);
        const int16_t status = load ? isam_load_add(RECORDS, record) : isam_add(RECORDS, record);
        run.statuses.push_back(status);
        run.status_files.push_back(status == 0 ? 0 : isam_status_file());
        if (i % 3 == 0) {
            std::memset(plain, uint8_t(i), sizeof plain);
            plain[0] = 7;
            const uint16_t recno = dat_new_record(PLAIN);
            EXPECT_NE(recno, 0);
            EXPECT_EQ(dat_write(PLAIN, recno, plain), 0);
        }
    }
    EXPECT_EQ(isam_close_set(), 0);
    return run;
}

// No node but the rightmost of its level holds fewer entries than a split in
// mode 1 leaves in its left node.
std::string thin_node(const std::vector<uint8_t>& file) {
    const int leaf_capacity = get_i16(file.data() + index_header::leaf_capacity);
    const int branch_capacity = get_i16(file.data() + index_header::branch_capacity);
    const int node_size = get_i16(file.data() + index_header::node_size);
    const int last_node = get_u16(file.data() + index_header::last_node);
    for (int n = 1; n <= last_node; ++n) {
        const uint8_t* node = file.data() + std::size_t(n) * std::size_t(node_size);
        const bool leaf = node[node_layout::leaf_flag] == 1;
        const int count = get_i16(node + node_layout::entry_count);
        if (get_u16(node + node_layout::right_link) == 0) continue;
        const int least = leaf ? leaf_capacity * 6 / 7 : (branch_capacity + 1) * 6 / 7;
        if (count < least)
            return "node " + std::to_string(n) + " holds " + std::to_string(count) +
                   ", fewer than " + std::to_string(least);
    }
    return "";
}

// Loaded without a word of how many records come, told so at the start, and told
// halfway (the keys collected so far are then placed again).
class SetLoadVariants : public ::testing::TestWithParam<int> {};

TEST_P(SetLoadVariants, LoadedSetEqualsTheSetAddedRecordByRecord) {
    TempDir added, loaded;
    const int records = 3000;
    const Outcome by_add = fill_set(added.path(), false, records);
    const Outcome by_load = fill_set(loaded.path(), true, records, GetParam());
    EXPECT_EQ(by_load.statuses, by_add.statuses);
    EXPECT_EQ(by_load.status_files, by_add.status_files);
    int refused = 0;
    for (int16_t status : by_add.statuses) refused += status == DUPKEY_ERR ? 1 : 0;
    EXPECT_GT(refused, 10);  // the unique index did refuse names, and freed their records

    for (const char* name : {"REC.DAT", "PLAIN.DAT"})
        EXPECT_EQ(read_file(loaded.file(name)), read_file(added.file(name))) << name;
    for (const char* name : kIndexFiles) {
        SCOPED_TRACE(name);
        const auto a = read_file(added.file(name)), b = read_file(loaded.file(name));
        ASSERT_GE(b.size(), std::size_t(index_header::size));
        for (int at = 0; at < index_header::size; ++at) {
            if (at >= index_header::root_node && at < index_header::key_count) continue;
            EXPECT_EQ(b[std::size_t(at)], a[std::size_t(at)]) << "header byte " << at;
        }
        EXPECT_EQ(thin_node(b), "");
    }

    std::vector<test_support::TreeScan> scans[2];
    for (int side = 0; side < 2; ++side) {
        ScopedCwd cwd(side == 0 ? added.path() : loaded.path());
        test_support::reset_record_layer();
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
        for (int16_t key = 0; key < KEYS; ++key) scans[side].push_back(test_support::check_tree(key));
        ASSERT_EQ(isam_close_set(), 0);
    }
    for (int16_t key = 0; key < KEYS; ++key) {
        SCOPED_TRACE(kIndexFiles[key]);
        EXPECT_TRUE(scans[1][std::size_t(key)].findings.empty())
            << scans[1][std::size_t(key)].findings.front();
        EXPECT_EQ(scans[1][std::size_t(key)].keys, scans[0][std::size_t(key)].keys);
        EXPECT_EQ(scans[1][std::size_t(key)].records, scans[0][std::size_t(key)].records);
        EXPECT_GT(scans[1][std::size_t(key)].levels, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(SetLoad, SetLoadVariants, ::testing::Values(-1, 0, 1500));

// What a load has written is read back whole before the set is closed, and
// nothing of it is in the data file until then but what a read or sync forced out.
TEST(SetLoad, GatheredRecordsAreReadBackAndReachTheFileAtTheClose) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    blk_seam::reset();
    test_support::reset_record_layer();
    test_support::write_text("CRV.P", kSet);
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    ASSERT_EQ(isam_start_load(), 0);
    uint8_t piece[PLAIN_LENGTH], back[PLAIN_LENGTH];
    std::vector<uint16_t> numbers;
    for (int i = 0; i < 50; ++i) {
        std::memset(piece, uint8_t(i + 1), sizeof piece);
        const uint16_t recno = dat_new_record(PLAIN);
        ASSERT_NE(recno, 0);
        ASSERT_EQ(dat_write(PLAIN, recno, piece), 0);
        numbers.push_back(recno);
    }
    // The flagged header went out before the first record; the records wait.
    const std::size_t header_area = PLAIN_LENGTH * dat_header_records(int16_t(PLAIN_LENGTH));
    EXPECT_EQ(read_file("PLAIN.DAT").size(), header_area);
    ASSERT_EQ(dat_read(PLAIN, numbers[20], back), 0);
    EXPECT_EQ(back[5], 21);
    EXPECT_EQ(read_file("PLAIN.DAT").size(), header_area + 50 * PLAIN_LENGTH);
    std::memset(piece, 0xEE, sizeof piece);
    piece[0] = 7;
    ASSERT_EQ(dat_write(PLAIN, numbers[49], piece), 0);  // written again: out of order
    ASSERT_EQ(isam_close_set(), 0);
    const auto file = read_file("PLAIN.DAT");
    ASSERT_EQ(file.size(), header_area + 50 * PLAIN_LENGTH);
    EXPECT_EQ(file[header_area + 49 * PLAIN_LENGTH + 1], 0xEE);
    EXPECT_EQ(file[data_header::update_flag], 0);
}

// A load whose run ends by a failure, its files closed by the system and the
// engine stopped without closing the set, leaves nothing behind: a set made
// next, whose files get the same handle numbers, holds only its own records,
// and is not loading: isam_load_add there adds keys at once, as isam_add does.
TEST(SetLoad, ALoadCutShortLeavesNothingForTheNextSet) {
    TempDir cut, next, clean;
    {
        ScopedCwd cwd(cut.path());
        blk_seam::reset();
        test_support::reset_record_layer();
        test_support::write_text("CRV.P", kSet);
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
        ASSERT_EQ(isam_start_load(), 0);
        uint8_t piece[PLAIN_LENGTH];
        std::memset(piece, 0xAB, sizeof piece);
        piece[0] = 7;
        for (int i = 0; i < 5; ++i) ASSERT_EQ(dat_write(PLAIN, dat_new_record(PLAIN), piece), 0);
        uint8_t record[RECORD_LENGTH] = {0, 'C', 'U', 'T', 'S'};
        ASSERT_EQ(isam_load_add(RECORDS, record), 0);
        EXPECT_EQ(idx_key_count(0), 0);  // kept in memory for the close
        for (int16_t file : {RECORDS, PLAIN}) ::close(dat_control(file)->handle);
        for (int16_t key = 0; key < KEYS; ++key) ::close(idx_control(key)->handle);
        rm_stop();
    }
    std::vector<uint8_t> files[2];
    for (int side = 0; side < 2; ++side) {
        ScopedCwd cwd(side == 0 ? next.path() : clean.path());
        test_support::reset_record_layer();
        test_support::write_text("CRV.P", kSet);
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
        uint8_t piece[PLAIN_LENGTH] = {7, 1, 2, 3};
        ASSERT_EQ(dat_write(PLAIN, dat_new_record(PLAIN), piece), 0);
        uint8_t record[RECORD_LENGTH] = {0, 'N', 'E', 'X', 'T'};
        ASSERT_EQ(isam_load_add(RECORDS, record), 0);
        EXPECT_EQ(idx_key_count(0), 1);
        ASSERT_EQ(isam_close_set(), 0);
        files[side] = read_file("PLAIN.DAT");
    }
    EXPECT_EQ(files[0], files[1]);
}

}  // namespace
