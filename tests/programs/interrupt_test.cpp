// SIGINT and SIGTERM through the real programs, with standard output going to a
// pipe as it does to a log: MENDALL ends at once with one line that says what was
// interrupted, and its output up to the signal is all there, progress marks
// included; SHELVER at its prompt ends as an empty line ends it, the set closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mendall_fixtures.h"
#include "tests/support/running_program.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;
namespace fs = std::filesystem;

constexpr int DEADLINE_SECONDS = 20;
const std::string QUESTION = "Use parameter file value (Y/N)? ";

struct Signal {
    const char* name;
    int number;
    int exit_code;
};
const Signal SIGNALS[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}};

class Interrupted : public ::testing::TestWithParam<Signal> {
   protected:
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};
};

// USERDESC.DAT and its index are rebuilt, with their progress marks, and the run
// then waits at the record-length question of CALLER.DAT, where the signal comes.
TEST_P(Interrupted, MendallInTheRebuildEndsWithItsLineAndKeepsItsLog) {
    SKIP_ON_WINDOWS("Ctrl-C and Ctrl-Break reach only a program on a console, and the tests run without one");
    test_support::write_text("CRV.P", SHIPPED_PARAMETERS);
    BoardShape shape;
    shape.users = 300;  // two marks of the data rebuild and two of the index rebuild
    build_board(shape);
    poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    poke_u16("CALLER.DAT", DATA_RECORD_LENGTH_AT, 80);
    test_support::RunningProgram mendall(CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:Y"}, dir.path());
    ASSERT_TRUE(mendall.wait_for(QUESTION, DEADLINE_SECONDS));
    mendall.send(GetParam().number);
    const test_support::RunResult r = mendall.finish("", DEADLINE_SECONDS);

    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.err,
              "mendall: interrupted during the rebuild phase: a file it had begun to rebuild is "
              "left with its update flag set (run mendall again to finish the repair)\n");
    EXPECT_NE(r.out.find("\n\nRebuilding data file.\ndd\nData file rebuild complete (300 "
                         "active records)."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Batch Size = 799.\nii B1 \nIndex file rebuild complete (300 entries)."),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(
        r.out.ends_with("\n\nExamining data file CALLER.DAT.\n\nWARNING: data record "
                        "length discrepancy.\nParameter file data record length = 72\n  "
                        "      Header data record length = 80\n\n" +
                        QUESTION))
        << r.out;

    // Run again, the repair ends as it should.
    const test_support::RunResult again =
        test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:Y"}, dir.path(), "y");
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_TRUE(again.out.ends_with("\nEnd Of Rebuild.\n")) << again.out;
    EXPECT_TRUE(set_is_sound());
}

TEST_P(Interrupted, MendallAtItsFirstQuestionChangesNothing) {
    SKIP_ON_WINDOWS("Ctrl-C and Ctrl-Break reach only a program on a console, and the tests run without one");
    test_support::write_text("CRV.P", SHIPPED_PARAMETERS);
    build_board();
    std::vector<std::vector<uint8_t>> before;
    for (const char* f : {"MSGHEAD.DAT", "USERDESC.DAT", "UDKEY1.DAT"})
        before.push_back(test_support::read_file(f));
    test_support::RunningProgram mendall(CRV_MENDALL_BIN, {}, dir.path());
    ASSERT_TRUE(mendall.wait_for("General rebuild (Y/N)? ", DEADLINE_SECONDS));
    mendall.send(GetParam().number);
    const test_support::RunResult r = mendall.finish("", DEADLINE_SECONDS);
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.err,
              "mendall: interrupted before any file was changed (run mendall again to repair the "
              "set)\n");
    std::vector<std::vector<uint8_t>> after;
    for (const char* f : {"MSGHEAD.DAT", "USERDESC.DAT", "UDKEY1.DAT"})
        after.push_back(test_support::read_file(f));
    EXPECT_EQ(after, before);
}

// At the description prompt the signal ends the run as an empty line does: the
// file asked about is not added, the set is closed cleanly, the total printed.
TEST_P(Interrupted, ShelverAtItsPromptClosesTheSetAndPrintsTheTotal) {
    SKIP_ON_WINDOWS("Ctrl-C and Ctrl-Break reach only a program on a console, and the tests run without one");
    test_support::write_text("CRV.P", SHIPPED_PARAMETERS);
    build_board();  // three file entries
    fs::create_directory("FILES");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        test_support::write_text("FILES/" + std::string(name), "x");
    test_support::RunningProgram shelver(CRV_SHELVER_BIN, {"FILES/"}, dir.path(),
                                         {"CRV_TEST_TODAY=1990-01-01"});
    ASSERT_TRUE(shelver.wait_for("A.TXT               ", DEADLINE_SECONDS));
    shelver.type("the first\n");
    ASSERT_TRUE(shelver.wait_for("B.TXT               ", DEADLINE_SECONDS));
    shelver.send(GetParam().number);
    const test_support::RunResult r = shelver.finish("", DEADLINE_SECONDS);
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_TRUE(r.out.ends_with("B.TXT               \nTotal files: 4\n")) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(peek("UDHEAD.DAT", DATA_UPDATE_FLAG_AT), 0) << "the set was closed";
    EXPECT_TRUE(set_is_sound());
}

// On a terminal, Ctrl-C at a question ends the program with its line on a line of
// its own, not after the question and the "^C" the terminal echoes. The programs
// run under script(1), whose pseudo-terminal turns the typed Ctrl-C into SIGINT.
TEST(InterruptedOnATerminal, TheLineStartsOnALineOfItsOwn) {
    SKIP_ON_WINDOWS("script(1) and its pseudo-terminal are POSIX");
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script to give a terminal";
    test_support::TempDir dir;
    test_support::write_text(dir.file("CRV.P"), SHIPPED_PARAMETERS);
    const test_support::RunResult made =
        test_support::run_program(CRV_CRVGEN_BIN, {dir.path().string()}, dir.path(), "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const struct {
        const char* program;
        const char* question;
        const char* line;
    } cases[] = {
        {CRV_UPLEVEL_BIN, "Are you sure? ", "uplevel: interrupted; no file was changed"},
        {CRV_MENDALL_BIN, "General rebuild (Y/N)? ",
         "mendall: interrupted before any file was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        test_support::RunningProgram program(
            "/usr/bin/script", {"-qfec", std::string("exec ") + c.program, "/dev/null"},
            dir.path());
        ASSERT_TRUE(program.wait_for(c.question, DEADLINE_SECONDS));
        program.type("\x03");
        const test_support::RunResult r = program.finish("", DEADLINE_SECONDS);
        EXPECT_EQ(r.exit_code, 130) << r.out;
        const std::size_t at = r.out.find(c.line);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out[at - 1], '\n') << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(SIGNALS),
                         [](const ::testing::TestParamInfo<Signal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
