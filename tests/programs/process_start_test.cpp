// The state every program makes for itself before it opens a file: closed
// standard streams are reopened on the null device, so that no file of the board
// takes their numbers (a closed standard input is end of input), and a file-size
// limit makes a write fail as a write, which the program reports and undoes,
// instead of ending it on a signal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/mendall_fixtures.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;

const std::string TODAY = "CRV_TEST_TODAY=1990-01-01";

// The program run through the shell with `redirections` applied to it
// ("0<&-" closes its standard input; "ulimit -f 1;" may come first).
RunResult run_with(const std::string& before, const std::string& program,
                   const std::vector<std::string>& args, const std::string& redirections,
                   const fs::path& dir, const std::string& input = "") {
    std::vector<std::string> line = {"-c", before + " exec \"$0\" \"$@\" " + redirections,
                                     program};
    line.insert(line.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", line, dir, input, {TODAY});
}

std::string text_of(const fs::path& path) {
    const auto bytes = test_support::read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// The shipped board with one new file in FILES, and in CRV.P a key type for
// UDKEY1.DAT that its header does not have, so that MENDALL asks a question while
// CRV.P is open.
struct Board {
    test_support::TempDir dir;

    Board() {
        test_support::ScopedCwd cwd(dir.path());
        test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
        mendall_fixtures::build_board();
        std::string parameters = mendall_fixtures::SHIPPED_PARAMETERS;
        const std::string plain = "2 UDKEY1.DAT 15 0 ";
        parameters.replace(parameters.find(plain), plain.size(), "2 UDKEY1.DAT 15 1 ");
        test_support::write_text("CRV.P", parameters);
        fs::create_directory("FILES");
        test_support::write_text("FILES/NEW.TXT", "new\n");
    }
};

// With standard input closed every question is answered by end of input, never by
// a file of the board; with standard output or error closed nothing is written
// into a file that took their number.
TEST(ProcessStart, ClosedStandardStreamsAreNeverFilesOfTheBoard) {
    SKIP_ON_WINDOWS("the streams are closed by a POSIX shell");
    struct Case {
        const char* label;
        const char* program;
        std::vector<std::string> args;
        const char* redirections;
        int exit_code;
        const char* out_has;  // "" = standard output not looked at (closed)
    };
    const Case cases[] = {
        // End of input at the first description ends the scan: nothing is added.
        {"shelver", CRV_SHELVER_BIN, {"FILES\\"}, "0<&-", 0, "\nTotal files: 3\n"},
        // No to "Use parameter file value": the header's key type stays.
        {"mendall", CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:N"}, "0<&-", 0,
         "Use parameter file value (Y/N)? \n"},
        {"mendall asks", CRV_MENDALL_BIN, {}, "0<&-", 0, "General rebuild (Y/N)? "},
        {"mendall silent", CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, "0<&- 1>&- 2>&-", 0, ""},
        {"shelver silent", CRV_SHELVER_BIN, {"-N", "FILES\\"}, "1>&- 2>&-", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Board board;
        const std::string parameters = text_of(board.dir.path() / "CRV.P");
        const auto key_file = test_support::read_file(board.dir.file("UDKEY1.DAT"));
        const RunResult got = run_with("", c.program, c.args, c.redirections, board.dir.path());
        EXPECT_EQ(got.exit_code, c.exit_code) << got.out << got.err;
        EXPECT_NE(got.out.find(c.out_has), std::string::npos) << got.out;
        EXPECT_EQ(got.out.find("Improper choice"), std::string::npos) << got.out;
        EXPECT_EQ(text_of(board.dir.path() / "CRV.P"), parameters);
        if (c.program == std::string(CRV_MENDALL_BIN)) {
            EXPECT_EQ(test_support::read_file(board.dir.file("UDKEY1.DAT")), key_file);
        }
        // Nothing of CRV.P or of the terminal's streams went into the file area.
        const RunResult files = test_support::run_program(
            CRV_CRVDUMP_BIN, {"files", "--format", "csv"}, board.dir.path(), "");
        EXPECT_EQ(files.exit_code, 0) << files.err;
        EXPECT_EQ(files.out.find("UDKEY"), std::string::npos) << files.out;
        const bool shelved_silently = std::string(c.label) == "shelver silent";
        EXPECT_EQ(files.out.find("NEW.TXT") != std::string::npos, shelved_silently) << files.out;
    }
}

// A write beyond `ulimit -f` fails with EFBIG: UPLEVEL puts the directory back and
// says so, MENDALL names the file it could not write; neither dies of SIGXFSZ.
TEST(ProcessStart, AFileSizeLimitIsAFailedWriteNotASignal) {
    SKIP_ON_WINDOWS("a file-size limit is set with the POSIX shell's ulimit");
    {
        SCOPED_TRACE("uplevel");
        test_support::TempDir dir;
        const RunResult made = test_support::run_program(CRV_CRVGEN_BIN, {dir.path().string()},
                                                         dir.path(), "");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
        const auto before = v304::snapshot(dir.path());
        // 1536 bytes: the configuration and node files fit, the message headers do
        // not, and a write that starts beyond the limit is refused whole.
        const RunResult got = run_with("ulimit -f 3;", CRV_UPLEVEL_BIN, {}, "", dir.path(), "y\n");
        EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
        EXPECT_TRUE(got.err.starts_with("%% ")) << got.err;
        // The line gives the bytes that went out of those gathered, and the reason.
        EXPECT_TRUE(std::regex_search(
            got.err, std::regex("\nuplevel: [A-Z]+\\.DAT: status 37: could not be written in "
                                "full: the gathered writes from byte \\d+: \\d+ of \\d+ bytes "
                                "written: File too large \\(every file is put back as it was\\)\n")))
            << got.err;
        EXPECT_EQ(v304::snapshot(dir.path()), before);
    }
    {
        SCOPED_TRACE("mendall");
        Board board;
        // The index is made anew, and its first node lies beyond 512 bytes.
        fs::remove(board.dir.path() / "MSGKEY.DAT");
        const RunResult got = run_with("ulimit -f 1;", CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:N"},
                                       "", board.dir.path(), "n\n");
        EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
        EXPECT_NE(got.out.find("\nEnd of Rebuild - Error Code 37  File 0\n"), std::string::npos)
            << got.out;
        EXPECT_NE(got.err.find("MSGKEY.DAT"), std::string::npos) << got.err;
    }
}

#ifndef _WIN32
// The program run in dir with its standard output on a pipe whose reading end is
// closed before it starts, SIGPIPE ignored (as a shell script may leave it): every
// write fails with EPIPE. Returns the exit status and standard error.
RunResult run_into_a_closed_pipe(const std::string& program, const std::vector<std::string>& args,
                                 const fs::path& dir) {
    test_support::TempDir io;
    const std::string err_path = io.file("err");
    int ends[2];
    if (::pipe(ends) != 0) return {};
    ::close(ends[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGPIPE, SIG_IGN);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int none = ::open("/dev/null", O_RDONLY);
        if (err < 0 || none < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(err, 2) < 0 ||
            ::dup2(none, 0) < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = text_of(err_path);
    return result;
}
#endif

// Output that cannot reach its reader is said with the system's reason and the
// remedy that fits it: room on a full disk, a reader that reads to the end for a
// pipe whose reader is gone.
TEST(ProcessStart, LostOutputGivesItsReasonAndItsRemedy) {
    SKIP_ON_WINDOWS("a full device and a pipe without a reader are made with POSIX calls");
#ifndef _WIN32
    test_support::TempDir dir;
    {
        test_support::ScopedCwd cwd(dir.path());
        test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
        mendall_fixtures::build_board();
    }
    const RunResult full = run_with("", CRV_CRVSTAT_BIN, {}, "> /dev/full", dir.path());
    EXPECT_EQ(full.exit_code, 2);
    EXPECT_EQ(full.err,
              "crvstat: standard output: No space left on device (the report is incomplete; free "
              "space where it goes, then run this again)\n");
    const RunResult piped = run_into_a_closed_pipe(CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, dir.path());
    EXPECT_EQ(piped.exit_code, 2);
    EXPECT_EQ(piped.err,
              "mendall: standard output: Broken pipe (the transcript is incomplete; let the "
              "program it goes to read all of it, then see the set with crvcheck)\n");
#endif
}

}  // namespace
