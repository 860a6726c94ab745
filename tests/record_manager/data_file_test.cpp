// Data files: header layout on disk, record allocation and the free chain,
// the update flag, range checks, and the state each failure leaves behind.
#include <gtest/gtest.h>

#include "record_manager/block_io_seam.h"
#include "engine.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::read_file;
using test_support::TempDir;

// Runs each test on an engine with two data file entries and no index files. Entry 0 holds the
// file under test; entry 1 serves as a second opener or a scratch file. The engine and the fault
// seam are global, so both are set up and taken down around every test.
class DataFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        blk_seam::reset();
        ASSERT_EQ(rm_start(3, 0, 1, 2), 0);
    }
    // The order matters: the faults go first so that the closes can write their headers, and the
    // closes come before rm_stop(), which takes the file tables away. Closing an entry that is not
    // open only returns an error, which is ignored here.
    void TearDown() override {
        blk_seam::reset();
        dat_close(0, 0);
        dat_close(1, 0);
        rm_stop();
    }
    std::string path(const char* name = "TEST.DAT") const { return dir_.file(name); }
    // Reads the disk and not the engine's memory, so a test can compare the two while the file is
    // still open.
    std::vector<uint8_t> bytes(const char* name = "TEST.DAT") const {
        return read_file(path(name));
    }
    void create(int16_t record_length) {
        ASSERT_EQ(dat_create(0, path().c_str(), record_length), 0);
    }
    // Closes file 0 and opens it again through a fresh entry.
    void reopen() {
        // The close writes the counters kept in memory and clears the update flag; the open then
        // reads everything back. Checks made after this see only what reached the disk.
        ASSERT_EQ(dat_close(0, 0), 0);
        ASSERT_EQ(dat_open(0, path().c_str(), 0), 0);
    }
    TempDir dir_;
};

// The header needs 128 bytes and is rounded up to whole records, here two. Numbers are stored low
// byte first; the free head, the active count and the update flag all start at zero.
TEST_F(DataFileTest, NewFileHeaderIsByteExact) {
    create(100);
    std::vector<uint8_t> expected(200, 0);  // H = 2 records of 100 bytes
    expected[0] = 0x11;                     // signature 0x0011
    expected[2] = 100;                      // record length
    expected[8] = 1;                        // last record H - 1
    EXPECT_EQ(bytes(), expected);
}

// H is 128 divided by the record length, rounded up: length 3 gives 43 records or 129 bytes,
// length 20 gives 7 or 140. The first record handed out has the number H, right behind the header
// area.
TEST_F(DataFileTest, HeaderAreaSizeFollowsTheRecordLength) {
    struct Case {
        int16_t record_length;
        uint16_t header_records;
    };
    for (Case c : {Case{128, 1}, Case{100, 2}, Case{3, 43}, Case{300, 1}, Case{20, 7}}) {
        SCOPED_TRACE(c.record_length);
        EXPECT_EQ(dat_header_records(c.record_length), c.header_records);
        ASSERT_EQ(dat_create(1, path("H.DAT").c_str(), c.record_length), 0);
        EXPECT_EQ(dat_control(1)->last_record, c.header_records - 1);
        EXPECT_EQ(bytes("H.DAT").size(), size_t(c.record_length) * c.header_records);
        EXPECT_EQ(dat_new_record(1), c.header_records);
        // Entry 1 has to be closed again, or the next create in the loop would be refused as
        // already open.
        ASSERT_EQ(dat_close(1, 0), 0);
    }
}

// What a reader of a data file looks at: the header's last_record held within
// the header area and the file's whole records, which end at record 65535.
TEST(DataFileRecords, TheExaminedRecordsStayInsideTheFile) {
    struct Case {
        const char* what;
        uint16_t last_record;
        uint64_t file_size;
        int32_t record_length;
        uint32_t file_last, examined_last;
    } cases[] = {
        {"header and file agree", 9, 10 * 100, 100, 9, 9},
        {"a piece of a record after the last whole one", 9, 10 * 100 + 99, 100, 9, 9},
        {"last_record beyond the file", 20, 10 * 100, 100, 9, 9},
        {"last_record inside the header area", 0, 10 * 100, 100, 9, 1},
        {"records after last_record", 5, 10 * 100, 100, 9, 5},
        {"file ends inside the header area", 7, 150, 100, 1, 1},
        {"empty file", 0, 0, 128, 0, 0},
        {"file beyond record 65535", 65535, 70000ull * 128, 128, 65535, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dat_file_last_record(c.file_size, c.record_length), c.file_last);
        EXPECT_EQ(dat_examined_last_record(c.last_record, c.file_size, c.record_length),
                  c.examined_last);
    }
}

// A released record holds a mark byte and a two-byte link, so three bytes is the least that can
// join the free chain.
TEST_F(DataFileTest, RecordLengthBelowThreeIsRefused) {
    EXPECT_EQ(dat_create(0, path().c_str(), 2), RLEN_ERR);
    EXPECT_EQ(dat_control(0), nullptr);
}

// Released records form a stack. The nine records 2 to 10 are handed out, and releasing 5 and then
// 9 leaves seven active with 9 at the head.
TEST_F(DataFileTest, AllocatesInOrderThenReusesMostRecentlyReleased) {
    create(100);
    EXPECT_EQ(dat_new_record(0), 2);
    EXPECT_EQ(dat_new_record(0), 3);
    EXPECT_EQ(dat_new_record(0), 4);
    for (int i = 0; i < 6; ++i) dat_new_record(0);  // up to record 10
    ASSERT_EQ(dat_free_record(0, 5), 0);
    ASSERT_EQ(dat_free_record(0, 9), 0);
    EXPECT_EQ(dat_control(0)->active_records, 7);

    // The chain lives in the released records: 9 -> 5 -> 0.
    reopen();
    // Record n starts at n * 100, so the mark of record 9 is at byte 900 and its link at 901. A
    // link of 0 ends the chain.
    std::vector<uint8_t> file = bytes();
    EXPECT_EQ(file[900], 0xFF);
    EXPECT_EQ(get_u16(&file[901]), 5);
    EXPECT_EQ(file[500], 0xFF);
    EXPECT_EQ(get_u16(&file[501]), 0);
    EXPECT_EQ(get_u16(&file[4]), 9);  // free_head
    EXPECT_EQ(get_u16(&file[6]), 7);  // active_records
    EXPECT_EQ(get_u16(&file[8]), 10);

    // 9 and then 5 come off the chain. With the chain empty the file grows again, from last record
    // 10 to 11.
    EXPECT_EQ(dat_new_record(0), 9);
    EXPECT_EQ(dat_new_record(0), 5);
    EXPECT_EQ(dat_new_record(0), 11);
}

// With 16-byte records H is 8. The refusal must come before the count or the head changes:
// otherwise record 9 would link to itself and be handed out twice.
TEST_F(DataFileTest, ReleasingTheHeadAgainIsRefusedAndLeavesTheChain) {
    create(16);
    for (int i = 0; i < 4; ++i) dat_new_record(0);  // 8 .. 11
    ASSERT_EQ(dat_free_record(0, 9), 0);
    EXPECT_EQ(dat_free_record(0, 9), FREED_ERR);
    EXPECT_EQ(dat_control(0)->free_head, 9);
    EXPECT_EQ(dat_control(0)->active_records, 3);
    EXPECT_EQ(dat_new_record(0), 9);
    EXPECT_EQ(dat_new_record(0), 12);
}

// Valid numbers run from H to the last record, here only 43. Anything below gives RECZ_ERR,
// anything above RECHI_ERR, and only with a valid number does the missing buffer show as NBUF_ERR.
TEST_F(DataFileTest, RangeCheck) {
    create(3);  // H = 43: records 1 .. 42 are header bytes
    uint16_t first = dat_new_record(0);
    ASSERT_EQ(first, 43);
    uint8_t record[3] = {0, 1, 2};
    EXPECT_EQ(dat_read(0, 0, record), RECZ_ERR);
    EXPECT_EQ(dat_read(0, 44, record), RECHI_ERR);
    EXPECT_EQ(dat_write(0, 1, record), RECZ_ERR);  // would overwrite the header
    EXPECT_EQ(dat_write(0, 42, record), RECZ_ERR);
    EXPECT_EQ(dat_free_record(0, 0), RECZ_ERR);
    EXPECT_EQ(dat_free_record(0, 44), RECHI_ERR);
    EXPECT_EQ(dat_write(0, 43, record), 0);
    EXPECT_EQ(dat_read(0, 43, nullptr), NBUF_ERR);
}

TEST_F(DataFileTest, FirstChangeSetsTheFlagOnDiskAndCloseClearsIt) {
    create(32);
    EXPECT_EQ(bytes()[10], 0);
    // The first record is number 4 and the header goes to disk with that number already counted as
    // the last. The second, number 5, is known only to memory until the close.
    uint16_t record_no = dat_new_record(0);
    EXPECT_EQ(bytes()[10], 0xFF);
    // Later changes of the counters stay in memory until the close.
    dat_new_record(0);
    EXPECT_EQ(get_u16(&bytes()[8]), 4);  // H = 4: as it was at the first change
    uint8_t record[32] = {};
    ASSERT_EQ(dat_write(0, record_no, record), 0);
    ASSERT_EQ(dat_close(0, 0), 0);
    EXPECT_EQ(bytes()[10], 0);
    EXPECT_EQ(get_u16(&bytes()[8]), 5);
    EXPECT_EQ(get_u16(&bytes()[6]), 2);
}

// Entry 0 stays open with its flag set on disk, which is the state a run leaves behind when it
// ends without closing.
TEST_F(DataFileTest, FileChangedAndNotClosedIsRefusedAtOpen) {
    create(32);
    dat_new_record(0);
    // A second engine entry opens the same file, as the next run would.
    EXPECT_EQ(dat_open(1, path().c_str(), 0), DFLAG_ERR);
    EXPECT_EQ(dat_control(1), nullptr);
    // The handle was closed again: opening many times never runs out of handles.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(dat_open(1, path().c_str(), 0), DFLAG_ERR);
}

// Both bits of 0x11 must be set and extra bits are allowed: 0x31 and 0xFF pass, while 0x01 lacks
// the 0x10 bit.
TEST_F(DataFileTest, OpenChecksSignatureBitsOnly) {
    create(128);
    ASSERT_EQ(dat_close(0, 0), 0);
    struct Case {
        uint8_t first_byte;
        int16_t expected;
    };
    for (Case c : {Case{0x00, DSIG_ERR}, Case{0x01, DSIG_ERR}, Case{0x31, 0}, Case{0x11, 0},
                   Case{0xFF, 0}}) {
        SCOPED_TRACE(c.first_byte);
        std::vector<uint8_t> file = bytes();
        file[0] = c.first_byte;
        test_support::write_file(path(), file);
        EXPECT_EQ(dat_open(0, path().c_str(), 0), c.expected);
        // A successful open must be undone before the next case, because the entry would otherwise
        // be refused as open.
        if (c.expected == 0) {
            ASSERT_EQ(dat_close(0, 0), 0);
        }
    }
}

// SHORT.DAT is one byte under the header size. Its signature is wrong too, yet READ_ERR is
// reported, so the length of the read is judged first.
TEST_F(DataFileTest, OpenRefusesMissingShortAndDamagedFiles) {
    EXPECT_EQ(dat_open(0, path("NONE.DAT").c_str(), 0), DOPEN_ERR);
    test_support::write_file(path("SHORT.DAT"), std::vector<uint8_t>(127, 0));
    EXPECT_EQ(dat_open(0, path("SHORT.DAT").c_str(), 0), READ_ERR);
    // A record length below 3 would make every record position meaningless.
    std::vector<uint8_t> bad(128, 0);
    // The signature is now valid and the length field still zero, so the open gets as far as the
    // record length check.
    bad[0] = 0x11;
    test_support::write_file(path("BAD.DAT"), bad);
    EXPECT_EQ(dat_open(0, path("BAD.DAT").c_str(), 0), RLEN_ERR);
    EXPECT_EQ(dat_control(0), nullptr);
}

TEST_F(DataFileTest, EntryNumbersAndOpenEntries) {
    create(16);
    EXPECT_EQ(dat_create(0, path("OTHER.DAT").c_str(), 16), DOPENED_ERR);
    EXPECT_EQ(dat_open(0, path().c_str(), 0), DOPENED_ERR);
    EXPECT_EQ(dat_create(2, path("OTHER.DAT").c_str(), 16), DNUM_ERR);
    EXPECT_EQ(dat_create(-1, path("OTHER.DAT").c_str(), 16), DNUM_ERR);
    EXPECT_EQ(dat_create(1, (dir_.path() / "no/such/dir/X.DAT").string().c_str(), 16), DCREAT_ERR);
    EXPECT_EQ(dat_control(1), nullptr);
    EXPECT_EQ(dat_close(1, 0), DNOPEN_ERR);
}

// Taking a record off the chain raises the count before it reads the record for its link. When
// that read fails the head stays at 8, but the count has gone from 2 to 3 and is not put back.
TEST_F(DataFileTest, FailedAllocationFromTheChainLeavesTheCountOneHigh) {
    create(20);
    for (int i = 0; i < 3; ++i) dat_new_record(0);
    ASSERT_EQ(dat_free_record(0, 8), 0);
    uint16_t active = dat_control(0)->active_records;
    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(dat_new_record(0), 0);
    EXPECT_EQ(io_status(), READ_ERR);
    EXPECT_EQ(dat_control(0)->active_records, active + 1);
    EXPECT_EQ(dat_control(0)->free_head, 8);
}

// The head moves to record 8 in memory before the mark is written. After the failed write the
// record still begins with 0, so the next allocation finds no mark there, returns 0 and reports
// NDEL_ERR.
TEST_F(DataFileTest, FailedReleaseWriteLeavesTheHeadOnAnUnmarkedRecord) {
    create(20);
    uint8_t record[20] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dat_write(0, dat_new_record(0), record), 0);  // 7, 8, 9
    // The header was flagged by the first allocation, so the next transfer is the write of the
    // mark itself.
    blk_seam::fail_transfer(1, blk_seam::Fault::seek);
    EXPECT_EQ(dat_free_record(0, 8), SEEK_ERR);
    EXPECT_EQ(dat_control(0)->free_head, 8);
    EXPECT_EQ(dat_new_record(0), 0);
    EXPECT_EQ(io_status(), NDEL_ERR);
}

// The reopen clears the flag, so the release has to write the header again. Failing only the
// second transfer shows the order: the flag is on disk while record 7, at byte 140, is untouched.
TEST_F(DataFileTest, ReleaseSetsTheFlagBeforeMarkingTheRecord) {
    create(20);
    uint8_t record[20] = {};
    ASSERT_EQ(dat_write(0, dat_new_record(0), record), 0);
    reopen();
    // The first transfer of the release is the header with its flag set.
    blk_seam::fail_transfer(2, blk_seam::Fault::seek);
    EXPECT_EQ(dat_free_record(0, 7), SEEK_ERR);
    EXPECT_EQ(bytes()[10], 0xFF);
    EXPECT_NE(bytes()[7 * 20], 0xFF);
}

// The flag left at 0xFF on disk is what makes a later open refuse the file, even though the entry
// itself is free again.
TEST_F(DataFileTest, CloseMarksTheEntryClosedEvenWhenTheHeaderWriteFails) {
    create(20);
    dat_new_record(0);
    blk_seam::fail_transfer(1, blk_seam::Fault::seek);
    EXPECT_EQ(dat_close(0, 0), SEEK_ERR);
    EXPECT_EQ(dat_control(0), nullptr);
    EXPECT_EQ(bytes()[10], 0xFF);
}

// The flag is raised before the buffer is checked, so a write refused for its null buffer still
// marks the file as changed. The reopen is needed to start from a clear flag.
TEST_F(DataFileTest, WriteSetsTheFlagEvenWhenTheBufferIsMissing) {
    create(20);
    uint16_t record_no = dat_new_record(0);
    reopen();
    EXPECT_EQ(dat_write(0, record_no, nullptr), NBUF_ERR);
    EXPECT_EQ(dat_control(0)->update_flag, 0xFF);
    EXPECT_EQ(bytes()[10], 0xFF);
}

// Each fault is armed for the very next transfer, so every call is hit at its first access to the
// file. The close in the middle succeeds because the fault before it is used up.
TEST_F(DataFileTest, TransferFailuresReachTheCaller) {
    create(20);
    uint16_t record_no = dat_new_record(0);
    uint8_t record[20] = {};
    ASSERT_EQ(dat_write(0, record_no, record), 0);
    blk_seam::fail_transfer(1, blk_seam::Fault::seek);
    EXPECT_EQ(dat_read(0, record_no, record), SEEK_ERR);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(dat_read(0, record_no, record), READ_ERR);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(dat_write(0, record_no, record), WRITE_ERR);
    ASSERT_EQ(dat_close(0, 0), 0);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(dat_open(0, path().c_str(), 0), READ_ERR);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(dat_create(1, path("NEW.DAT").c_str(), 20), WRITE_ERR);
    EXPECT_NE(dat_control(1), nullptr);  // the entry stays open after a failed header write
}

// Setting last_record directly avoids 65535 allocations; one more number would not fit in 16 bits.
// The engine is started inside the death test's child process, so the fixture is not used, and
// standard output is sent to standard error, where the message is looked for.
TEST(DataFileDeathTest, RecordNumbersPast65535AreFatal) {
    TempDir dir;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            rm_start(3, 0, 1, 1);
            dat_create(0, dir.file("FULL.DAT").c_str(), 128);
            dat_control(0)->last_record = 65535;
            dat_new_record(0);
        },
        ::testing::ExitedWithCode(2), "Fatal error #222\\.");
}

}  // namespace

namespace {

// Checks the order that lets the flag be trusted after a crash: it is on disk before any record
// changes, and it is cleared only once the records are there. The second allocation adds no header
// write, because the flag is already set.
TEST_F(DataFileTest, FlaggedHeaderIsDurableBeforeTheChangeAndCleanHeaderAfterIt) {
    create(20);
    // Taken now because dat_control(0) returns null after the close.
    int16_t handle = dat_control(0)->handle;
    // Logging starts after the create, so the writing of the new header is not among the events.
    blk_seam::start_log();
    uint8_t record[20] = {1};
    ASSERT_EQ(dat_write(0, dat_new_record(0), record), 0);
    ASSERT_EQ(dat_write(0, dat_new_record(0), record), 0);
    ASSERT_EQ(dat_close(0, 0), 0);

    using E = blk_seam::Event;
    std::vector<std::pair<E::Kind, uint32_t>> seen;
    for (const E& e : blk_seam::log()) {
        EXPECT_EQ(e.handle, handle);
        seen.push_back({e.kind, e.block_no});
    }
    std::vector<std::pair<E::Kind, uint32_t>> expected = {
        {E::write, 0}, {E::sync, 0},                 // flag set, durable
        {E::write, 7}, {E::write, 8},                // the records
        {E::sync, 0},  {E::write, 0}, {E::sync, 0},  // records durable, then the clean header
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
