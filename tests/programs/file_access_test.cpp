// How the programs and tools reach a board's files, run as an operator runs them:
// one program at a time on a set, names in any case, two names that differ only in
// case refused, FIFOs never waited on, and nothing foreign destroyed at creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/set_lock.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/platform_skips.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;

const std::string TODAY = "CRV_TEST_TODAY=1990-01-01";
constexpr int DEADLINE_SECONDS = 20;

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Every regular file under dir, by its path relative to dir, with its bytes.
Snapshot snapshot(const fs::path& dir) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (fs::is_regular_file(entry.symlink_status()))
            files[fs::relative(entry.path(), dir).string()] =
                test_support::read_file(entry.path().string());
    return files;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The shipped board in a fresh directory, with one new file in FILES to shelve.
struct Board {
    test_support::TempDir dir;

    Board() {
        test_support::ScopedCwd cwd(dir.path());
        test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
        mendall_fixtures::build_board();
        fs::create_directory("FILES");
        test_support::write_text("FILES/NEW.TXT", "new\n");
    }

    test_support::TimedResult run(const char* program, const std::vector<std::string>& args,
                                  const std::string& input = "") const {
        return test_support::run_program_within(program, args, dir.path(), input, DEADLINE_SECONDS,
                                                {TODAY});
    }

    ::testing::AssertionResult sound(const char* parameters = "CRV.P") const {
        test_support::ScopedCwd cwd(dir.path());
        return mendall_fixtures::set_is_sound(parameters);
    }

    // Every file and directory name of the board in lower case, as copied from
    // DOS media.
    void lower_case_everything() const {
        std::vector<fs::path> paths;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            paths.push_back(entry.path());
        // Deepest first, so that a directory is renamed after what it holds.
        std::sort(paths.rbegin(), paths.rend());
        for (const fs::path& path : paths)
            fs::rename(path, path.parent_path() / lower(path.filename().string()));
    }
};

// What a program prints when it is refused, and how it ends.
struct Refusal {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    int exit_code;
    const char* err_has;  // a line on standard error says why ("" = not looked at)
    const char* out_end;  // how standard output ends ("" = not looked at)
};

// The refusals of the programs and tools that open the set, each told by the
// reason it gives after its own failure message; those labelled in `skip` are left out.
std::vector<Refusal> refusals(const std::string& why, const char* mendall_final_line,
                              const std::vector<const char*>& skip = {}) {
    static std::vector<std::string> keep;  // the texts the Refusal pointers point at
    keep.push_back(why);
    const char* reason = keep.back().c_str();
    std::vector<Refusal> all = {
        {"mendall", CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, 1, "", mendall_final_line},
        {"shelver", CRV_SHELVER_BIN, {"-N", "FILES\\"}, 1, reason, ""},
        {"crvcheck", CRV_CRVCHECK_BIN, {}, 2, reason, ""},
        {"crvdump", CRV_CRVDUMP_BIN, {"users"}, 2, reason, ""},
        {"crvstat", CRV_CRVSTAT_BIN, {}, 1, reason, ""},
        {"crvmaint", CRV_CRVMAINT_BIN, {"reclaim"}, 1, reason, ""},
    };
    std::erase_if(all, [&](const Refusal& r) {
        return std::ranges::any_of(skip, [&](const char* s) { return std::string(s) == r.label; });
    });
    return all;
}

void expect_refused(const Refusal& r, const test_support::TimedResult& got) {
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.exit_code, r.exit_code) << got.out << got.err;
    EXPECT_NE(got.err.find(r.err_has), std::string::npos) << got.err;
    EXPECT_TRUE(got.out.ends_with(r.out_end)) << got.out;
}

const std::string SHELVER_PROMPT = "NEW.TXT             ";

// SHELVER waiting at its description prompt holds the set: every other program is
// refused at once and changes nothing; then SHELVER finishes its work intact.
TEST(OneProgramAtATime, ProgramsAreRefusedWhileShelverWaitsAtItsPrompt) {
    SKIP_ON_WINDOWS("Windows cannot tell which process holds a lock, which these lines name");
    Board board;
    test_support::RunningProgram first(CRV_SHELVER_BIN, {"FILES\\"}, board.dir.path(), {TODAY});
    ASSERT_TRUE(first.wait_for(SHELVER_PROMPT, DEADLINE_SECONDS));
    const Snapshot before = snapshot(board.dir.path());
    // The holder is named as the system knows it.
    for (const Refusal& r : refusals("CRV.P: another program is using the set: shelver, process ",
                                     "\nEnd of Rebuild - Error Code 102  File 0\n")) {
        SCOPED_TRACE(r.label);
        const auto start = std::chrono::steady_clock::now();
        expect_refused(r, board.run(r.program, r.args));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(snapshot(board.dir.path()), before);
    }
    const RunResult done = first.finish("first description\n", DEADLINE_SECONDS);
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    EXPECT_TRUE(done.out.ends_with("\nTotal files: 4\n")) << done.out;
    EXPECT_TRUE(board.sound());
    const auto listed = board.run(CRV_CRVDUMP_BIN, {"files", "--format", "csv"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find("first description"), std::string::npos) << listed.out;
}

// CRV.P of a second node, NODE2, inside the board's directory, naming the board's
// own files through "..\\" (the layout of several nodes on one set).
std::string node_parameters() {
    std::string text = mendall_fixtures::SHIPPED_PARAMETERS;
    for (const char* name : {"MSGHEAD.DAT", "MSGKEY.DAT", "MSGTEXT.DAT", "USERDESC.DAT",
                             "USERKEY.DAT", "UDHEAD.DAT", "UDKEY1.DAT", "UDKEY2.DAT",
                             "CALLER.DAT"}) {
        const std::size_t at = text.find(name);
        text.insert(at, "..\\");
    }
    return text;
}

// The locks cover the files, not the name CRV.P: while SHELVER waits at its prompt,
// every program and tool that would reach its files is refused at once and changes
// nothing, whether through another directory's CRV.P that names them, or through
// a CRV.P replaced by rename under the waiting program (as an editor saves it);
// the refusal names the file and the program holding it. SHELVER then finishes.
TEST(OneProgramAtATime, TheLocksCoverTheFilesWhateverNamesThem) {
    SKIP_ON_WINDOWS("Windows cannot tell which process holds a lock, which these lines name");
    enum class Way { other_directory_holds, this_directory_holds, renamed_parameter_file };
    for (const Way way : {Way::other_directory_holds, Way::this_directory_holds,
                          Way::renamed_parameter_file}) {
        SCOPED_TRACE(int(way));
        Board board;
        const fs::path node = board.dir.path() / "NODE2";
        fs::create_directory(node);
        test_support::write_text((node / "CRV.P").string(), node_parameters());
        fs::create_directory(node / "FILES");
        test_support::write_text((node / "FILES" / "NEW.TXT").string(), "new\n");
        const fs::path held_in = way == Way::other_directory_holds ? node : board.dir.path();
        const fs::path run_in = way == Way::this_directory_holds ? node : board.dir.path();
        test_support::RunningProgram first(CRV_SHELVER_BIN, {"FILES\\"}, held_in, {TODAY});
        ASSERT_TRUE(first.wait_for(SHELVER_PROMPT, DEADLINE_SECONDS));
        if (way == Way::renamed_parameter_file) {
            test_support::write_text(board.dir.file("CRV.NEW"),
                                     mendall_fixtures::SHIPPED_PARAMETERS);
            fs::rename(board.dir.file("CRV.NEW"), board.dir.file("CRV.P"));
        }
        // The first file of the set that another program holds, as CRV.P spells it.
        const std::string file = run_in == node ? "..\\MSGHEAD.DAT" : "MSGHEAD.DAT";
        const std::string holder = "another program is using the set: shelver, process ";
        const std::string why = file + ": " + holder;
        const Snapshot before = snapshot(board.dir.path());
        for (const Refusal& r : refusals(why, "\nEnd of Rebuild - Error Code 102  File 0\n")) {
            SCOPED_TRACE(r.label);
            const auto got = test_support::run_program_within(r.program, r.args, run_in, "",
                                                              DEADLINE_SECONDS, {TODAY});
            expect_refused(r, got);
            if (r.program == std::string(CRV_MENDALL_BIN)) {
                // Said as every tool says it; the status is on the line before.
                EXPECT_NE(got.err.find("mendall: " + why),
                          std::string::npos)
                    << got.err;
            }
            EXPECT_EQ(snapshot(board.dir.path()), before);
        }
        const RunResult done = first.finish("first description\n", DEADLINE_SECONDS);
        EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
        EXPECT_TRUE(done.out.ends_with("\nTotal files: 4\n")) << done.out;
        EXPECT_TRUE(board.sound());
    }
}

// A name in CRV.P that holds control characters (an escape sequence) reaches the
// operator's screen escaped in every tool's lines, never raw.
TEST(NamesOnTheScreen, ControlCharactersInCrvPNamesAreEscaped) {
    Board board;
    std::string parameters = mendall_fixtures::SHIPPED_PARAMETERS;
    const std::size_t at = parameters.find("CALLER.DAT");
    parameters.replace(at, 10, "CA\x1b[31mL.DAT");
    test_support::write_text(board.dir.file("CRV.P"), parameters);
    fs::remove(board.dir.file("CALLER.DAT"));
    struct Tool {
        const char* program;
        std::vector<std::string> args;
    };
    const Tool tools[] = {
        {CRV_CRVSTAT_BIN, {}},
        {CRV_CRVDUMP_BIN, {"callers"}},
        {CRV_CRVMAINT_BIN, {"reclaim"}},
        {CRV_CRVCHECK_BIN, {}},
        {CRV_SHELVER_BIN, {"-N", "FILES\\"}},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.program);
        const auto got = board.run(t.program, t.args);
        EXPECT_NE(got.exit_code, 0);
        const std::string shown = got.out + got.err;
        EXPECT_NE(shown.find("CA\\x1B[31mL.DAT"), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    }
}

// The read-only tools share the lock with each other and never with a program
// that changes the set; here the test itself holds the lock as the other program.
TEST(OneProgramAtATime, ReadersShareTheSetAndWritersWaitForNoOne) {
    struct Case {
        platform::LockKind held;
        const char* program;
        std::vector<std::string> args;
        bool refused;
    };
    const Case cases[] = {
        {platform::LockKind::shared, CRV_CRVCHECK_BIN, {}, false},
        {platform::LockKind::shared, CRV_CRVSTAT_BIN, {}, false},
        {platform::LockKind::shared, CRV_CRVDUMP_BIN, {"users"}, false},
        {platform::LockKind::shared, CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:Y"}, true},
        {platform::LockKind::shared, CRV_SHELVER_BIN, {"-N", "FILES\\"}, true},
        {platform::LockKind::shared, CRV_CRVMAINT_BIN, {"reclaim", "--dry-run"}, true},
        {platform::LockKind::exclusive, CRV_CRVCHECK_BIN, {}, true},
        {platform::LockKind::exclusive, CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, true},
    };
    Board board;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) +
                     (c.held == platform::LockKind::shared ? " shared" : " exclusive"));
        std::optional<platform::SetLock> other_program{std::in_place, c.held};
        ASSERT_EQ(platform::lock_file(board.dir.file("CRV.P")), platform::LockResult::taken);
        const Snapshot before = snapshot(board.dir.path());
        const auto got = board.run(c.program, c.args);
        other_program.reset();
        EXPECT_FALSE(got.timed_out);
        if (c.refused) {
            EXPECT_NE(got.exit_code, 0);
            EXPECT_EQ(snapshot(board.dir.path()), before);
        } else {
            EXPECT_EQ(got.exit_code, 0) << got.out << got.err;
        }
    }
}

// A board copied from DOS media in lower case works with every program and tool,
// and none of them leaves a second file of one name in another case.
TEST(DosNamesInAnyCase, LowerCaseBoardWorksWithEveryProgram) {
    Board board;
    board.lower_case_everything();
    struct Step {
        const char* program;
        std::vector<std::string> args;
        const char* out_has;
    };
    const Step steps[] = {
        {CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, "\nEnd Of Rebuild.\n"},
        {CRV_SHELVER_BIN, {"-N", "FILES\\"}, "NEW.TXT\n\nTotal files: 4\n"},
        // Stored as NEW.TXT, found again whatever its case on disk: not listed twice.
        {CRV_SHELVER_BIN, {"-N", "FILES\\"}, "\nTotal files: 4\n"},
        {CRV_CRVCHECK_BIN, {}, ""},
        {CRV_CRVSTAT_BIN, {}, ""},
        {CRV_CRVMAINT_BIN, {"reclaim"}, "Released 0 text pieces"},
        {CRV_CRVDUMP_BIN, {"files", "--format", "csv"}, "NEW.TXT"},
    };
    std::vector<std::string> names_before;
    for (const auto& e : fs::recursive_directory_iterator(board.dir.path()))
        names_before.push_back(fs::relative(e.path(), board.dir.path()).string());
    std::sort(names_before.begin(), names_before.end());
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.program) + " " + (s.args.empty() ? "" : s.args.front()));
        const auto got = board.run(s.program, s.args);
        EXPECT_EQ(got.exit_code, 0) << got.out << got.err;
        EXPECT_NE(got.out.find(s.out_has), std::string::npos) << got.out;
    }
    std::vector<std::string> names_after;
    for (const auto& e : fs::recursive_directory_iterator(board.dir.path()))
        names_after.push_back(fs::relative(e.path(), board.dir.path()).string());
    std::sort(names_after.begin(), names_after.end());
    EXPECT_EQ(names_after, names_before);
}

// A 3.04 set in lower case is read by the export as it is (UPLEVEL's own tests
// convert one).
TEST(DosNamesInAnyCase, LowerCaseOldSetIsExported) {
    test_support::TempDir dir;
    const v304::DataSet set = v304::small_set();
    ASSERT_FALSE(set.users.empty() || set.headers.empty() || set.entries.empty());
    v304::write_set(set, dir.path());
    for (const auto& entry : fs::directory_iterator(dir.path()))
        fs::rename(entry.path(), dir.path() / lower(entry.path().filename().string()));
    for (const char* kind : {"users", "messages", "files"}) {
        SCOPED_TRACE(kind);
        const auto got = test_support::run_program_within(CRV_CRVDUMP_BIN, {kind, "--v304"},
                                                          dir.path(), "", DEADLINE_SECONDS);
        EXPECT_EQ(got.exit_code, 0) << got.err;
        EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'),
                  std::string(kind) == "users"      ? long(set.users.size())
                  : std::string(kind) == "messages" ? long(set.headers.size())
                                                    : long(set.entries.size()));
    }
}

// A name that exists in two cases is refused by everything, with both names, and
// nothing is changed; which of the two the board means cannot be told.
TEST(DosNamesInAnyCase, TwoNamesThatDifferOnlyInCaseAreRefused) {
    SKIP_ON_WINDOWS("its names ignore case, so no directory holds two such names");
    struct Pair {
        const char* name;
        const char* mendall_final_line;
        std::vector<const char*> skip;  // refusals that do not reach the file
    };
    const Pair pairs[] = {
        {"CRV.P", "\nEnd of Rebuild - Error Code 102  File 0\n", {}},
        // crvdump's user export reads the data files only; crvcheck reports the
        // index as a finding of its own (below).
        {"USERKEY.DAT", "\nEnd of Rebuild - Error Code 16  File 1\n", {"crvdump", "crvcheck"}},
    };
    for (const Pair& p : pairs) {
        Board board;
        fs::copy_file(board.dir.path() / p.name, board.dir.path() / lower(p.name));
        const Snapshot before = snapshot(board.dir.path());
        const std::string both =
            "names that differ only in case: " + std::string(p.name) + " and " + lower(p.name);
        for (const Refusal& r : refusals(both, p.mendall_final_line, p.skip)) {
            SCOPED_TRACE(std::string(p.name) + " " + r.label);
            expect_refused(r, board.run(r.program, r.args));
            EXPECT_EQ(snapshot(board.dir.path()), before);
        }
    }
    Board board;
    fs::copy_file(board.dir.path() / "USERKEY.DAT", board.dir.path() / "userkey.dat");
    const auto checked = board.run(CRV_CRVCHECK_BIN, {});
    EXPECT_EQ(checked.exit_code, 2);  // not checked: which index is meant cannot be told
    EXPECT_NE(checked.out.find("USERKEY.DAT and userkey.dat"), std::string::npos) << checked.out;
}

// A FIFO where the parameter file or a data file should be is refused at once:
// no program waits for a writer that never comes.
TEST(OnlyRegularFiles, FifoInPlaceOfAFileOfTheSetIsRefusedAtOnce) {
    SKIP_ON_WINDOWS("no FIFOs");
    struct Place {
        const char* name;
        const char* why;
        const char* mendall_final_line;
        std::vector<const char*> skip;
    };
    const Place places[] = {
        {"CRV.P",
         "CRV.P: not a regular file (a FIFO)",
         "\nEnd of Rebuild - Error Code 102  File 0\n",
         {}},
        {"USERDESC.DAT",
         "USERDESC.DAT: not a regular file (a FIFO)",
         "\nEnd of Rebuild - Error Code 13  File 2\n",
         {"crvcheck"}},
    };
    for (const Place& p : places) {
        Board board;
        fs::remove(board.dir.path() / p.name);
        ASSERT_TRUE(test_support::make_fifo(board.dir.path() / p.name));
        for (const Refusal& r : refusals(p.why, p.mendall_final_line, p.skip)) {
            SCOPED_TRACE(std::string(p.name) + " " + r.label);
            expect_refused(r, board.run(r.program, r.args));
        }
    }
    Board board;
    fs::remove(board.dir.path() / "USERDESC.DAT");
    ASSERT_TRUE(test_support::make_fifo(board.dir.path() / "USERDESC.DAT"));
    const auto checked = board.run(CRV_CRVCHECK_BIN, {});
    EXPECT_FALSE(checked.timed_out);
    EXPECT_NE(checked.exit_code, 0);
    EXPECT_NE(checked.out.find("not a regular file (a FIFO)"), std::string::npos) << checked.out;
}

// A listed file that turns into a FIFO while SHELVER waits at its prompt cannot be
// measured, as a file that cannot be opened; SHELVER does not wait on it.
TEST(OnlyRegularFiles, FifoPutInPlaceOfAListedFileDoesNotHoldShelverUp) {
    SKIP_ON_WINDOWS("no FIFOs");
    Board board;
    test_support::RunningProgram shelver(CRV_SHELVER_BIN, {"FILES\\"}, board.dir.path(), {TODAY});
    ASSERT_TRUE(shelver.wait_for(SHELVER_PROMPT, DEADLINE_SECONDS));
    const fs::path listed = board.dir.path() / "FILES" / "NEW.TXT";
    fs::remove(listed);
    ASSERT_TRUE(test_support::make_fifo(listed));
    const RunResult done = shelver.finish("became a fifo\n", DEADLINE_SECONDS);
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    EXPECT_TRUE(done.out.ends_with("\nTotal files: 4\n")) << done.out;
    const auto listed_entries = board.run(CRV_CRVDUMP_BIN, {"files", "--format", "csv"});
    EXPECT_NE(listed_entries.out.find(",-1,NEW.TXT,"), std::string::npos) << listed_entries.out;
}

// Creating the set never empties a file that is not the record manager's, nor
// follows a link to one: UPLEVEL stops and the file is as it was.
TEST(CreationSparesForeignFiles, UplevelLeavesAForeignFileAndALinkedFileAlone) {
    SKIP_ON_WINDOWS("symbolic links need a privilege there");
    struct Case {
        const char* label;
        bool through_link;
    };
    for (const Case c :
         {Case{"foreign file named in CRV.P", false}, Case{"link to a foreign file", true}}) {
        SCOPED_TRACE(c.label);
        test_support::TempDir board, elsewhere;
        v304::write_set(v304::small_set(), board.path());
        const std::string victim = elsewhere.file("precious.txt");
        test_support::write_text(victim, "root:x:0:0:precious\n");
        std::string parameters = mendall_fixtures::SHIPPED_PARAMETERS;
        std::string caller_path = victim;
        if (c.through_link) {
            fs::create_symlink(victim, board.path() / "CALLER.DAT");
            caller_path = "CALLER.DAT";
        }
        parameters.replace(parameters.find("CALLER.DAT"), 10, caller_path);
        test_support::write_text((board.path() / "CRV.P").string(), parameters);
        const auto got = test_support::run_program_within(CRV_UPLEVEL_BIN, {}, board.path(), "Y\n",
                                                          DEADLINE_SECONDS, {TODAY});
        EXPECT_FALSE(got.timed_out);
        EXPECT_NE(got.exit_code, 0) << got.out << got.err;
        const std::vector<uint8_t> bytes = test_support::read_file(victim);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "root:x:0:0:precious\n");
    }
}

// A board the user may read but not write: each program that writes to it is
// refused with a line that names the file, the system's reason and what to do,
// and changes nothing; the read-only tools read it. The directory and its files
// are made read-only; root, whom no mode stops, runs the programs as nobody.
TEST(FileAccess, ABoardTheUserCannotWriteIsRefusedWithWhatToDo) {
    SKIP_ON_WINDOWS("the board is made read-only through POSIX modes");
    std::vector<std::string> as_other_user;
#ifndef _WIN32
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to be another";
        as_other_user = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    }
#endif
    Board board;
    const fs::path& dir = board.dir.path();
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        fs::permissions(entry.path(), fs::is_directory(entry.path()) ? fs::perms(0555)
                                                                      : fs::perms(0444));
    fs::permissions(dir, fs::perms(0555));
    const Snapshot before = snapshot(dir);
    const auto run = [&](const char* program, const std::vector<std::string>& args) {
        std::vector<std::string> line = as_other_user;
        line.push_back(program);
        line.insert(line.end(), args.begin(), args.end());
        return as_other_user.empty()
                   ? test_support::run_program_within(program, args, dir, "", DEADLINE_SECONDS)
                   : test_support::run_program_within("/usr/bin/setpriv", line, dir, "",
                                                      DEADLINE_SECONDS);
    };
    const std::string why = ": Permission denied (the user that runs this needs access to it and "
                            "to its directory)\n";
    const struct {
        const char* binary;
        std::vector<std::string> args;
        std::string line;  // the end of standard error
    } writers[] = {
        {CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, "mendall: MSGHEAD.DAT" + why},
        {CRV_SHELVER_BIN, {"-N", "FILES\\"}, "shelver: MSGHEAD.DAT" + why},
        {CRV_CRVMAINT_BIN, {"reclaim"}, "crvmaint: MSGHEAD.DAT" + why},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.binary);
        const auto got = run(w.binary, w.args);
        EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
        EXPECT_TRUE(got.err.ends_with(w.line)) << got.err;
    }
    for (const char* reader : {CRV_CRVCHECK_BIN, CRV_CRVDUMP_BIN}) {
        SCOPED_TRACE(reader);
        const auto got = run(reader, {std::string(reader) == CRV_CRVDUMP_BIN ? "users" : "."});
        EXPECT_EQ(got.exit_code, 0) << got.out << got.err;
    }
    for (const fs::path& d : {dir, dir / "FILES"}) fs::permissions(d, fs::perms(0755));
    EXPECT_EQ(snapshot(dir), before);
}

}  // namespace

// A CRV.P that names a file which is not the set's to rewrite (the parameter file
// itself, the board's configuration and node files, a 3.04 .OLD file), or one file
// under a second name that no spelling shows (an absolute path, a symbolic or a
// hard link), is refused by every program and tool before anything is written.
TEST(NamesOfTheSet, FilesThatAreNotTheSetsOrNamedTwiceAreRefusedEverywhere) {
    struct Case {
        const char* label;
        const char* index_name;  // in place of UDKEY2.DAT; "@" = the board's directory
        void (*prepare)(const fs::path& dir);
        const char* why;
    };
    const Case cases[] = {
        {"the parameter file", "CRV.P", nullptr, "names the parameter file CRV.P"},
        {"the parameter file in lower case", "./crv.p", nullptr, "names the parameter file"},
        {"the node file", "NODE01.DAT",
         [](const fs::path& d) { test_support::write_text((d / "NODE01.DAT").string(), "node"); },
         "names the board's node file NODE01.DAT"},
        {"the configuration file", "cfginfo.dat", nullptr,
         "names the board's configuration file CFGINFO.DAT"},
        {"a 3.04 file", "USERKEY.OLD", nullptr, "USERKEY.OLD, a 3.04 file"},
        {"an absolute alias", "@/UDKEY1.DAT", nullptr, "is the same file as UDKEY1.DAT"},
        {"a symbolic link", "ALIAS.DAT",
         [](const fs::path& d) { fs::create_symlink("UDKEY1.DAT", d / "ALIAS.DAT"); },
         "is the same file as UDKEY1.DAT"},
        {"a hard link", "ALIAS.DAT",
         [](const fs::path& d) { fs::create_hard_link(d / "USERKEY.DAT", d / "ALIAS.DAT"); },
         "is the same file as USERKEY.DAT"},
        {"a link to the parameter file", "ALIAS.DAT",
         [](const fs::path& d) { fs::create_symlink("CRV.P", d / "ALIAS.DAT"); },
         "is the same file as the parameter file"},
    };
    struct Program {
        const char* label;
        const char* binary;
        std::vector<std::string> args;
        int exit_code;
        bool says_why;  // the reason is on standard error (or, for crvcheck, anywhere)
    };
    const Program programs[] = {
        {"mendall", CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:N"}, 1, true},
        {"shelver", CRV_SHELVER_BIN, {"-N", "FILES\\"}, 1, false},
        {"crvcheck", CRV_CRVCHECK_BIN, {}, 2, true},
        {"crvdump", CRV_CRVDUMP_BIN, {"users"}, 2, true},
        {"crvstat", CRV_CRVSTAT_BIN, {}, 1, false},
    };
    for (const Case& c : cases) {
        Board board;
        std::string name = c.index_name;
        if (name[0] == '@') name = board.dir.path().string() + name.substr(1);
        {
            test_support::ScopedCwd cwd(board.dir.path());
            std::string text = mendall_fixtures::SHIPPED_PARAMETERS;
            text.replace(text.find("UDKEY2.DAT"), 10, name);
            test_support::write_text("CRV.P", text);
        }
        if (c.prepare != nullptr) {
            // A system without symbolic links (Windows without the privilege to
            // make them) cannot show that case.
            std::error_code made;
            try {
                c.prepare(board.dir.path());
            } catch (const fs::filesystem_error& e) {
                made = e.code();
            }
            if (made) {
                std::printf("(%s: not shown here: %s)\n", c.label, made.message().c_str());
                continue;
            }
        }
        const Snapshot before = snapshot(board.dir.path());
        for (const Program& p : programs) {
            SCOPED_TRACE(std::string(c.label) + ", " + p.label);
            const auto got = board.run(p.binary, p.args, "n\nn\nn\n");
            EXPECT_FALSE(got.timed_out);
            EXPECT_EQ(got.exit_code, p.exit_code) << got.out << got.err;
            if (p.says_why) {
                EXPECT_NE((got.err + got.out).find(c.why), std::string::npos) << got.err;
            }
            EXPECT_EQ(snapshot(board.dir.path()), before);
        }
        const auto mended = board.run(CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:N"});
        EXPECT_TRUE(mended.out.ends_with("\nEnd of Rebuild - Error Code 117  File 3\n"))
            << mended.out;
    }
}
