// Exit statuses of the programs and the counting tool, run as the operator runs
// them: 0 only when the job was done, 1 after a failure they reported, 2 after
// the record manager's fatal stop or an internal stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;

constexpr uint32_t INDEX_KEY_TYPE_AT = 17;

struct ExitCase {
    const char* name;
    const char* program;
    void (*damage)();  // applied to a sound board in the current directory
    std::vector<std::string> args;
    const char* input;
    int exit_code;
    const char* out_end;  // how the standard output ends
};

void nothing() {}
void remove_user_file() {
    std::filesystem::remove("USERDESC.DAT");
}
void remove_parameter_file() {
    std::filesystem::remove("CRV.P");
}
void flag_file_area() {
    poke("UDHEAD.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
}
// A key type the key comparison does not know is a fatal error at the first
// comparison in that index.
void unknown_key_type_of_names() {
    poke("UDKEY1.DAT", INDEX_KEY_TYPE_AT, {7});
}
void unknown_key_type_of_users() {
    poke("USERKEY.DAT", INDEX_KEY_TYPE_AT, {7});
}

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, TellsWhetherTheJobWasDone) {
    const ExitCase& c = GetParam();
    test_support::TempDir dir;
    {
        test_support::ScopedCwd cwd(dir.path());
        test_support::write_text("CRV.P", SHIPPED_PARAMETERS);
        build_board();
        std::filesystem::create_directory("FILES");
        test_support::write_text("FILES/NEW.TXT", "new\n");
        c.damage();
    }
    const test_support::RunResult r = test_support::run_program(
        c.program, c.args, dir.path(), c.input, {"CRV_TEST_TODAY=1990-01-01"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ExitStatus,
    ::testing::Values(
        ExitCase{"MendallRebuildDone",
                 CRV_MENDALL_BIN,
                 nothing,
                 {"-G:Y", "-F:N", "-L:Y"},
                 "",
                 0,
                 "\nEnd Of Rebuild.\n"},
        ExitCase{"MendallRebuildError",
                 CRV_MENDALL_BIN,
                 remove_user_file,
                 {"-G:Y", "-F:N", "-L:Y"},
                 "",
                 1,
                 "\nEnd of Rebuild - Error Code 13  File 2\n"},
        ExitCase{
            "MendallNothingAsked", CRV_MENDALL_BIN, nothing, {}, "n n n", 0, "\nEnd Of Rebuild.\n"},
        ExitCase{
            "ShelverDone", CRV_SHELVER_BIN, nothing, {"-N", "FILES/"}, "", 0, "\nTotal files: 4\n"},
        ExitCase{"ShelverCannotOpen",
                 CRV_SHELVER_BIN,
                 remove_parameter_file,
                 {"-N", "FILES/"},
                 "",
                 1,
                 "\n\n"},
        ExitCase{"ShelverFatal",
                 CRV_SHELVER_BIN,
                 unknown_key_type_of_names,
                 {"-N", "FILES/"},
                 "",
                 2,
                 "\nFatal error #113."},
        ExitCase{"CrvstatDone", CRV_CRVSTAT_BIN, nothing, {}, "", 0, "Caller records: 2\n"},
        ExitCase{"CrvstatCannotOpen", CRV_CRVSTAT_BIN, flag_file_area, {}, "", 1, ""},
        ExitCase{"CrvstatFatal",
                 CRV_CRVSTAT_BIN,
                 unknown_key_type_of_users,
                 {},
                 "",
                 2,
                 "\nFatal error #113."},
        ExitCase{"CrvmaintDone",
                 CRV_CRVMAINT_BIN,
                 nothing,
                 {"reclaim"},
                 "",
                 0,
                 "Released 0 text pieces (0 bytes) of MSGTEXT.DAT.\n"},
        ExitCase{"CrvmaintCannotOpen",
                 CRV_CRVMAINT_BIN,
                 flag_file_area,
                 {"files", "--area", "1", "--dir", "FILES"},
                 "",
                 1,
                 ""},
        ExitCase{"CrvmaintFatal",
                 CRV_CRVMAINT_BIN,
                 unknown_key_type_of_names,
                 {"files", "--area", "1", "--dir", "FILES"},
                 "",
                 2,
                 "\nFatal error #113."},
        ExitCase{"UplevelNotConfirmed", CRV_UPLEVEL_BIN, nothing, {}, "n\n", 0, ""},
        ExitCase{"UplevelWithoutOldFiles", CRV_UPLEVEL_BIN, nothing, {}, "y\n", 1, ""}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
