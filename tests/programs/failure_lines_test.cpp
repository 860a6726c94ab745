// The line each program prints after a failure, formatted from the failure value
// made where it happened: one table of failures (a read of each kind of file, each
// fault of CRV.P) by program, on a small board converted by uplevel from crvgen's
// sample 3.04 set. Every line names the file that failed as CRV.P spells it and
// says what happened there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::TempDir;

#define FIX_CRV_P                                                       \
    " (correct CRV.P: the board's parameter file; a copy is installed " \
    "as " CRV_INSTALLED_PARAMETERS ")"

// The converted board, made once for the whole table.
const fs::path& converted_board() {
    static TempDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        const auto generated =
            run_program(CRV_CRVGEN_BIN, {"--users", "5", "--messages", "5", "--files", "5", "."},
                        dir.path(), "");
        EXPECT_EQ(generated.exit_code, 0) << generated.err;
        fs::copy_file(fs::path(CRV_SOURCE_DIR) / "CRV.P", dir.path() / "CRV.P");
        const auto converted = run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "Y\n");
        EXPECT_EQ(converted.exit_code, 0) << converted.err;
    }
    return dir.path();
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last line a program wrote on standard error, without its newline.
std::string last_line(const std::string& err) {
    std::string text = err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

enum class Program { mendall, crvstat, shelver };

struct FailureLine {
    const char* name;
    Program program;
    const char* fault;  // CRV_BLK_FAIL, "" = none
    const char* from;   // CRV.P edited: this text replaced by `to` ("" = as shipped)
    const char* to;
    const char* line;  // the last line on standard error, without "program: "
};

class FailureLines : public ::testing::TestWithParam<FailureLine> {};

TEST_P(FailureLines, NameTheFileAndWhatHappened) {
    const FailureLine& c = GetParam();
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(converted_board()))
        fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    if (*c.from != '\0') {
        std::string parameters = read_text(dir.path() / "CRV.P");
        const std::size_t at = parameters.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        parameters.replace(at, std::string(c.from).size(), c.to);
        test_support::write_text((dir.path() / "CRV.P").string(), parameters);
    }
    std::vector<std::string> env;
    if (*c.fault != '\0') env.push_back(std::string("CRV_BLK_FAIL=") + c.fault);
    const char* program = c.program == Program::mendall   ? CRV_MENDALL_BIN
                          : c.program == Program::crvstat ? CRV_CRVSTAT_BIN
                                                          : CRV_SHELVER_BIN;
    const char* prefix = c.program == Program::mendall   ? "mendall: "
                         : c.program == Program::crvstat ? "crvstat: "
                                                         : "shelver: ";
    const std::vector<std::string> args =
        c.program == Program::mendall   ? std::vector<std::string>{"-G:Y", "-F:Y", "-L:N"}
        : c.program == Program::shelver ? std::vector<std::string>{"-N"}
                                        : std::vector<std::string>{};
    const auto result = run_program(program, args, dir.path(), "", env);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_EQ(last_line(result.err), prefix + std::string(c.line)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    ReadOfEachKindOfFile, FailureLines,
    ::testing::Values(
        FailureLine{"CrvstatIndexHeader", Program::crvstat, "read:2", "", "",
                    "MSGKEY.DAT: status 36: could not be read in full: the header (128-byte "
                    "blocks): 0 of 128 bytes read: Input/output error (mendall repairs it: run "
                    "mendall -G:Y -F:N -L:Y in the board's directory)"},
        FailureLine{"CrvstatIndexNode", Program::crvstat, "read:10", "", "",
                    "USERDESC.DAT: reading stopped: USERKEY.DAT: status 36: could not be read in "
                    "full: node 1 (512-byte blocks): 0 of 512 bytes read: Input/output error"},
        FailureLine{"CrvstatDataRecord", Program::crvstat, "read:13", "", "",
                    "USERDESC.DAT: reading stopped: USERDESC.DAT: status 36: could not be read in "
                    "full: record 1 (128-byte blocks): 0 of 128 bytes read: Input/output error"},
        FailureLine{"ShelverIndexHeader", Program::shelver, "read:5", "", "",
                    "USERKEY.DAT: status 36: could not be read in full: the header (128-byte "
                    "blocks): 0 of 128 bytes read: Input/output error"},
        FailureLine{"ShelverDataHeader", Program::shelver, "read:9", "", "",
                    "CALLER.DAT: status 36: could not be read in full: the header (128-byte "
                    "blocks): 0 of 128 bytes read: Input/output error"}),
    [](const ::testing::TestParamInfo<FailureLine>& info) { return std::string(info.param.name); });

// Key 0's leaf overwritten past its entry count: its keys lead to header records
// beyond the last one. A read along the index stops there, and the line says that
// the forced rebuild (which makes every index again) repairs it; the rebuild does.
TEST(IndexOutOfStepLines, NameTheForcedRebuild) {
    const std::string advice = " (a forced rebuild repairs it: run mendall -G:Y -F:Y -L:Y";
    const struct {
        const char* binary;
        std::vector<std::string> args;
    } programs[] = {
        {CRV_CRVSTAT_BIN, {}},
        {CRV_MENDALL_BIN, {"-G:N", "-L:Y"}},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.binary);
        TempDir dir;
        for (const auto& entry : fs::directory_iterator(converted_board()))
            fs::copy_file(entry.path(), dir.path() / entry.path().filename());
        {
            std::fstream index((dir.path() / "MSGKEY.DAT").string(),
                               std::ios::in | std::ios::out | std::ios::binary);
            index.seekp(519);
            index << std::string(40, '\xEE');
        }
        const auto r = run_program(p.binary, p.args, dir.path(), "");
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("MSGHEAD.DAT: status 30: was asked for a record beyond its last "
                             "one" + advice),
                  std::string::npos)
            << r.err;
        const auto mended = run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, dir.path(), "");
        EXPECT_TRUE(mended.out.ends_with("\nEnd Of Rebuild.\n")) << mended.out;
        EXPECT_EQ(run_program(CRV_CRVCHECK_BIN, {}, dir.path(), "").exit_code, 0);
    }
}

// MENDALL's forced rebuild with each of its first transfers failed in turn (a
// failure armed on a write fails it short): every run that stops names one file
// of the set, the one that failed, never a pair of files guessed from a number;
// a record is named only in a data file and a node only in an index. The reads
// reach the message headers, their index and the text file among others.
TEST(MendallFailureLines, EachFailedTransferNamesTheFileItWent) {
    const std::regex line(
        R"(mendall: (MSGHEAD|MSGTEXT|USERDESC|UDHEAD|CALLER|MSGKEY|USERKEY|UDKEY1|UDKEY2)\.DAT: )"
        R"(status 3[567]: (cannot be positioned|could not be read in full|could not be written )"
        R"(in full): (the run of blocks from )?(the header|record \d+|node \d+) \(\d+-byte )"
        R"(blocks\)(: \d+ of \d+ bytes (read|written))?: (Input/output error|No space left on )"
        R"(device))");
    std::set<std::string> named;
    for (int n = 1; n <= 30; ++n) {
        SCOPED_TRACE("read:" + std::to_string(n));
        TempDir dir;
        for (const auto& entry : fs::directory_iterator(converted_board()))
            fs::copy_file(entry.path(), dir.path() / entry.path().filename());
        const auto result = run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:N"}, dir.path(), "",
                                        {"CRV_BLK_FAIL=read:" + std::to_string(n)});
        if (result.exit_code == 0) continue;
        EXPECT_EQ(result.exit_code, 1);
        const std::string last = last_line(result.err);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(last, m, line)) << last;
        const bool index = m[1].str().find("KEY") != std::string::npos;
        if (m[4].str().rfind("record", 0) == 0) {
            EXPECT_FALSE(index) << last;
        }
        if (m[4].str().rfind("node", 0) == 0) {
            EXPECT_TRUE(index) << last;
        }
        named.insert(m[1].str());
    }
    for (const char* file : {"MSGHEAD", "MSGKEY", "MSGTEXT"})
        EXPECT_TRUE(named.count(file)) << file;
}

// A key length of 0 for UDKEY1.DAT: each program gives the reason the parameter
// rules found, not the meaning of the status alone. MENDALL reads the segments
// first, as it always has, and so stops at their sum (115); the line still says
// that the key length is below 1.
INSTANTIATE_TEST_SUITE_P(
    KeyLengthZero, FailureLines,
    ::testing::Values(
        FailureLine{"Mendall", Program::mendall, "", "2 UDKEY1.DAT 15", "2 UDKEY1.DAT 0",
                    "CRV.P: status 115: key 2 (UDKEY1.DAT): key length 0 is below 1, and the "
                    "segment lengths add up to 15, the key length 0 needs 0" FIX_CRV_P},
        FailureLine{"MendallWithoutSegments", Program::mendall, "",
                    "2 UDKEY1.DAT 15 0 0 0 0 1\n3 15", "2 UDKEY1.DAT 0 0 0 0 0 0",
                    "CRV.P: status 45: key 2 (UDKEY1.DAT): key length 0 is below 1" FIX_CRV_P},
        FailureLine{"Crvstat", Program::crvstat, "", "2 UDKEY1.DAT 15", "2 UDKEY1.DAT 0",
                    "CRV.P: status 45: key 2 (UDKEY1.DAT): key length 0 is below 1" FIX_CRV_P},
        FailureLine{"Shelver", Program::shelver, "", "2 UDKEY1.DAT 15", "2 UDKEY1.DAT 0",
                    "CRV.P: status 45: key 2 (UDKEY1.DAT): key length 0 is below 1" FIX_CRV_P}),
    [](const ::testing::TestParamInfo<FailureLine>& info) { return std::string(info.param.name); });

// Each fault of CRV.P with its own reason, as the file-set open of crvstat and
// shelver meets it (the two print the same line).
#define PARAMETER_FAULT(name, from, to, line)                                                  \
    FailureLine{name "Crvstat", Program::crvstat, "", from, to, line FIX_CRV_P}, FailureLine { \
        name "Shelver", Program::shelver, "", from, to, line FIX_CRV_P                         \
    }

INSTANTIATE_TEST_SUITE_P(
    ParameterFaults, FailureLines,
    ::testing::Values(
        PARAMETER_FAULT("HeaderIncomplete", "100 4 4 5 0", "100 4 4 5",
                        "CRV.P: status 103: the header group is incomplete: field 5 "
                        "\"MSGHEAD.DAT\" is not a number of 16 bits"),
        PARAMETER_FAULT("ElevenDataFiles", "100 4 4 5 0", "100 4 4 11 0",
                        "CRV.P: status 104: data_files 11 is outside 0 to 10"),
        PARAMETER_FAULT("TwentyOneKeys", "100 4 4 5 0", "100 21 4 5 0",
                        "CRV.P: status 105: index_files 21 is outside 0 to 20"),
        PARAMETER_FAULT("TwoBuffers", "100 4 4 5 0", "2 4 4 5 0",
                        "CRV.P: status 11: buffers 2 is below 3"),
        PARAMETER_FAULT("NoNodeUnit", "100 4 4 5 0", "100 4 0 5 0",
                        "CRV.P: status 11: node_units 0 is below 1"),
        PARAMETER_FAULT("NegativeDataFileCount", "100 4 4 5 0", "100 4 4 -1 0",
                        "CRV.P: status 11: data_files -1 is negative"),
        PARAMETER_FAULT("NodesBeyondTheAllocations", "100 4 4 5 0", "100 4 600 5 0",
                        "CRV.P: status 10: the engine's tables for 100 buffers of 76800-byte "
                        "nodes do not fit its 65535-byte allocations"),
        PARAMETER_FAULT("ElevenIndexGroups", "USERDESC.DAT 128 1", "USERDESC.DAT 128 11",
                        "CRV.P: status 107: data file 2 (USERDESC.DAT): index count 11 is "
                        "outside 0 to 10"),
        PARAMETER_FAULT("KeyNumberNotBelowTheKeyCount", "3 UDKEY2.DAT", "4 UDKEY2.DAT",
                        "CRV.P: status 108: index group 2 of UDHEAD.DAT (key 4): key number 4 "
                        "is not below index_files 4"),
        PARAMETER_FAULT("FourSegments", "3 UDKEY2.DAT 18 0 1 0 0 2", "3 UDKEY2.DAT 18 0 1 0 0 4",
                        "CRV.P: status 109: index group 2 of UDHEAD.DAT (key 3): segment count "
                        "4 is outside 0 to 3"),
        PARAMETER_FAULT("SegmentBeyondTheRecord", "1\n3 4\n", "1\n112 4\n",
                        "CRV.P: status 110: key 0 (MSGKEY.DAT): segment 1 (offset 112, length "
                        "4) does not lie inside a record of 114 bytes"),
        PARAMETER_FAULT("KeyTypeThree", "3 UDKEY2.DAT 18 0", "3 UDKEY2.DAT 18 3",
                        "CRV.P: status 111: index group 2 of UDHEAD.DAT (key 3): key type 3 is "
                        "outside 0 to 2"),
        PARAMETER_FAULT("SegmentsShortOfTheKeyLength", "3 UDKEY2.DAT 18", "3 UDKEY2.DAT 19",
                        "CRV.P: status 115: key 3 (UDKEY2.DAT): the segment lengths add up to "
                        "16, the key length 19 needs 17"),
        PARAMETER_FAULT("OneFileNamedTwice", "3 UDKEY2.DAT", "3 UDKEY1.DAT",
                        "CRV.P: status 117: UDKEY1.DAT is named twice: a file can belong to a "
                        "set once")),
    [](const ::testing::TestParamInfo<FailureLine>& info) { return std::string(info.param.name); });

// One file named twice is explained as such by MENDALL too, which touches none of
// the set's files then.
INSTANTIATE_TEST_SUITE_P(
    OneFileNamedTwice, FailureLines,
    ::testing::Values(FailureLine{"Mendall", Program::mendall, "", "3 UDKEY2.DAT", "3 UDKEY1.DAT",
                                  "CRV.P: status 117: UDKEY1.DAT is named twice: a file can "
                                  "belong to a set once (correct CRV.P; the file was not "
                                  "touched)"}),
    [](const ::testing::TestParamInfo<FailureLine>& info) { return std::string(info.param.name); });

// A negative key number is refused by the index layer (22) before anything is
// stored for it; the line names the index group's file and why.
INSTANTIATE_TEST_SUITE_P(
    NegativeKeyNumber, FailureLines,
    ::testing::Values(FailureLine{"Crvstat", Program::crvstat, "", "3 UDKEY2.DAT", "-1 UDKEY2.DAT",
                                  "UDKEY2.DAT: status 22: key number -1 in CRV.P is negative"},
                      FailureLine{"Mendall", Program::mendall, "", "3 UDKEY2.DAT", "-1 UDKEY2.DAT",
                                  "CRV.P: status 22: key number -1 (UDKEY2.DAT) is "
                                  "negative" FIX_CRV_P}),
    [](const ::testing::TestParamInfo<FailureLine>& info) { return std::string(info.param.name); });

}  // namespace
