// File-set open and close: every status of the open with the number it names,
// the tables the open fills, the layout independence of the parameter file, and
// a close that goes on past failing files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "record_manager/block_io_seam.h"
#include "engine.h"
#include "tests/support/isam_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::read_file;
using test_support::ScopedCwd;
using test_support::TempDir;
using test_support::write_text;

// Writes a small text parameter file, opens the file set it describes and checks what the open and
// close leave behind: status, file number, the tables in rm, the control blocks and the bytes on
// disk. Each test works through relative names such as CRV.P and A.DAT, so the fixture gives it a
// temporary directory as working directory. The tables in rm and the settings of the block I/O
// seam outlive a single test, so they are reset around each one. Tests that open twice close the
// set first and reset the record layer in between.
class ParameterFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        blk_seam::reset();
        test_support::reset_record_layer();
    }
    // The seam is reset first, so that a write fault armed by a test cannot hit the closes that
    // follow. This runs after a failed ASSERT too, and before the members are destroyed, so files
    // are closed while the directory still exists.
    void TearDown() override {
        blk_seam::reset();
        test_support::close_everything();
    }
    void write_param(const std::string& text) { write_text("CRV.P", text); }

    // Must stay declared before cwd_, which is built from its path. Destruction runs the other
    // way, so cwd_ ends before the directory does.
    TempDir dir_;
    ScopedCwd cwd_{dir_.path()};
};

// Two data files: the first with a unique 6-byte key and a duplicates key of two
// segments, the second with no index, the third with one key of 3 segments.
const char* const kSet =
    "5 3 2 3 0\n"
    "A.DAT 40 2\n"
    "0 A0.IDX 6 0 0 0 0 1\n"
    "2 6\n"
    "2 A2.IDX 7 1 1 1 32 2\n"
    "10 3\n"
    "20 2\n"
    "B.DAT 12 0\n"
    "C.DAT 30 1\n"
    "1 C1.IDX 9 0 0 0 0 3\n"
    "0 2 5 3 25 4\n";

TEST_F(ParameterFileTest, OpenFillsIndexListsAndKeyLayouts) {
    write_param(kSet);
    rm.isam_status = 77;  // a successful open leaves the status as it was
    // Every lock entry is filled with a used-looking value, so the check for -1 further down
    // proves that the open itself clears the table.
    for (RecordLockEntry& lock : rm.locks) lock = RecordLockEntry{1, 9};
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    EXPECT_EQ(isam_status(), 77);

    // The list holds key numbers in the order of the index groups and ends with -1; a data file
    // without indexes has the -1 as its first entry.
    const int16_t* a = isam_index_list(0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], -1);
    EXPECT_EQ(isam_index_list(1)[0], -1);
    EXPECT_EQ(isam_index_list(2)[0], 1);
    EXPECT_EQ(isam_index_list(2)[1], -1);

    // The layout is found by key number, not by position: key 2 is the second group of A.DAT. Its
    // segments 10/3 and 20/2 sum to 5, and the duplicates flag adds 2, which gives the key length
    // 7 in the parameter file.
    const KeyLayout* k2 = isam_key_layout(2);
    EXPECT_EQ(k2->segment_offset[0], 10);
    EXPECT_EQ(k2->segment_length[0], 3);
    EXPECT_EQ(k2->segment_offset[1], 20);
    EXPECT_EQ(k2->segment_length[1], 2);
    EXPECT_EQ(k2->segment_offset[2], -1);
    EXPECT_EQ(k2->duplicates, 1);
    EXPECT_EQ(k2->suppress_null, 1);
    EXPECT_EQ(k2->null_byte, 32);
    // Three segments leave no room for a terminator.
    const KeyLayout* k1 = isam_key_layout(1);
    // Key 1 uses all three segment places, 2 + 3 + 4 = 9 bytes, so the last place holds real data
    // and a reader must stop at three segments as well as at -1.
    EXPECT_EQ(k1->segment_offset[2], 25);
    EXPECT_EQ(k1->segment_length[2], 4);

    for (const RecordLockEntry& lock : rm.locks) EXPECT_EQ(lock.data_file, -1);
    EXPECT_EQ(idx_control(2)->duplicates, 1);
    EXPECT_EQ(idx_control(2)->key_type, 1);
    EXPECT_EQ(dat_control(1)->record_length, 12);

    EXPECT_EQ(isam_close_set(), 0);
    // A clean close leaves every file openable again.
    test_support::reset_record_layer();
    // The second open uses the files the first one created, so it also shows that the headers
    // written at creation can be read back.
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    EXPECT_EQ(isam_close_set(), 0);
}

TEST_F(ParameterFileTest, LineBreaksCarryNoMeaning) {
    std::string one_line = kSet;
    for (char& c : one_line)
        if (c == '\n') c = ' ';
    // Each space becomes a tab, a carriage return, a newline and two spaces, while the newlines of
    // kSet stay, so groups are split across lines at every gap.
    std::string scattered;
    for (char c : std::string(kSet))
        scattered += c == ' ' ? std::string("\t\r\n  ") : std::string(1, c);

    write_param(one_line);
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    // The tables are copied out because the second open fills the same storage again; the copies
    // are then compared byte for byte with the new contents.
    KeyLayout layouts[MAX_INDEX_FILES];
    int16_t lists[MAX_DATA_FILES][MAX_KEYS_PER_FILE];
    std::memcpy(layouts, rm.key_layouts, sizeof layouts);
    std::memcpy(lists, rm.index_lists, sizeof lists);
    ASSERT_EQ(isam_close_set(), 0);
    // Read only after the close, when the files are complete. The second create runs over these
    // same names and must leave identical bytes.
    std::vector<uint8_t> files[6] = {read_file("A.DAT"), read_file("A0.IDX"), read_file("A2.IDX"),
                                     read_file("B.DAT"), read_file("C.DAT"),  read_file("C1.IDX")};

    test_support::reset_record_layer();
    write_param(scattered);
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    EXPECT_EQ(0, std::memcmp(layouts, rm.key_layouts, sizeof layouts));
    EXPECT_EQ(0, std::memcmp(lists, rm.index_lists, sizeof lists));
    ASSERT_EQ(isam_close_set(), 0);
    EXPECT_EQ(files[0], read_file("A.DAT"));
    EXPECT_EQ(files[1], read_file("A0.IDX"));
    EXPECT_EQ(files[2], read_file("A2.IDX"));
    EXPECT_EQ(files[3], read_file("B.DAT"));
    EXPECT_EQ(files[4], read_file("C.DAT"));
    EXPECT_EQ(files[5], read_file("C1.IDX"));
    EXPECT_EQ(files[1].size(), 256u);  // a header node of 2 units
}

TEST_F(ParameterFileTest, TenIndexGroupsLeaveNoTerminator) {
    std::string text = "3 10 1 1 0\nA.DAT 20 10\n";
    // Key k has one segment of 2 bytes at offset k, so the last one ends at byte 11 of the 20-byte
    // record and no segment check interferes.
    for (int k = 0; k < 10; ++k)
        text += std::to_string(k) + " K" + std::to_string(k) + ".IDX 2 0 0 0 0 1 " +
                std::to_string(k) + " 2\n";
    write_param(text);
    // The lists lie one after another, so a terminator written after ten keys would land here. The
    // set has only one data file, so nothing else should write this entry.
    rm.index_lists[1][0] = 55;  // the entry just past a full list
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(isam_index_list(0)[k], k);
    EXPECT_EQ(rm.index_lists[1][0], 55);
    EXPECT_EQ(isam_close_set(), 0);
}

TEST_F(ParameterFileTest, ZeroDataFilesStartsTheEngineAndIgnoresTheMode) {
    write_param("4 0 1 0 0");
    // Mode 9 passes here because there is no file to open with it; with a data file, an unknown
    // mode gives MODE_ERR. The buffer count 4 is the first number of the header.
    EXPECT_EQ(isam_open_set("CRV.P", 9), 0);
    EXPECT_EQ(rm_buffer_count(), 4);
    EXPECT_EQ(isam_close_set(), 0);
    EXPECT_EQ(rm_buffer_count(), 0);
}

struct OpenCase {
    const char* name;
    const char* text;  // nullptr: no parameter file at all
    int16_t mode;
    int16_t status;
    // What this number means depends on the status: a data file number, a key number, the position
    // of an index group, or for MODE_ERR the mode itself.
    int16_t file;
};

// WithParamInterface adds only GetParam; TestWithParam would bring in a second ::testing::Test
// base beside the one from ParameterFileTest.
class OpenStatusTest : public ParameterFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenStatusTest, ReportsStatusAndFile) {
    const OpenCase& c = GetParam();
    if (c.text != nullptr) write_param(c.text);
    // A successful open does not touch the status, so it has to start at 0 for the cases that
    // expect 0.
    rm_set_status(0, 0);
    EXPECT_EQ(isam_open_set("CRV.P", c.mode), c.status);
    EXPECT_EQ(isam_status(), c.status);
    EXPECT_EQ(isam_status_file(), c.file);
}

// The names test the limit from both sides: 64 characters are refused, 63 are accepted. OpenCase
// keeps only a pointer to its text, so these strings need static lifetime.
const std::string kLong(64, 'N');
const std::string kLongName = "3 0 1 1 0\n" + kLong + " 20 0\n";
const std::string kLongestName = "3 0 1 1 0\n" + kLong.substr(1) + " 20 0\n";
const std::string kLongIndexName =
    "3 2 1 1 0 A.DAT 20 2 0 K0 2 0 0 0 0 1 0 2 1 " + kLong + " 2 0 0 0 0 1 0 2\n";

// PFILINE_ERR and PFINUM_ERR name the group's position from 0: NegativeKeyType expects 0 though
// its key is 1. Segment, sum and key length errors name the key number. Some cases fix the order
// of checks: eleven data files with 21 keys give PFDATA_ERR, and a 49-byte key gives KMIN_ERR with
// node size 1 but KLEN_ERR with 4. A segment may end exactly at the record end, 16 + 4 = 20, while
// 17 + 4 = 21 fails. In SegmentNegativeLength 50 - 10 equals the key length 40, so the sum alone
// would not catch it.
INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenStatusTest,
    ::testing::Values(
        OpenCase{"NoParameterFile", nullptr, 1, PFOPEN_ERR, 0},
        OpenCase{"HeaderShort", "3 1 1", 1, PFHEAD_ERR, 0},
        OpenCase{"HeaderWord", "3 1 x 1 0", 1, PFHEAD_ERR, 0},
        OpenCase{"HeaderTrailingLetters", "3 1 1z 1 0", 1, PFHEAD_ERR, 0},
        OpenCase{"HeaderOutOfRange", "3 1 1 1 40000", 1, PFHEAD_ERR, 0},
        OpenCase{"ElevenDataFiles", "3 21 1 11 0", 1, PFDATA_ERR, 0},
        OpenCase{"TwentyOneKeys", "3 21 1 10 0", 1, PFINDEX_ERR, 0},
        OpenCase{"TwoBuffers", "2 0 1 0 0", 1, PARM_ERR, 0},
        OpenCase{"PoolTooLarge", "200 0 4 0 0", 1, MEM_ERR, 0},
        OpenCase{"DataGroupShort", "3 0 1 2 0 A.DAT 20 0 B.DAT 20", 1, PFDLINE_ERR, 1},
        OpenCase{"DataNameTooLong", kLongName.c_str(), 1, PFDLINE_ERR, 0},
        OpenCase{"DataNameOf63Characters", kLongestName.c_str(), 1, 0, 0},
        OpenCase{"IndexNameTooLong", kLongIndexName.c_str(), 1, PFILINE_ERR, 1},
        OpenCase{"DataLengthWord", "3 0 1 1 0 A.DAT long 0", 1, PFDLINE_ERR, 0},
        OpenCase{"ElevenIndexGroups", "3 0 1 1 0 A.DAT 20 11", 1, PFKEYS_ERR, 0},
        OpenCase{"NegativeIndexCount", "3 0 1 2 0 A.DAT 20 0 B.DAT 20 -1", 1, PFKEYS_ERR, 1},
        OpenCase{"WrongMode", "3 0 1 1 0 A.DAT 20 0", 7, MODE_ERR, 7},
        OpenCase{"RecordTooShort", "3 0 1 1 0 A.DAT 2 0", 1, RLEN_ERR, 0},
        OpenCase{"DataFileMissing", "3 0 1 1 0 A.DAT 20 0", 2, DOPEN_ERR, 0},
        OpenCase{"ThirdIndexGroupShort",
                 "3 3 1 1 0 A.DAT 20 3 0 K0 2 0 0 0 0 1 0 2 1 K1 2 0 0 0 0 1 2 2 2 K2 2 0", 1,
                 PFILINE_ERR, 2},
        OpenCase{"KeyNumberTooHigh", "3 2 1 1 0 A.DAT 20 2 0 K0 2 0 0 0 0 1 0 2 2 K2 2 0 0 0 0 1",
                 1, PFINUM_ERR, 1},
        OpenCase{"FourSegments", "3 2 1 1 0 A.DAT 20 1 1 K1 4 0 0 0 0 4", 1, PFSEGS_ERR, 1},
        OpenCase{"NegativeSegmentCount", "3 2 1 1 0 A.DAT 20 1 1 K1 2 0 1 0 0 -1", 1, PFSEGS_ERR,
                 1},
        OpenCase{"UnknownKeyType", "3 2 1 1 0 A.DAT 20 2 0 K0 2 2 0 0 0 1 0 2 1 K1 2 3 0 0 0 1 0 2",
                 1, PFILINE_ERR, 1},
        OpenCase{"NegativeKeyType", "3 2 1 1 0 A.DAT 20 1 1 K1 2 -1 0 0 0 1 0 2", 1, PFILINE_ERR,
                 0},
        OpenCase{"NegativeKeyNumber", "3 2 1 1 0 A.DAT 20 1 -1 K 2 0 0 0 0 1 0 2", 1, INUM_ERR, -1},
        OpenCase{"KeyTooLongForNode", "3 2 1 1 0 A.DAT 60 1 1 K1 49 0 0 0 0 1 0 49", 1, KMIN_ERR,
                 1},
        OpenCase{"KeyTooLong", "3 2 4 1 0 A.DAT 60 1 1 K1 49 0 0 0 0 1 0 49", 1, KLEN_ERR, 1},
        OpenCase{"SameKeyTwice",
                 "3 2 1 2 0 A.DAT 20 1 1 K1 2 0 0 0 0 1 0 2 B.DAT 20 1 1 K1B 2 0 0 0 0 1 0 2", 1,
                 IOPENED_ERR, 1},
        OpenCase{"SegmentShort", "3 2 1 1 0 A.DAT 20 1 1 K1 4 0 0 0 0 2 0 2 2", 1, PFSEG_ERR, 1},
        OpenCase{"SegmentPastRecord", "3 2 1 1 0 A.DAT 20 1 1 K1 4 0 0 0 0 1 17 4", 1, PFSEG_ERR,
                 1},
        OpenCase{"SegmentEndsAtRecordEnd", "3 2 1 1 0 A.DAT 20 1 1 K1 4 0 0 0 0 1 16 4", 1, 0, 0},
        OpenCase{"SegmentNegativeOffset", "3 2 1 1 0 A.DAT 20 1 1 K1 4 0 0 0 0 1 -1 4", 1,
                 PFSEG_ERR, 1},
        OpenCase{"SegmentNegativeLength", "3 2 4 1 0 A.DAT 60 1 1 K1 40 0 0 0 0 2 0 50 0 -10", 1,
                 PFSEG_ERR, 1},
        OpenCase{"DuplicatesNeedTwoMore", "3 2 1 1 0 A.DAT 20 1 1 K1 15 0 1 0 0 1 0 15", 1,
                 KSUM_ERR, 1},
        OpenCase{"DuplicatesWithTwoMore", "3 2 1 1 0 A.DAT 20 1 1 K1 17 0 1 0 0 1 0 15", 1, 0, 0},
        OpenCase{"UniqueNeedsExactSum", "3 2 1 1 0 A.DAT 20 1 1 K1 17 0 0 0 0 1 0 15", 1, KSUM_ERR,
                 1},
        OpenCase{"UniqueExactSum", "3 2 1 1 0 A.DAT 20 1 1 K1 15 0 0 0 0 1 0 15", 1, 0, 0},
        OpenCase{"SumOverSegments", "3 2 1 1 0 A.DAT 20 1 1 K1 15 0 0 0 0 3 0 5 5 5 10 4", 1,
                 KSUM_ERR, 1}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Mode 2 takes the record length from the data file's header and the key length
// from the parameter file for its checks.
TEST_F(ParameterFileTest, OpenChecksSegmentsAgainstTheHeaderRecordLength) {
    write_param("3 1 4 1 0 A.DAT 100 1 0 K0 10 0 0 0 0 1 50 10");
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    ASSERT_EQ(isam_close_set(), 0);

    test_support::reset_record_layer();
    // The parameter file says 10 but the header says 100, and the segment ends at 90 + 10 = 100,
    // so this passes only if the header's length is used.
    write_param("3 1 4 1 0 A.DAT 10 1 0 K0 10 0 0 0 0 1 90 10");
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    ASSERT_EQ(isam_close_set(), 0);

    test_support::reset_record_layer();
    // The reverse case: 91 + 10 = 101 would fit the 200 given here but not the 100 in the header.
    write_param("3 1 4 1 0 A.DAT 200 1 0 K0 10 0 0 0 0 1 91 10");
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), PFSEG_ERR);
    EXPECT_EQ(isam_status_file(), 0);
    // The refusal came after A.DAT's header was read, so the set is closed before the record layer
    // is reset for the next open.
    test_support::close_everything();

    // A parameter-file key length above 48 would overrun the key work areas.
    test_support::reset_record_layer();
    // The segments 40 + 10 match the key length 50 and fit the 100-byte record, which leaves the
    // length limit as the only reason to refuse.
    write_param("3 1 4 1 0 A.DAT 100 1 0 K0 50 0 0 0 0 2 0 40 40 10");
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), KLEN_ERR);
    EXPECT_EQ(isam_status_file(), 0);
}

TEST_F(ParameterFileTest, MissingIndexFileNamesTheKey) {
    // Key 3 is the only index group, at position 0, so the expected 3 shows that IOPEN_ERR names
    // the key number.
    write_param("3 4 1 1 0 A.DAT 20 1 3 K3 2 0 0 0 0 1 0 2");
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    ASSERT_EQ(isam_close_set(), 0);
    ASSERT_EQ(unlink("K3"), 0);
    test_support::reset_record_layer();
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), IOPEN_ERR);
    EXPECT_EQ(isam_status_file(), 3);
}

// Key layout -1 would lie over the end of the index lists, so both tables are
// compared whole.
// An open that fails part way closes what it had opened; one that fails before
// it started the engine leaves the files of the set opened before it alone.
TEST_F(ParameterFileTest, FailedOpenClosesTheFilesItOpened) {
    write_param("3 3 1 2 0 A.DAT 20 2 0 K0 2 0 0 0 0 1 0 2 2 K2 2 0 0 0 0 1 2 2 "
                "B.DAT 20 1 1 K1 2 0 0 0 0 1 0 2");
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    ASSERT_EQ(isam_close_set(), 0);
    ASSERT_EQ(unlink("K1"), 0);
    test_support::reset_record_layer();

    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), IOPEN_ERR);
    EXPECT_EQ(isam_status_file(), 1);
    EXPECT_EQ(rm_isam_failure().code, IOPEN_ERR);  // the closes keep the failure
    EXPECT_STREQ(rm_isam_failure().named, "K1");
    const int16_t handles[] = {rm.data_files[0].handle, rm.data_files[1].handle,
                               rm.index_files[0].handle, rm.index_files[2].handle};
    for (int16_t file : {0, 1}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(dat_control(file), nullptr);
        EXPECT_EQ(io_status(), DNOPEN_ERR);
    }
    for (int16_t key : {0, 1, 2}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(idx_control(key), nullptr);
        EXPECT_EQ(io_status(), INOPEN_ERR);
    }
    for (int16_t handle : handles) {
        HandleFile known{};
        EXPECT_FALSE(blk_handle_file(handle, &known)) << "handle " << handle;
#ifndef _WIN32
        EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "descriptor " << handle << " still open";
#endif
    }

    // The set open again; a parameter file whose header cannot be read is refused
    // before the engine starts, and the open set stays as it was.
    std::filesystem::copy_file("K0", "K1");
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    write_param("3 3 x");
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), PFHEAD_ERR);
    EXPECT_NE(dat_control(1), nullptr);
    EXPECT_NE(idx_control(2), nullptr);
}

// Key layout -1 would lie over the end of the index lists, so both tables are
// compared whole.
TEST_F(ParameterFileTest, NegativeKeyNumberStoresNothing) {
    write_param("3 2 1 1 0 A.DAT 20 1 -1 K 2 0 1 1 7 1 0 2");
    // Filling the lists with 55 makes any stored key number or terminator visible, and the flags 1
    // 1 7 in the group do the same for a stored layout. The copies must be taken after this fill.
    for (auto& list : rm.index_lists)
        for (int16_t& entry : list) entry = 55;
    KeyLayout layouts[MAX_INDEX_FILES];
    int16_t lists[MAX_DATA_FILES][MAX_KEYS_PER_FILE];
    std::memcpy(layouts, rm.key_layouts, sizeof layouts);
    std::memcpy(lists, rm.index_lists, sizeof lists);
    EXPECT_EQ(isam_open_set("CRV.P", OPEN_CREATE), INUM_ERR);
    EXPECT_EQ(0, std::memcmp(layouts, rm.key_layouts, sizeof layouts));
    EXPECT_EQ(0, std::memcmp(lists, rm.index_lists, sizeof lists));
}

// Two data files, the first with keys 2 and 0, the second with key 1; both
// indexes of the first and the second data file fail to close.
TEST_F(ParameterFileTest, CloseAttemptsEveryFileAndReportsTheFirstFailure) {
    write_param(
        "3 3 1 2 0 A.DAT 20 2 2 K2 2 0 0 0 0 1 0 2 0 K0 2 0 0 0 0 1 0 2 "
        "B.DAT 20 1 1 K1 2 0 0 0 0 1 0 2");
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    // Capture first: it opens a file, which must not take over a freed handle.
    ::testing::internal::CaptureStdout();
    // Closing the descriptors behind the engine's back makes its own close of these three files
    // fail, while A.DAT and K1 still close normally.
    ASSERT_EQ(close(idx_control(2)->handle), 0);
    ASSERT_EQ(close(idx_control(0)->handle), 0);
    ASSERT_EQ(close(dat_control(1)->handle), 0);

    // The result is kept and checked only after the capture ends, because a failure message from
    // gtest also goes to standard output.
    int16_t result = isam_close_set();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Index 2 comes before index 0 because the close follows the index list, not the key numbers.
    // Data file 1 is still attempted after both failures, and the status keeps the first of them,
    // index 2.
    EXPECT_EQ(out,
              "\nCould not close index file 2. Error 24.\nCould not close index file 0. Error 24."
              "\nCould not close data file 1. Error 25.");
    EXPECT_EQ(result, ICLOSE_ERR);
    EXPECT_EQ(isam_status(), ICLOSE_ERR);
    EXPECT_EQ(isam_status_file(), 2);
    EXPECT_EQ(rm_buffer_count(), 0);  // the memory is released all the same
}

TEST_F(ParameterFileTest, CloseReportsFailedHeaderWrites) {
    write_param("3 1 1 1 0 A.DAT 20 1 0 K0 2 0 0 0 0 1 1 2");
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    // The key segment is offset 1, length 2, so this record has the key bytes A and B.
    uint8_t record[20] = {0, 'A', 'B'};
    ASSERT_EQ(isam_add(0, record), 0);  // both files now carry the update flag
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write, true);

    ::testing::internal::CaptureStdout();
    int16_t result = isam_close_set();
    std::string out = ::testing::internal::GetCapturedStdout();
    // The data file is closed before its own index, and a failed header write on the first does
    // not stop the attempt on the second. The status reported is WRITE_ERR, not a close error.
    EXPECT_EQ(out,
              "\nCould not close data file 0. Error 37.\nCould not close index file 0. Error 37.");
    EXPECT_EQ(result, WRITE_ERR);
    EXPECT_EQ(isam_status_file(), 0);
}

}  // namespace

// The names come in file order without any file being touched or the engine
// started; an incomplete group gives the status the open would give.
TEST_F(ParameterFileTest, SetFileNamesListsEveryFileWithoutOpeningOne) {
    write_param(kSet);
    std::vector<std::string> names;
    ASSERT_EQ(isam_set_file_names("CRV.P", &names), 0);
    // Each data file is followed by its own index files, in the order of the groups.
    EXPECT_EQ(names,
              (std::vector<std::string>{"A.DAT", "A0.IDX", "A2.IDX", "B.DAT", "C.DAT", "C1.IDX"}));
    EXPECT_FALSE(std::filesystem::exists("A.DAT"));

    // Each text breaks off one level deeper: no header, a data group without its index count, an
    // index group without its segment count, and a segment with an offset but no length.
    const struct {
        std::string text;
        int16_t status;
    } refusals[] = {
        {"", PFHEAD_ERR},
        {"5 3 2 3 0\nA.DAT 40\n", PFDLINE_ERR},
        {"5 3 2 3 0\nA.DAT 40 1\n0 A0.IDX 6 0 0 0 0\n", PFILINE_ERR},
        {"5 3 2 3 0\nA.DAT 40 1\n0 A0.IDX 6 0 0 0 0 1\n2\n", PFSEG_ERR},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text);
        write_param(r.text);
        EXPECT_EQ(isam_set_file_names("CRV.P", &names), r.status);
    }
    EXPECT_EQ(isam_set_file_names("MISSING.P", &names), PFOPEN_ERR);
}
