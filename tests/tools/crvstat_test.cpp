// Tests of the counting tool: a converted sample counted through the record
// manager gives the generator's counts and the text pieces its texts need, and
// a set the record manager refuses is reported, not counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/board_records.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

using test_support::run_program;

// Text pieces of a 3.04 text block: its length up to the NUL that ends the
// first empty line, in pieces of at most 253 bytes.
std::size_t pieces_of(const v304::Block& block) {
    std::size_t length = 1;
    while (length < block.size() &&
           !(block[length - 1] == 0 && (length == 1 || block[length - 2] == 0)))
        ++length;
    return (length + TEXT_PIECE_MAX - 1) / TEXT_PIECE_MAX;
}

TEST(Crvstat, CountsAConvertedSample) {
    test_support::TempDir dir;
    ASSERT_EQ(
        run_program(CRV_CRVGEN_BIN,
                    {"--seed", "4", "--users", "70", "--messages", "45", "--files", "33", "."},
                    dir.path(), "")
            .exit_code,
        0);
    const v304::DataSet input = v304::read_set(dir.path());
    std::size_t pieces = 0;
    for (const v304::Block& block : input.texts) pieces += pieces_of(block);
    ASSERT_GT(pieces, input.texts.size());
    v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
    ASSERT_EQ(run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n").exit_code, 0);

    const auto before = v304::snapshot(dir.path());
    test_support::RunResult r = run_program(CRV_CRVSTAT_BIN, {dir.path().string()}, "/", "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Users:          70\n"
              "Messages:       45\n"
              "Text pieces:    " +
                  std::to_string(pieces) +
                  "\n"
                  "File entries:   33\n"
                  "Caller records: 1\n");
    EXPECT_EQ(v304::snapshot(dir.path()), before);

    // A file left open by a crash makes the record manager refuse the set.
    mendall_fixtures::poke(dir.file("UDHEAD.DAT"), mendall_fixtures::DATA_UPDATE_FLAG_AT, {0xFF});
    r = run_program(CRV_CRVSTAT_BIN, {}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("crvstat: cannot open the file set (status ")) << r.err;
}

// A directory it cannot enter is named with the system's reason, as every
// failure line names its file.
TEST(Crvstat, NamesADirectoryItCannotEnter) {
    test_support::TempDir dir;
    const auto r = run_program(CRV_CRVSTAT_BIN, {"nowhere"}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "crvstat: nowhere: No such file or directory (give the board's directory)\n");
}

// A set the record manager refuses is not counted: the first line gives the status
// and its file number, the second names the file and says why: the system's reason
// for a file that cannot be opened, else what the status means, and whether MENDALL
// repairs it.
struct Refused {
    const char* name;
    void (*damage)();
    const char* status_line;
    const char* detail;
    bool mendall_repairs;
};

class CrvstatRefusals : public ::testing::TestWithParam<Refused> {};

TEST_P(CrvstatRefusals, SayWhichFileAndWhy) {
    test_support::TempDir dir;
    {
        test_support::ScopedCwd cwd{dir.path()};
        test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
        mendall_fixtures::build_board();
        GetParam().damage();
    }
    const test_support::RunResult r = run_program(CRV_CRVSTAT_BIN, {}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string advice =
        GetParam().mendall_repairs
            ? " (mendall repairs it: run mendall -G:Y -F:N -L:Y in the board's directory)"
            : "";
    EXPECT_EQ(r.err, "crvstat: cannot open the file set (" + std::string(GetParam().status_line) +
                         ")\ncrvstat: " + GetParam().detail + advice + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrvstatRefusals,
    ::testing::Values(
        Refused{"DataFileLeftOpen",
                [] {
                    mendall_fixtures::poke("MSGHEAD.DAT", mendall_fixtures::DATA_UPDATE_FLAG_AT,
                                           {0xFF});
                },
                "status 15, file 0",
                "MSGHEAD.DAT: status 15: was changed and not closed: its update flag is set",
                true},
        Refused{"UnconvertedBoard",
                [] {
                    mendall_fixtures::poke("MSGHEAD.DAT", mendall_fixtures::DATA_UPDATE_FLAG_AT,
                                           {0xFF});
                    test_support::write_text("sysinfo.dat", "3.04");
                },
                "status 15, file 0",
                "MSGHEAD.DAT: status 15: was changed and not closed: its update flag is set "
                "(sysinfo.dat is here: a 3.04 board that uplevel has not converted; convert it "
                "with uplevel, do not run mendall on it)",
                false},
        Refused{"IndexMissing", [] { std::filesystem::remove("UDKEY2.DAT"); }, "status 12, file 3",
                "UDKEY2.DAT: No such file or directory", true},
        Refused{"DataFileMissing", [] { std::filesystem::remove("CALLER.DAT"); },
                "status 13, file 4", "CALLER.DAT: No such file or directory", false},
        Refused{"ParameterFileMissing", [] { std::filesystem::remove("CRV.P"); },
                "status 102, file 0",
                "CRV.P: No such file or directory (the board's parameter file; a copy is installed "
                "as " CRV_INSTALLED_PARAMETERS ")",
                false}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// A header renumbered under a message index that still passes as sound leads
// the walk back to a header already counted: the count stops there and says so.
TEST(Crvstat, IndexLeadingBackToACountedRecordEndsTheCount) {
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};
    test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
    mendall_fixtures::build_board();  // messages 101, 102, 103 in records 2, 3, 4
    constexpr uint32_t MESSAGE_RECORD = 114, MSG_NUMBER_AT = 3;
    mendall_fixtures::poke("MSGHEAD.DAT", 4 * MESSAGE_RECORD + MSG_NUMBER_AT, {100, 0, 0, 0});
    const test_support::RunResult r =
        test_support::run_program_within(CRV_CRVSTAT_BIN, {}, dir.path(), "", 20);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("crvstat: MSGHEAD.DAT: reading came back to record ")) << r.err;
    EXPECT_TRUE(
        r.err.ends_with(": the index disagrees with its data file (a forced rebuild "
                        "repairs it: run mendall -G:Y -F:Y -L:Y in the board's "
                        "directory)\n"))
        << r.err;
}

// Every record is read into one buffer of the board's longest record length: a
// data file whose header gives longer records would be read past its end (seen
// for USERDESC.DAT with 1024-byte records). Such a set is refused, untouched.
TEST(Crvstat, DataFileOfAnotherRecordLengthIsRefused) {
    struct Case {
        const char* file;
        const char* kind;
        int board_length;
    };
    const Case cases[] = {{"MSGHEAD.DAT", "message header", 114},
                          {"MSGTEXT.DAT", "message text", 256},
                          {"USERDESC.DAT", "user", 128},
                          {"UDHEAD.DAT", "file-area", 107},
                          {"CALLER.DAT", "caller", 72}};
    for (const Case& c : cases) {
        test_support::TempDir dir;
        test_support::ScopedCwd cwd{dir.path()};
        test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
        mendall_fixtures::build_board();
        mendall_fixtures::poke_u16(c.file, mendall_fixtures::DATA_RECORD_LENGTH_AT, 1024);
        // Long enough that every record the indexes name reads whole at 1024 bytes.
        if (mendall_fixtures::file_size(c.file) < 8 * 1024)
            mendall_fixtures::resize_file(c.file, 8 * 1024);
        const auto before = test_support::read_file(c.file);
        const test_support::RunResult r = run_program(CRV_CRVSTAT_BIN, {}, dir.path(), "");
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, std::string("crvstat: ") + c.file +
                             ": its header gives 1024-byte records, the board's " + c.kind +
                             " records are " + std::to_string(c.board_length) +
                             " bytes (the file is not the board's, or its header is damaged: "
                             "run crvcheck)\n");
        EXPECT_EQ(test_support::read_file(c.file), before) << c.file;
    }

    // A set without the caller file has no buffer's worth of records to read there.
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};
    test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
    mendall_fixtures::build_board();
    std::string four = mendall_fixtures::SHIPPED_PARAMETERS;
    four.replace(four.find("100 4 4 5 0"), 11, "100 4 4 4 0");
    test_support::write_text("CRV.P", four);
    const test_support::RunResult r = run_program(CRV_CRVSTAT_BIN, {}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "crvstat: CRV.P lists no data file 4, the board's caller file (restore the board's "
              "CRV.P)\n");
}

}  // namespace
