// `uplevel --undo` through the real binary: each state a conversion cut short
// leaves (made by the programs' crash seams, not by hand), the undo's question,
// its refusals (nothing changed, one line saying why) and a crash in the middle of
// the undo itself, which a second undo finishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/set_lock.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::run_program;
using test_support::TempDir;

constexpr int CRASH_EXIT_CODE = 99;
constexpr const char* BANNER =
    "UPLEVEL - Corvane 3.04 -> 4.20 conversion\n"
    "Undoes a conversion of this directory that did not finish.\n\n";

class UplevelUndo : public ::testing::Test {
   protected:
    TempDir seed_, converted_, dir_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seed_files_, converted_files_;

    // The 3.04 board (in the case of names given), and what a clean conversion makes of it.
    void make_board(bool lower_case = false) {
        v304::write_set(v304::small_set(), seed_.path());
        v304::copy_parameter_file(seed_.path(), CRV_SOURCE_DIR);
        if (lower_case) {
            for (const char* base : v304::conversion_list) {
                std::string lower = std::string(base) + ".dat";
                for (char& c : lower) c = char(std::tolower(c));
                fs::rename(seed_.path() / (std::string(base) + ".DAT"), seed_.path() / lower);
            }
        }
        seed_files_ = v304::snapshot(seed_.path());
        copy(seed_.path(), converted_.path());
        const RunResult clean = run_program(CRV_UPLEVEL_BIN, {}, converted_.path(), "y\n");
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        converted_files_ = v304::snapshot(converted_.path());
    }

    static void copy(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(to)) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(from))
            fs::copy(entry.path(), to / entry.path().filename());
    }

    // A conversion of the seed in dir_, ended by the crash seam given.
    void crash_conversion(const std::string& seam) {
        copy(seed_.path(), dir_.path());
        const RunResult r = run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), "y\n", {seam});
        ASSERT_EQ(r.exit_code, CRASH_EXIT_CODE) << seam << ": " << r.err;
    }

    RunResult undo(const std::string& input = "y\n", const std::vector<std::string>& env = {}) {
        return run_program(CRV_UPLEVEL_BIN, {"--undo"}, dir_.path(), input, env);
    }

    std::string file(const std::string& name) const { return dir_.file(name); }
};

// What each crash leaves, what the undo says it found, and where it brings the
// board: back to the 3.04 set (converted again to the clean run's bytes), or on
// to the whole 4.20 set.
TEST_F(UplevelUndo, EachStateIsUndoneToTheBoardOneRunOrTheOtherLeaves) {
    struct Case {
        const char* seam;
        const char* found;
        bool to_304;
    };
    const Case cases[] = {
        {"CRV_CRASH_AT_RENAME=2", "The renaming of the 3.04 files to .OLD did not finish", true},
        {"CRV_CRASH_AT_RENAME=12", "The renaming of the 3.04 files to .OLD did not finish", true},
        {"CRV_BLK_CRASH_AT_WRITE=1", "The conversion did not finish", true},
        {"CRV_BLK_CRASH_AT_WRITE=15", "The conversion did not finish", true},
        {"CRV_CRASH_AT_REMOVE=1", "The conversion did not finish", true},
        {"CRV_CRASH_AT_REMOVE=2", "The deletion of the .OLD files did not finish", false},
        {"CRV_CRASH_AT_REMOVE=12", "The deletion of the .OLD files did not finish", false},
    };
    for (bool lower_case : {false, true}) {
        make_board(lower_case);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.seam) + (lower_case ? ", lower case" : ""));
            crash_conversion(c.seam);
            const RunResult r = undo();
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out.starts_with(std::string(BANNER) + c.found)) << r.out;
            if (!c.to_304) {
                EXPECT_EQ(v304::snapshot(dir_.path()), converted_files_);
                continue;
            }
            EXPECT_EQ(v304::snapshot(dir_.path()), seed_files_);
            const RunResult again = run_program(CRV_UPLEVEL_BIN, {}, dir_.path(), "y\n");
            EXPECT_EQ(again.exit_code, 0) << again.err;
            EXPECT_EQ(v304::snapshot(dir_.path()), converted_files_);
        }
    }
}

// The plan is printed before the one question; any answer but yes, and the end
// of the input, change nothing.
TEST_F(UplevelUndo, AnythingButYesChangesNothing) {
    make_board();
    crash_conversion("CRV_CRASH_AT_RENAME=4");
    const auto before = v304::snapshot(dir_.path());
    for (const char* input : {"n\n", "\n", "", "no, yes\n"}) {
        const RunResult r = undo(input);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, std::string(BANNER) +
                             "The renaming of the 3.04 files to .OLD did not finish; nothing "
                             "new was written.\n"
                             "Renames back to .DAT: MSGKEY.OLD SYSINFO.OLD CFGINFO.OLD\n\n"
                             "Are you sure? ")
            << "input \"" << input << "\"";
        EXPECT_EQ(v304::snapshot(dir_.path()), before);
    }
}

// A crash at any deletion or rename of the undo itself leaves a state that a
// second undo recognises and finishes: the 3.04 board again.
TEST_F(UplevelUndo, AnUndoCutShortIsFinishedByTheNext) {
    make_board();
    // The conversion state: 11 new files to delete, then 12 renames back.
    const int removals = 11, renames = 12;
    for (int n = 1; n <= removals + renames; ++n) {
        SCOPED_TRACE("undo cut short at step " + std::to_string(n));
        crash_conversion("CRV_BLK_CRASH_AT_WRITE=30");
        const std::string seam = n <= removals
                                     ? "CRV_CRASH_AT_REMOVE=" + std::to_string(n)
                                     : "CRV_CRASH_AT_RENAME=" + std::to_string(n - removals);
        EXPECT_EQ(undo("y\n", {seam}).exit_code, CRASH_EXIT_CODE);
        const RunResult r = undo();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(v304::snapshot(dir_.path()), seed_files_);
    }
}

// A deletion or a rename of the undo that fails ends it at once with one line that
// says where it stopped, and exit status 1; what it leaves is a state that a
// second undo recognises and finishes.
TEST_F(UplevelUndo, AStepThatFailsEndsTheUndoAndTheNextFinishesIt) {
    make_board();
    const struct {
        const char* seam;
        const char* what;
    } cases[] = {
        {"CRV_FAIL_AT_REMOVE=4", ": cannot be deleted: "},
        {"CRV_FAIL_AT_RENAME=5", ": cannot be renamed back to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seam);
        crash_conversion("CRV_BLK_CRASH_AT_WRITE=30");
        const RunResult r = undo("y\n", {c.seam});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("uplevel: ")) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with(
            "(the undo stopped here; remove the cause, then run uplevel --undo again)\n"))
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(r.out.ends_with("Are you sure? ")) << r.out;
        const RunResult again = undo();
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(v304::snapshot(dir_.path()), seed_files_);
    }
}

struct Refusal {
    const char* name;
    const char* seam;  // the state to start from
    void (*change)(const fs::path& dir);
    const char* line;  // what the one line of standard error says
};

void nothing(const fs::path&) {}
void resize(const fs::path& file, std::size_t size) {
    fs::resize_file(file, size);
}

const Refusal REFUSALS[] = {
    {"no conversion was cut short", nullptr, nothing,
     "uplevel: .: holds no .OLD file of a conversion (there is nothing to undo"},
    {"SYSINFO.OLD too short", "CRV_CRASH_AT_RENAME=5",
     [](const fs::path& d) { resize(d / "SYSINFO.OLD", 31); },
     "uplevel: SYSINFO.OLD: holds 31 bytes; a 3.04 file of its kind holds 32 or more"},
    {"CFGINFO.OLD too short", "CRV_BLK_CRASH_AT_WRITE=5",
     [](const fs::path& d) { resize(d / "CFGINFO.OLD", 1815); },
     "uplevel: CFGINFO.OLD: holds 1815 bytes; a 3.04 file of its kind holds 1816 or more"},
    {"an .OLD file that is a symbolic link", "CRV_CRASH_AT_RENAME=5",
     [](const fs::path& d) {
         fs::rename(d / "MSGKEY.OLD", d / "MSGKEY.KEPT");
         fs::create_symlink("MSGKEY.KEPT", d / "MSGKEY.OLD");
     },
     "uplevel: MSGKEY.OLD: is not a regular file"},
    {"two .OLD names in different case", "CRV_CRASH_AT_RENAME=5",
     [](const fs::path& d) { fs::copy_file(d / "SYSINFO.OLD", d / "sysinfo.old"); },
     ": names that differ only in case"},
    {".OLD files no run leaves", "CRV_CRASH_AT_RENAME=5",
     [](const fs::path& d) { fs::rename(d / "SYSINFO.OLD", d / "SYSINFO.DAT"); },
     "uplevel: CFGINFO.OLD MSGKEY.OLD MSGHEAD.OLD: these .OLD files are not what a conversion "
     "cut short leaves"},
    {"a .DAT name taken beside its .OLD file", "CRV_CRASH_AT_RENAME=5",
     [](const fs::path& d) { test_support::write_text((d / "MSGKEY.DAT").string(), "x"); },
     "uplevel: MSGKEY.DAT: is there beside MSGKEY.OLD"},
    {"a file of the set that is not the engine's", "CRV_BLK_CRASH_AT_WRITE=30",
     [](const fs::path& d) { test_support::write_text((d / "UDKEY2.DAT").string(), "notes"); },
     "uplevel: UDKEY2.DAT: does not begin with the record manager's signature"},
    {"a CFGINFO.DAT of another size", "CRV_BLK_CRASH_AT_WRITE=30",
     [](const fs::path& d) { resize(d / "CFGINFO.DAT", 1000); },
     "uplevel: CFGINFO.DAT: holds 1000 bytes; the conversion writes 1218"},
    {"a 3.04 name taken by what is not new", "CRV_BLK_CRASH_AT_WRITE=30",
     [](const fs::path& d) { test_support::write_text((d / "UDDESC.DAT").string(), "x"); },
     "uplevel: UDDESC.DAT: is there beside UDDESC.OLD"},
    {"no CRV.P for the new files", "CRV_BLK_CRASH_AT_WRITE=30",
     [](const fs::path& d) { fs::remove(d / "CRV.P"); }, "uplevel: CRV.P: "},
    {"a NODE01.DAT missing from the set", "CRV_CRASH_AT_REMOVE=3",
     [](const fs::path& d) { fs::remove(d / "NODE01.DAT"); },
     "uplevel: NODE01.DAT: is missing, so the 4.20 set is not whole"},
    {"an index not closed cleanly", "CRV_CRASH_AT_REMOVE=3",
     [](const fs::path& d) {
         std::vector<uint8_t> bytes = test_support::read_file((d / "UDKEY1.DAT").string());
         bytes[16] = 0xFF;
         test_support::write_file((d / "UDKEY1.DAT").string(), bytes);
     },
     "uplevel: UDKEY1.DAT: was not closed cleanly, so the 4.20 set is not whole"},
    {"a data file without its header", "CRV_CRASH_AT_REMOVE=3",
     [](const fs::path& d) { resize(d / "CALLER.DAT", 4); },
     "uplevel: CALLER.DAT: has no header of the record manager"},
};

// Each refusal says why on one line of standard error, ends with 1, asks nothing
// and changes nothing.
TEST_F(UplevelUndo, RefusesWhatNoConversionLeavesWithNothingChanged) {
    make_board();
    for (const Refusal& c : REFUSALS) {
        SCOPED_TRACE(c.name);
        // Windows lets only privileged users make symbolic links, and its names
        // ignore case, so sysinfo.old is SYSINFO.OLD there.
        const std::string name = c.name;
        if (test_support::ON_WINDOWS &&
            (name.find("symbolic link") != std::string::npos ||
             name.find("different case") != std::string::npos))
            continue;
        if (c.seam != nullptr)
            crash_conversion(c.seam);
        else
            copy(seed_.path(), dir_.path());
        c.change(dir_.path());
        const auto before = v304::snapshot(dir_.path());
        const RunResult r = undo();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("uplevel: ")) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("nothing was changed)\n")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out.find("Are you sure?"), std::string::npos) << r.out;
        EXPECT_EQ(v304::snapshot(dir_.path()), before);
    }
}

// Another program holding a file of the set, or an .OLD file, keeps the undo out,
// as it keeps a conversion out.
TEST_F(UplevelUndo, ASetInUseIsRefused) {
    make_board();
    crash_conversion("CRV_BLK_CRASH_AT_WRITE=30");
    const auto before = v304::snapshot(dir_.path());
    for (const char* held : {"CRV.P", "MSGHEAD.DAT", "SYSINFO.OLD"}) {
        SCOPED_TRACE(held);
        std::optional<platform::SetLock> other_program{std::in_place, platform::LockKind::shared};
        ASSERT_EQ(platform::lock_file(file(held)), platform::LockResult::taken);
        const RunResult r = undo();
        other_program.reset();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("uplevel: " + std::string(held) +
                                      ": another program is using the set"))
            << r.err;
        EXPECT_EQ(r.out.find("Are you sure?"), std::string::npos) << r.out;
        EXPECT_EQ(v304::snapshot(dir_.path()), before);
    }
}

}  // namespace
