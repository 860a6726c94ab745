// The readers of CRV.P judge it alike: the check of a whole parameter file, the
// file-set open, MENDALL's own reading and crvcheck are given one table of faulty
// parameter files over a sound board, and each must refuse every one with the
// same status and number, before any file is changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record_manager/parameter_rules.h"
#include "record_manager/record_manager.h"
#include "tests/support/isam_fixtures.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;
using test_support::read_file;
using test_support::run_program;
using test_support::write_text;

const char* const SET_FILES[] = {"MSGHEAD.DAT",  "MSGKEY.DAT",  "MSGTEXT.DAT",
                                 "USERDESC.DAT", "USERKEY.DAT", "UDHEAD.DAT",
                                 "UDKEY1.DAT",   "UDKEY2.DAT",  "CALLER.DAT"};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in CRV.P");
    return text.replace(at, from.size(), to);
}

struct Fault {
    const char* name;
    const char* from;  // text of the shipped CRV.P
    std::string to;    // what replaces it
    int16_t status;
    int16_t file;
};

const Fault FAULTS[] = {
    // A number beyond 16 bits is no number: it used to wrap to 100 in MENDALL.
    {"BuffersBeyond16Bits", "100 4 4 5 0", "65636 4 4 5 0", PFHEAD_ERR, 0},
    {"TrailingLetters", "CALLER.DAT 72 0", "CALLER.DAT 72x 0", PFDLINE_ERR, 4},
    // Node buffers the engine cannot allocate in its 16-bit blocks.
    {"BuffersTooManyForTheEngine", "100 4 4 5 0", "32767 4 4 5 0", MEM_ERR, 0},
    {"NodesTooLargeForTheBuffers", "100 4 4 5 0", "100 4 9 5 0", MEM_ERR, 0},
    {"NegativeIndexCount", "CALLER.DAT 72 0", "CALLER.DAT 72 -1", PFKEYS_ERR, 4},
    // Of a set that is not the board's; of the board's, MENDALL refuses any length
    // but the board's layout first (120).
    {"RecordLengthBelow3", "CALLER.DAT 72 0", "CALLOG.DAT 2 0", RLEN_ERR, 4},
    {"KeyTypeOutOfRange", "1 USERKEY.DAT 26 0 1", "1 USERKEY.DAT 26 3 1", PFILINE_ERR, 0},
    {"NullByteOutOfRange", "3 UDKEY2.DAT 18 0 1 0 0 2", "3 UDKEY2.DAT 18 0 1 0 256 2", PFILINE_ERR,
     1},
    {"KeyLengthAbove48", "2 UDKEY1.DAT 15 0 0 0 0 1\n3 15",
     "2 UDKEY1.DAT 49 0 0 0 0 2\n3 15\n20 34", KLEN_ERR, 2},
    {"KeyLengthZero", "0 MSGKEY.DAT 6 2 1 0 0 1\n3 4", "0 MSGKEY.DAT 0 2 0 0 0 0", KLEN_ERR, 0},
    // One file named twice: two entries of the engine would write one file.
    {"DataFileNamedTwice", "CALLER.DAT 72 0", "USERDESC.DAT 128 0", PFNAME_ERR, 4},
    {"DataFileNamedTwiceInAnotherCase", "CALLER.DAT 72 0", "userdesc.dat 128 0", PFNAME_ERR, 4},
    {"IndexNamedTwice", "3 UDKEY2.DAT", "3 .\\UDKEY1.DAT", PFNAME_ERR, 3},
    {"IndexNamedTwiceThroughASubdirectory", "3 UDKEY2.DAT", "3 SUB/../udkey1.dat", PFNAME_ERR, 3},
    {"IndexNamedAsADataFile", "3 UDKEY2.DAT", "3 MSGTEXT.DAT", PFNAME_ERR, 3},
    // A NUL byte would end the name early: A.DAT<NUL>X would open A.DAT again.
    {"NulByteInAName", "CALLER.DAT 72 0", std::string("USERDESC.DAT\0X 128 0", 20), PFDLINE_ERR, 4},
    {"KeyNumberTwice", "3 UDKEY2.DAT", "2 UDKEY2.DAT", IOPENED_ERR, 2},
};

class ParameterReaders : public ::testing::TestWithParam<Fault> {
   protected:
    void SetUp() override {
        test_support::reset_record_layer();
        write_text("CRV.P", SHIPPED_PARAMETERS);
        build_board();
        for (const char* f : SET_FILES) before_.push_back(read_file(f));
        write_text("CRV.P", replaced(SHIPPED_PARAMETERS, GetParam().from, GetParam().to));
    }
    void TearDown() override { test_support::close_everything(); }

    void expect_set_unchanged() {
        for (std::size_t i = 0; i < std::size(SET_FILES); ++i)
            EXPECT_EQ(read_file(SET_FILES[i]), before_[i]) << SET_FILES[i];
    }

    test_support::TempDir dir_;
    test_support::ScopedCwd cwd_{dir_.path()};
    std::vector<std::vector<uint8_t>> before_;
};

TEST_P(ParameterReaders, EveryReaderRefusesWithTheSameStatus) {
    const Fault& f = GetParam();

    ParameterSet set;
    const ParameterFault checked = isam_check_parameters("CRV.P", &set);
    EXPECT_EQ(checked.status, f.status) << checked.reason;
    EXPECT_EQ(checked.file, f.file) << checked.reason;
    EXPECT_FALSE(checked.reason.empty());

    EXPECT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), f.status);
    EXPECT_EQ(isam_status_file(), f.file);
    test_support::close_everything();

    const auto mendall = run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:N"}, ".", "");
    const std::string final_line = "\nEnd of Rebuild - Error Code " + std::to_string(f.status) +
                                   "  File " + std::to_string(f.file) + "\n";
    EXPECT_NE(mendall.out.find(final_line), std::string::npos) << mendall.out;
    EXPECT_EQ(mendall.exit_code, 1);

    const auto check = run_program(CRV_CRVCHECK_BIN, {}, ".", "");
    EXPECT_EQ(check.exit_code, 2) << check.out;
    const std::string named = "(the programs refuse it with status " + std::to_string(f.status) +
                              ", file " + std::to_string(f.file) + ")";
    EXPECT_NE(check.err.find(named), std::string::npos) << check.err;

    expect_set_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Faults, ParameterReaders, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The check of a whole parameter file reads it and nothing else: it needs none of
// the files it names and creates none, and gives back every group it read.
TEST(ParameterCheck, ReadsTheWholeFileWithoutTouchingTheSet) {
    test_support::TempDir dir;
    test_support::ScopedCwd cwd(dir.path());
    write_text("CRV.P", SHIPPED_PARAMETERS);
    ParameterSet set;
    const ParameterFault f = isam_check_parameters("CRV.P", &set);
    EXPECT_FALSE(f) << f.reason;
    ASSERT_EQ(set.data_files.size(), 5u);
    EXPECT_EQ(set.buffers, 100);
    EXPECT_EQ(set.data_files[3].path, "UDHEAD.DAT");
    EXPECT_EQ(set.data_files[3].record_length, 107);
    ASSERT_EQ(set.data_files[3].indexes.size(), 2u);
    const ParameterIndex& second = set.data_files[3].indexes[1];
    EXPECT_EQ(second.key_number, 3);
    EXPECT_EQ(second.duplicates, 1);
    ASSERT_EQ(second.segments.size(), 2u);
    EXPECT_EQ(second.segments[0].offset, 20);
    EXPECT_EQ(second.segments[1].length, 15);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"CRV.P"});

    std::filesystem::remove("CRV.P");
    EXPECT_EQ(isam_check_parameters("CRV.P", &set).status, PFOPEN_ERR);
}

// Blanks carry no meaning, however many: a parameter file of megabytes that the
// programs read is judged sound by crvcheck too.
TEST(ParameterCheck, ALongFileOfBlanksIsReadAlike) {
    test_support::TempDir dir;
    test_support::ScopedCwd cwd(dir.path());
    test_support::reset_record_layer();
    write_text("CRV.P", SHIPPED_PARAMETERS);
    build_board();
    write_text("CRV.P", replaced(SHIPPED_PARAMETERS, "\n", std::string(2 << 20, ' ')));
    ParameterSet set;
    EXPECT_FALSE(isam_check_parameters("CRV.P", &set));
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    EXPECT_EQ(isam_close_set(), 0);
    const auto check = run_program(CRV_CRVCHECK_BIN, {}, ".", "");
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A reason quotes the field it refuses; a control character in it is shown, not
// sent to the operator's terminal.
TEST(ParameterCheck, ReasonShowsControlCharactersOfTheFile) {
    ParameterSet set;
    const ParameterFault f = isam_check_parameter_text("100 4\x1b[2J 4 5 0\n", &set);
    EXPECT_EQ(f.status, PFHEAD_ERR);
    EXPECT_EQ(f.reason,
              "the header group is incomplete: field 2 \"4\\x1B[2J\" is not a number of 16 bits");
}

// The one reading of the groups applies each reader's steps in the order its
// table lists them, and the first fault ends it: a group with two faults is
// refused for the one that comes first in the reader's order. A reader may go
// on after an index group refused for a value, never after one cut short.
TEST(ParameterGroups, EachReaderMeetsTheFaultItsOrderPutsFirst) {
    // Data file 1 repeats data file 0's name and has records of 2 bytes.
    const std::string text = "10 1 1 2 0\nA.DAT 10 0\nA.DAT 2 0\n";
    using namespace parameter_step;
    const auto first_fault = [&](const ParameterSteps& steps) {
        ParameterReader in(std::string_view{text});
        ParameterNames names;
        ParameterSet set;
        return read_parameter_groups(in, names, set, steps);
    };
    EXPECT_EQ(first_fault({{}, {name, record_length}, {}, {}, {}}).status, PFNAME_ERR);
    EXPECT_EQ(first_fault({{}, {record_length, name}, {}, {}, {}}).status, RLEN_ERR);
    int steps_run = 0;
    const ParameterStep counted = [&](ParameterPlace&) {
        ++steps_run;
        return ParameterFault{};
    };
    EXPECT_EQ(first_fault({{}, {counted, name, counted}, {}, {}, {}}).status, PFNAME_ERR);
    EXPECT_EQ(steps_run, 3);  // both of data file 0, the first of data file 1

    // Key 0 has key type 9 (a value outside its limit); key 1 is cut short.
    const std::string keys = "10 2 1 1 0\nA.DAT 10 2\n0 A.KEY 4 9 0 0 0 1\n0 4\n1 B.KEY 4";
    std::vector<int16_t> refused;
    ParameterSteps going_on{{}, {}, {segments}, {}, {}};
    going_on.index_read_fault = [&](ParameterPlace& at, const ParameterFault& f) {
        refused.push_back(f.status);
        return at.in.group_incomplete() ? f : ParameterFault{};
    };
    ParameterReader in(std::string_view{keys});
    ParameterNames names;
    ParameterSet set;
    EXPECT_EQ(read_parameter_groups(in, names, set, going_on).status, PFILINE_ERR);
    EXPECT_EQ(refused, (std::vector<int16_t>{PFILINE_ERR, PFILINE_ERR}));
}

}  // namespace
