// --help and --version of every program and tool: alone on the command line they
// answer on standard output and exit 0 without touching the board beside them;
// anywhere else on the line they are what the program's own syntax makes of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mendall_fixtures.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;

// A board of each version for the programs to leave alone.
void board_420(const fs::path& dir) {
    // The file helpers below take bare names such as CRV.P, and build_board() takes no directory,
    // so the working directory must be dir before the first of them runs. The guard covers the
    // whole function.
    test_support::ScopedCwd cwd(dir);
    test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
    mendall_fixtures::build_board();
    test_support::write_text("NEW.TXT", "new\n");
}
// Both v304 calls are handed the directory, so this builder needs no change of working directory.
void board_304(const fs::path& dir) {
    v304::write_set(v304::small_set(), dir);
    v304::copy_parameter_file(dir, CRV_SOURCE_DIR);
}

// One row per program under test. The board is a function and not a ready directory, so that each
// test can build its own in a fresh place. Texts in options are compared as the beginning of a
// help line, after its two-space indent.
struct Program {
    const char* name;
    const char* binary;
    void (*board)(const fs::path&);
    std::vector<std::string> options;  // each must have its line in the help
};

const Program PROGRAMS[] = {
    {"uplevel", CRV_UPLEVEL_BIN, board_304, {"--undo"}},
    {"mendall", CRV_MENDALL_BIN, board_420, {"-G:Y", "-F:Y", "-L:Y", "-M:Y"}},
    {"shelver", CRV_SHELVER_BIN, board_420, {"-B", "-T", "-D:n", "-S:x", "-N"}},
    {"crvgen",
     CRV_CRVGEN_BIN,
     board_304,
     {"--seed", "--users", "--messages", "--files", "--max-text"}},
    {"crvstat", CRV_CRVSTAT_BIN, board_420, {"DIR"}},
    {"crvcheck", CRV_CRVCHECK_BIN, board_420, {"DIR", "--json"}},
    {"crvdump", CRV_CRVDUMP_BIN, board_420, {"users|messages|files|callers", "--format", "--v304"}},
    {"crvmaint",
     CRV_CRVMAINT_BIN,
     board_420,
     {"reclaim", "purge", "files", "DIR", "--below", "--keep-newest", "--area", "--dir", "--remove",
      "--dry-run"}},
};

// The lines of text, without their newlines.
std::vector<std::string> lines_of(const std::string& text) {
    // Text after the last newline is dropped: "a\nb" gives only "a", and empty text gives no lines
    // at all. A help text whose last line lacks its newline would therefore lose that line here,
    // and the manual page check would see the line before it.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty line is kept as an empty string: "a\n\nb\n" gives "a", "" and "b".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Matches a prefix, so the description after the option does not matter, but neither does a longer
// word: "--max-text" would also be found in a line that starts with "  --max-texts". The two
// spaces keep mentions inside running text from counting.
bool has_option_line(const std::vector<std::string>& lines, const std::string& option) {
    for (const std::string& line : lines)
        if (line.starts_with("  " + option)) return true;
    return false;
}

// Each test gets a new directory with the board its program expects, built before the test body
// runs, so no program sees what another left.
class HelpAndVersion : public ::testing::TestWithParam<Program> {
   protected:
    test_support::TempDir dir;
    void SetUp() override { GetParam().board(dir.path()); }

    // Runs the program between two snapshots of the directory. The three "y" answers matter: a
    // program that took the word for an ordinary run and asked its questions would be told to go
    // ahead, and the change would show in the comparison.
    test_support::RunResult run_untouching(const std::vector<std::string>& args) {
        const auto before = v304::snapshot(dir.path());
        test_support::RunResult r =
            test_support::run_program(GetParam().binary, args, dir.path(), "y\ny\ny\n");
        // An EXPECT and not an ASSERT, because the function has to return the result and the
        // caller's checks of the output are still worth having.
        EXPECT_EQ(v304::snapshot(dir.path()), before) << "the board was changed";
        return r;
    }
};

TEST_P(HelpAndVersion, HelpAloneDescribesTheProgramAndTouchesNothing) {
    const Program& p = GetParam();
    const test_support::RunResult r = run_untouching({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("usage: " + std::string(p.name))) << lines[0];
    for (const std::string& option : p.options)
        EXPECT_TRUE(has_option_line(lines, option)) << option << " in\n" << r.out;
    EXPECT_TRUE(has_option_line(lines, "--help")) << r.out;
    EXPECT_TRUE(has_option_line(lines, "--version")) << r.out;
    // On Windows the pages are text files, NAME.txt in the manual directory.
    const std::string manual = test_support::ON_WINDOWS
                                   ? "\\" + std::string(p.name) + ".txt"
                                   : "/man1/" + std::string(p.name) + ".1 (man " + p.name + ")";
    EXPECT_TRUE(
        lines.back().starts_with(test_support::ON_WINDOWS ? "Manual page: " : "Manual page: /"))
        << lines.back();
    EXPECT_TRUE(lines.back().ends_with(manual)) << lines.back();
    if (test_support::ON_WINDOWS) {  // one separator in one path
        EXPECT_EQ(lines.back().find('/'), std::string::npos) << lines.back();
    }
}

// The whole output is compared, so a second line or a missing newline fails as well.
TEST_P(HelpAndVersion, VersionAloneGivesTheProjectVersion) {
    const Program& p = GetParam();
    const test_support::RunResult r = run_untouching({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(p.name) + " (Corvane 4.20) " + CRV_PROJECT_VERSION + "\n");
}

// The program name becomes the test name suffix, which must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryProgram, HelpAndVersion, ::testing::ValuesIn(PROGRAMS),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

// Beside other arguments the two words are not options of the programs the board
// describes: MENDALL and SHELVER run as those arguments say, UPLEVEL asks its question,
// and each says on standard error that it ignores them.
struct NotAlone {
    // The name becomes the test's suffix, so it takes no spaces or hyphens.
    const char* name;
    const char* binary;
    void (*board)(const fs::path&);
    std::vector<std::string> args;
    const char* input;
    const char* out_end;
    const char* err;  // the warning for each argument ignored
};

// Has no SetUp: the test builds the board itself from its case.
class HelpNotAlone : public ::testing::TestWithParam<NotAlone> {};

// Only the end of the output is compared, while standard error must match in full, so an extra
// warning or a missing one fails.
TEST_P(HelpNotAlone, RunsAsTheOtherArgumentsSay) {
    const NotAlone& c = GetParam();
    test_support::TempDir dir;
    c.board(dir.path());
    const test_support::RunResult r = test_support::run_program(
        c.binary, c.args, dir.path(), c.input, {"CRV_TEST_TODAY=1990-01-01"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Guards against a program that prints its help and then runs all the same.
    EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
    EXPECT_EQ(r.err, c.err);
}

// The total of 4 is the board's three file entries plus the NEW.TXT that board_420 adds. The
// doubled --help shows that "alone" means a single argument, not a single kind of argument, and
// that the warning comes once per argument.
INSTANTIATE_TEST_SUITE_P(Cases, HelpNotAlone,
                         ::testing::Values(NotAlone{"MendallHelpAfterOptions",
                                                    CRV_MENDALL_BIN,
                                                    board_420,
                                                    {"-G:N", "-L:N", "--help"},
                                                    "",
                                                    "\nEnd Of Rebuild.\n",
                                                    "mendall: ignoring argument --help\n"},
                                           NotAlone{"MendallVersionBeforeOptions",
                                                    CRV_MENDALL_BIN,
                                                    board_420,
                                                    {"--version", "-G:N", "-L:N"},
                                                    "",
                                                    "\nEnd Of Rebuild.\n",
                                                    "mendall: ignoring argument --version\n"},
                                           NotAlone{"ShelverHelpBesideAPath",
                                                    CRV_SHELVER_BIN,
                                                    board_420,
                                                    {"-N", "--help", "*.TXT"},
                                                    "",
                                                    "NEW.TXT\n\nTotal files: 4\n",
                                                    "shelver: ignoring argument --help\n"},
                                           NotAlone{"UplevelHelpTwice",
                                                    CRV_UPLEVEL_BIN,
                                                    board_304,
                                                    {"--help", "--help"},
                                                    "n\n",
                                                    "Are you sure? ",
                                                    "uplevel: ignoring argument --help\n"
                                                    "uplevel: ignoring argument --help\n"}),
                         [](const ::testing::TestParamInfo<NotAlone>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
