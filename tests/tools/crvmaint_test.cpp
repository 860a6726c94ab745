// Tests of the weekly upkeep tool through its binary: reclaim after MENDALL's
// link check deleted and cut messages, purge by each rule, a file area held
// against a directory with files gone, grown and new, the refusals of a set
// that cannot be told apart, and dry runs that change no byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "record_manager/record_manager.h"
#include "tests/support/json_reader.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mendall_fixtures::poke;
using mendall_fixtures::poke_u16;
using test_support::run_program;
using test_support::RunResult;

// Every file under a directory with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().string()] = test_support::read_file(entry.path().string());
    return files;
}

constexpr uint32_t TEXT_LENGTH = 256, MESSAGE_LENGTH = 114, NEXT_TEXT_AT = 1, FIRST_TEXT_AT = 83,
                   MSG_NUMBER_AT = 3;

class Crvmaint : public ::testing::Test {
   protected:
    test_support::TempDir dir;

    void build(const mendall_fixtures::BoardShape& shape) {
        test_support::ScopedCwd cwd(dir.path());
        test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
        mendall_fixtures::build_board(shape);
    }
    RunResult maint(const std::vector<std::string>& args) {
        return run_program(CRV_CRVMAINT_BIN, args, dir.path(), "");
    }
    RunResult check() { return run_program(CRV_CRVCHECK_BIN, {}, dir.path(), ""); }
    // crvdump's JSON line of every message, by msg_number.
    std::map<int64_t, std::string> messages() {
        // crvdump warns of the fixture's texts, which end without an empty line.
        const RunResult r = run_program(CRV_CRVDUMP_BIN, {"messages"}, dir.path(), "");
        std::map<int64_t, std::string> by_number;
        std::size_t start = 0;
        for (const test_support::Json& m : test_support::parse_json_lines(r.out)) {
            const std::size_t end = r.out.find('\n', start);
            by_number[m["msg_number"].integer] = r.out.substr(start, end - start);
            start = end + 1;
        }
        return by_number;
    }
    std::string path(const char* name) const { return dir.file(name); }
    // The record of an available entry of file area 4 of that name and size.
    static void entry_bytes(const char* name, int32_t size, uint8_t* bytes) {
        FileAreaRecord entry{};
        std::strcpy(entry.file_name, name);
        key_name(entry.file_name, sizeof entry.file_name, entry.key_name);
        entry.area = 4;
        entry.size = size;
        entry.flags = FILE_AVAILABLE;
        encode_file_area_record(entry, bytes);
    }
    // Adds such entries through the record layer, as SHELVER would.
    void add_entries(std::initializer_list<const char*> names, int32_t size = 0) {
        test_support::ScopedCwd cwd(dir.path());
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
        for (const char* name : names) {
            uint8_t bytes[FILE_AREA_RECORD_LENGTH];
            entry_bytes(name, size, bytes);
            ASSERT_EQ(isam_add(FILE_AREA_DATA, bytes), 0);
        }
        ASSERT_EQ(isam_close_set(), 0);
    }
};

// Message i of build_board takes pieces[i] pieces, allocated in order from record 1.
// MENDALL deletes message 101 (its first_text leads nowhere) and cuts 104 after its
// second piece: pieces 1, 9 and 10 are reached from no message afterwards.
TEST_F(Crvmaint, ReclaimReleasesThePiecesMendallLeftAndKeepsEveryText) {
    build({{1, 3, 2, 4}});
    poke_u16(path("MSGHEAD.DAT"), 2 * MESSAGE_LENGTH + FIRST_TEXT_AT, 0);  // 101
    poke_u16(path("MSGTEXT.DAT"), 8 * TEXT_LENGTH + NEXT_TEXT_AT, 900);    // 104's piece 8
    const RunResult mended = run_program(CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, dir.path(), "");
    ASSERT_NE(mended.out.find("(Message #101 deleted)"), std::string::npos) << mended.out;
    ASSERT_NE(mended.out.find("(Message #104 truncated)"), std::string::npos) << mended.out;
    const RunResult before_check = check();
    EXPECT_EQ(before_check.exit_code, 1);
    EXPECT_NE(before_check.out.find("crvmaint reclaim releases the text pieces that no message "
                                    "reaches."),
              std::string::npos)
        << before_check.out;
    const auto texts = messages();
    ASSERT_EQ(texts.size(), 3u);

    RunResult r = maint({"reclaim"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Released 3 text pieces (768 bytes) of MSGTEXT.DAT.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(messages(), texts);
    const RunResult after = check();
    EXPECT_EQ(after.exit_code, 0) << after.out;
    const std::vector<uint16_t> chain = mendall_fixtures::free_chain(path("MSGTEXT.DAT"));
    EXPECT_EQ(std::multiset<uint16_t>(chain.begin(), chain.end()),
              (std::multiset<uint16_t>{1, 9, 10}));

    // Nothing is left for a second run.
    r = maint({dir.path().string(), "reclaim"});
    EXPECT_EQ(r.exit_code, 1);  // the directory goes after the subcommand
    r = maint({"reclaim", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Released 0 text pieces (0 bytes) of MSGTEXT.DAT.\n");
}

// Numbers 101, -5, 102, 200, 150 with 1, 2, 1, 3, 2 pieces. Key 0 orders the
// numbers as unsigned 32-bit values, so -5 comes last, after 200.
struct PurgeCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<int64_t> kept;
    std::string out;
};

class CrvmaintPurge : public Crvmaint, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(CrvmaintPurge, DeletesTheMessagesOfItsRuleWithTheirTexts) {
    build({{1, 2, 1, 3, 2}, 3, 3, 2, {101, -5, 102, 200, 150}});
    const auto texts = messages();
    ASSERT_EQ(texts.size(), 5u);
    std::vector<std::string> args = {"purge"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = maint(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    std::map<int64_t, std::string> expected;
    for (int64_t n : GetParam().kept) expected[n] = texts.at(n);
    EXPECT_EQ(messages(), expected);
    const RunResult checked = check();
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CrvmaintPurge,
    ::testing::Values(PurgeCase{"Below102",
                                {"--below", "102"},
                                {102, 150, 200},
                                "Purged 2 messages, releasing 3 text pieces (768 bytes).\n"},
                      PurgeCase{"BelowOneTakesTheNegative",
                                {"--below=1"},
                                {101, 102, 150, 200},
                                "Purged 1 message, releasing 2 text pieces (512 bytes).\n"},
                      PurgeCase{"KeepNewestTwoInKeyOrder",
                                {"--keep-newest", "2"},
                                {200, -5},
                                "Purged 3 messages, releasing 4 text pieces (1024 bytes).\n"},
                      PurgeCase{"KeepMoreThanThereAre",
                                {"--keep-newest=9"},
                                {101, -5, 102, 200, 150},
                                "Purged 0 messages, releasing 0 text pieces (0 bytes).\n"}),
    [](const ::testing::TestParamInfo<PurgeCase>& info) { return std::string(info.param.name); });

TEST_F(Crvmaint, WrongCommandLinesAreRefusedWithALine) {
    build({});
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"compact"},
        {"purge"},
        {"purge", "--below", "0"},
        {"purge", "--keep-newest", "-3"},
        {"purge", "--below", "12x"},
        {"purge", "--below", "2147483648"},
        {"purge", "--keep-newest"},
        {"purge", "--below", "5", "--keep-newest", "5"},
        {"reclaim", "--below", "5"},
        {"files", "--area", "1"},
        {"files", "--area", "256", "--dir", "."},
        {"reclaim", ".", "."},
    };
    const auto before = snapshot(dir.path());
    for (const auto& args : wrong) {
        const RunResult r = maint(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.exit_code, 1) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_TRUE(r.err.starts_with("crvmaint: ")) << line << r.err;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A conversion cut short, or a board not converted yet, is no set to work on.
TEST_F(Crvmaint, BoardsOfAConversionAreLeftAlone) {
    build({{1, 2}});
    for (const char* trace : {"cfginfo.old", "SYSINFO.DAT"}) {
        SCOPED_TRACE(trace);
        test_support::write_text(dir.file(trace), "3.04");
        const auto before = snapshot(dir.path());
        const RunResult r = maint({"purge", "--below", "1000"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(std::string("crvmaint: ") + trace + ": ")) << r.err;
        EXPECT_NE(r.err.find("(nothing was changed: "), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir.path()), before);
        fs::remove(dir.file(trace));
    }
    EXPECT_EQ(maint({"purge", "--below", "1000"}).exit_code, 0);
}

// A set whose messages cannot be told apart is refused by both message
// subcommands, without a byte changed, with a line that names MENDALL.
struct Refusal {
    const char* name;
    void (*damage)(const fs::path& dir);
    const char* says;
};

class CrvmaintRefusal : public Crvmaint, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CrvmaintRefusal, NothingIsChangedAndMendallIsNamed) {
    for (const char* sub : {"reclaim", "purge"}) {
        SCOPED_TRACE(sub);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        build({{1, 3, 2, 2}});
        GetParam().damage(dir.path());
        const auto before = snapshot(dir.path());
        std::vector<std::string> args = {sub};
        if (std::string(sub) == "purge") args.insert(args.end(), {"--below", "1000"});
        const RunResult r = maint(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("crvmaint: ")) << r.err;
        EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(nothing was changed: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("mendall -G:"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CrvmaintRefusal,
    ::testing::Values(
        Refusal{"FlaggedFile",
                [](const fs::path& d) {
                    poke((d / "MSGTEXT.DAT").string(), mendall_fixtures::DATA_UPDATE_FLAG_AT,
                         {0xFF});
                },
                "was changed and not closed"},
        Refusal{"BrokenChain",
                [](const fs::path& d) {
                    poke_u16((d / "MSGTEXT.DAT").string(), 3 * TEXT_LENGTH + NEXT_TEXT_AT, 900);
                },
                "leads to record 900"},
        Refusal{"ReleasedPieceInAChain",
                [](const fs::path& d) {
                    test_support::ScopedCwd cwd(d);
                    mendall_fixtures::release_record(1, 6);
                },
                "leads to released record 6"},
        Refusal{"Circle",
                [](const fs::path& d) {
                    poke_u16((d / "MSGTEXT.DAT").string(), 4 * TEXT_LENGTH + NEXT_TEXT_AT, 2);
                },
                "runs in a circle back to piece 2"},
        Refusal{"PieceReachedTwice",
                [](const fs::path& d) {
                    poke_u16((d / "MSGTEXT.DAT").string(), 4 * TEXT_LENGTH + NEXT_TEXT_AT, 5);
                },
                "piece 5 is reached from"},
        // A header renumbered behind key 0's back has no key for its number.
        Refusal{"KeyZeroDisagrees",
                [](const fs::path& d) {
                    poke((d / "MSGHEAD.DAT").string(), 3 * MESSAGE_LENGTH + MSG_NUMBER_AT,
                         {7, 0, 0, 0});
                },
                "MSGKEY.DAT: key 0 holds no key for record 3 of MSGHEAD.DAT"},
        Refusal{"HeaderDeletedUnderItsKey",
                [](const fs::path& d) {
                    poke((d / "MSGHEAD.DAT").string(), 3 * MESSAGE_LENGTH, {0xFF});
                },
                "MSGKEY.DAT: key 0 counts 4 keys for 3 live records"},
        Refusal{"FreeChainThroughALivePiece",
                [](const fs::path& d) {
                    poke_u16((d / "MSGTEXT.DAT").string(), mendall_fixtures::DATA_FREE_HEAD_AT, 3);
                },
                "free chain"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Area 1 holds GONE.TXT, GROWN.TXT and SAME.TXT, area 2 OTHER.TXT (whose file
// is not in area 1's directory); then GONE.TXT is deleted, GROWN.TXT grows and
// NEW.TXT appears.
class CrvmaintFiles : public Crvmaint {
   protected:
    void SetUp() override {
        build({{1}, 1, 0, 1});
        fs::create_directories(dir.path() / "AREA1");
        fs::create_directories(dir.path() / "AREA2");
        test_support::write_text(dir.file("AREA1/GONE.TXT"), "gone\n");
        test_support::write_text(dir.file("AREA1/grown.txt"), "small\n");
        test_support::write_text(dir.file("AREA1/SAME.TXT"), "same size\n");
        test_support::write_text(dir.file("AREA2/OTHER.TXT"), "other\n");
        for (const char* area : {"1", "2"}) {
            const RunResult r =
                run_program(CRV_SHELVER_BIN,
                            {std::string("-D:") + area, "-N", std::string("AREA") + area + "/*.*"},
                            dir.path(), "");
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        }
        fs::remove(dir.path() / "AREA1/GONE.TXT");
        test_support::write_text(dir.file("AREA1/grown.txt"), "much larger now\n");
        test_support::write_text(dir.file("AREA1/NEW.TXT"), "new\n");
    }
    // Each entry as "NAME area size available", in name order.
    std::vector<std::string> entries() {
        const RunResult r = run_program(CRV_CRVDUMP_BIN, {"files"}, dir.path(), "");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::map<std::string, std::string> by_name;
        for (const test_support::Json& f : test_support::parse_json_lines(r.out)) {
            bool available = false;
            for (const auto& flag : f["flag_names"].items)
                available = available || flag.text == "FILE_AVAILABLE";
            by_name[f["file_name"].text] =
                f["file_name"].text + " " + std::to_string(f["area"].integer) + " " +
                std::to_string(f["size"].integer) + (available ? " available" : " unavailable");
        }
        std::vector<std::string> list;
        for (const auto& [name, line] : by_name) list.push_back(line);
        return list;
    }
};

TEST_F(CrvmaintFiles, GoneFilesAreMarkedAndSizesFollowTheDirectory) {
    const RunResult r = maint({"files", "--area", "1", "--dir", "AREA1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "GONE.TXT: gone: marked unavailable\n"
              "GROWN.TXT: size 6 -> 16\n"
              "Area 1: 3 entries held against " +
                  (dir.path() / "AREA1").string() +
                  ": 1 marked unavailable, 0 removed, 1 size updated.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"GONE.TXT 1 5 unavailable", "GROWN.TXT 1 16 available",
                                        "OTHER.TXT 2 6 available", "SAME.TXT 1 10 available"}));
    const RunResult checked = check();
    EXPECT_EQ(checked.exit_code, 0) << checked.out;

    // A second run finds the area in step.
    const RunResult again = maint({"files", "--area=1", "--dir=AREA1"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("Area 1: 3 entries held against ")) << again.out;
}

// A name of the directory that is not a regular file is not a gone file, and a
// symbolic link is not followed to a size: the entry is left as it is, with a line
// that says why, with --remove too.
TEST_F(CrvmaintFiles, NamesThatAreNotRegularFilesLeaveTheirEntries) {
    SKIP_ON_WINDOWS("FIFOs and symbolic links are made through POSIX calls");
    const struct {
        const char* what;
        void (*make)(const fs::path& at);
    } cases[] = {
        {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_TRUE(test_support::make_fifo(at)); }},
        {"a symbolic link", [](const fs::path& at) { fs::create_symlink("grown.txt", at); }},
        {"a symbolic link", [](const fs::path& at) { fs::create_symlink("NOWHERE", at); }},
    };
    const fs::path gone = dir.path() / "AREA1/GONE.TXT";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(gone);
        c.make(gone);
        for (const bool remove : {false, true}) {
            std::vector<std::string> args = {"files", "--area", "1", "--dir", "AREA1"};
            if (remove) args.push_back("--remove");
            const RunResult r = maint(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "crvmaint: " + gone.string() + ": is " + c.what +
                                 ", not a regular file: its entry is left as it is\n");
            EXPECT_EQ(r.out.find("GONE.TXT"), std::string::npos) << r.out;
            EXPECT_EQ(entries().front(), "GONE.TXT 1 5 available");
        }
    }
}

TEST_F(CrvmaintFiles, RemoveTakesOutTheEntriesOfGoneFiles) {
    const RunResult r = maint({"files", "--area", "1", "--dir", "AREA1", "--remove"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("GONE.TXT: gone: entry removed\nGROWN.TXT: size 6 -> 16\n"))
        << r.out;
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"GROWN.TXT 1 16 available", "OTHER.TXT 2 6 available",
                                        "SAME.TXT 1 10 available"}));
    const RunResult checked = check();
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
    // SHELVER can list the file again under its name.
    test_support::write_text(dir.file("AREA1/GONE.TXT"), "back\n");
    const RunResult shelved =
        run_program(CRV_SHELVER_BIN, {"-D:1", "-N", "AREA1/*.*"}, dir.path(), "");
    EXPECT_EQ(shelved.exit_code, 0) << shelved.err;
    EXPECT_NE(shelved.out.find("Total files: 5"), std::string::npos) << shelved.out;
}

TEST_F(CrvmaintFiles, ADirectoryThatCannotBeReadIsRefused) {
    const auto before = snapshot(dir.path());
    const RunResult r = maint({"files", "--area", "1", "--dir", "NO-SUCH-DIR"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "crvmaint: " + (dir.path() / "NO-SUCH-DIR").string() +
                         ": No such file or directory (give the file area's directory with "
                         "--dir)\n");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The board stores names in code page 437, the directory holds them in UTF-8:
// CAF\x90.TXT in the record is CafÉ.txt on the disk, and the same file.
TEST_F(Crvmaint, NamesInTheBoardsCodePageMatchTheirFiles) {
    SKIP_ON_WINDOWS("the test makes its names through the ANSI code page there, not as UTF-8");
    build({{1}, 1, 0, 1});
    ASSERT_NO_FATAL_FAILURE(add_entries({"CAF\x90.TXT"}, 3));
    fs::create_directories(dir.path() / "AREA4");
    test_support::write_text(dir.file("AREA4/Caf\xC3\x89.txt"), "7 bytes");
    const RunResult r = maint({"files", "--area", "4", "--dir", "AREA4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("CAF\xC3\x89.TXT: size 3 -> 7\n")) << r.out;
}

// What crvmaint prints of a name is safe on a terminal: an entry whose stored name
// holds a control byte, and a --dir with an escape sequence and a line break, are
// shown escaped; a UTF-8 name of the directory is shown as it is, not read as
// code page 437 once more.
TEST_F(Crvmaint, NamesReachTheScreenEscaped) {
    SKIP_ON_WINDOWS("file names cannot hold control characters there");
    build({{1}, 1, 0, 1});
    ASSERT_NO_FATAL_FAILURE(add_entries({"BELL\x07.TXT", "CAF\x90.TXT"}));
    const std::string area = "AREA\x1b[2J\n4";
    fs::create_directories(dir.path() / area / "Caf\xC3\x89.txt");
    const RunResult r = maint({"files", "--area", "4", "--dir", area});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string shown_area = (dir.path() / "AREA\\x1B[2J\\x0A4").string();
    EXPECT_EQ(r.out, "BELL\\x07.TXT: gone: marked unavailable\n"
                     "Area 4: 2 entries held against " +
                         shown_area + ": 1 marked unavailable, 0 removed, 0 sizes updated.\n");
    EXPECT_EQ(r.err, "crvmaint: " + shown_area +
                         "/Caf\xC3\x89.txt: is a directory, not a regular file: its entry is left "
                         "as it is\n");
}

// Two entries of one name, of which the name index (which has no duplicates)
// holds one: removing either would leave an entry the index cannot hold, so
// --remove is refused before any change; marking them is done as usual.
TEST_F(Crvmaint, EntriesSharingAnIndexedNameAreNotRemoved) {
    build({{1}, 1, 0, 1});
    {
        test_support::ScopedCwd cwd(dir.path());
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
        uint8_t bytes[FILE_AREA_RECORD_LENGTH];
        entry_bytes("TWICE.TXT", 0, bytes);
        ASSERT_EQ(isam_add(FILE_AREA_DATA, bytes), 0);
        // The second copy behind the record layer's back, keyed only where
        // duplicates are allowed.
        const uint16_t second = dat_new_record(FILE_AREA_DATA);
        ASSERT_NE(second, 0);
        ASSERT_EQ(dat_write(FILE_AREA_DATA, second, bytes), 0);
        uint8_t key[KEY_BUFFER_SIZE] = {};
        ASSERT_NE(isam_build_key(FILE_AREA_KEY, bytes, key, 0), 0);
        ASSERT_EQ(idx_add_key(FILE_AREA_KEY, key, second, 0), 0);
        ASSERT_EQ(isam_close_set(), 0);
    }
    fs::create_directories(dir.path() / "AREA4");
    const auto before = snapshot(dir.path());
    RunResult r = maint({"files", "--area", "4", "--dir", "AREA4", "--remove"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("shares its name with another entry"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);

    r = maint({"files", "--area", "4", "--dir", "AREA4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("TWICE.TXT: gone: marked unavailable\n"
                          "TWICE.TXT: gone: marked unavailable\n"))
        << r.out;
}

// A dry run prints what the run would do and leaves every byte of the board as
// it was.
TEST_F(CrvmaintFiles, DryRunsChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"reclaim", "--dry-run"},
         "Would release 0 text pieces (0 bytes) of MSGTEXT.DAT; nothing was changed.\n"},
        {{"purge", "--dry-run", "--below", "200"},
         "Would purge 1 message, releasing 1 text piece (256 bytes); nothing was changed.\n"},
        {{"purge", "--keep-newest", "1", "--dry-run"},
         "Would purge 0 messages, releasing 0 text pieces (0 bytes); nothing was changed.\n"},
        {{"files", "--area", "1", "--dir", "AREA1", "--remove", "--dry-run"},
         "GONE.TXT: gone: entry would be removed\nGROWN.TXT: size 6 would become 16\nArea 1: 3 "
         "entries held against " +
             (dir.path() / "AREA1").string() +
             ": 0 marked unavailable, 1 removed, 1 size updated; nothing was changed.\n"},
        {{"files", "--dry-run", "--area", "1", "--dir", "AREA1"},
         "GONE.TXT: gone: would be marked unavailable\nGROWN.TXT: size 6 would become "
         "16\nArea 1: 3 entries held against " +
             (dir.path() / "AREA1").string() +
             ": 1 marked unavailable, 0 removed, 1 size updated; nothing was changed.\n"},
    };
    const auto before = snapshot(dir.path());
    for (const Case& c : cases) {
        const RunResult r = maint(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(snapshot(dir.path()), before) << c.args[0];
    }
}

// With pieces to take, the dry run counts them and the run then takes exactly those.
TEST_F(Crvmaint, DryRunCountsWhatTheRunThenDoes) {
    build({{2, 1, 3}});
    poke_u16(path("MSGHEAD.DAT"), 4 * MESSAGE_LENGTH + FIRST_TEXT_AT, 0);  // 103: 3 pieces
    ASSERT_EQ(run_program(CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, dir.path(), "").exit_code, 0);
    const auto before = snapshot(dir.path());
    RunResult r = maint({"reclaim", "--dry-run"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "Would release 3 text pieces (768 bytes) of MSGTEXT.DAT; nothing was changed.\n");
    EXPECT_EQ(snapshot(dir.path()), before);
    r = maint({"reclaim"});
    EXPECT_EQ(r.out, "Released 3 text pieces (768 bytes) of MSGTEXT.DAT.\n");
}

// An interrupt in the middle stops the run between two whole steps: the set is
// closed cleanly, what was done is printed, and a second run does the rest.
TEST_F(Crvmaint, InterruptedRunClosesTheSetAndASecondRunFinishes) {
    struct Case {
        std::vector<std::string> args;
        const char* done;  // the first line of what the first run did
        const char* left;  // its line on what is left
        int total;         // pieces released, or messages purged, by the two runs
    };
    const Case cases[] = {
        {{"reclaim"},
         "Released ",
         "of the pieces no message reaches are left (run crvmaint reclaim again)",
         9},
        {{"purge", "--below", "1000"},
         "Purged ",
         "to purge are left (run crvmaint purge again)",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        build({{1, 3, 2, 3}});
        if (c.args[0] == "reclaim") {
            // All nine pieces orphaned: MENDALL deletes every header, whose first piece is 0.
            test_support::ScopedCwd cwd(dir.path());
            for (uint32_t header = 2; header <= 5; ++header)
                poke_u16(path("MSGHEAD.DAT"), header * MESSAGE_LENGTH + FIRST_TEXT_AT, 0);
            ASSERT_EQ(run_program(CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, dir.path(), "").exit_code, 0);
        }
        // SIGINT just before the third write: the flagged header, one change, then the signal.
        const RunResult first =
            run_program(CRV_CRVMAINT_BIN, c.args, dir.path(), "", {"CRV_BLK_INTERRUPT_AT_WRITE=3"});
        EXPECT_EQ(first.exit_code, 130) << first.out << first.err;
        EXPECT_TRUE(first.out.starts_with(c.done)) << first.out;
        EXPECT_TRUE(first.err.starts_with("crvmaint: interrupted: ")) << first.err;
        EXPECT_NE(first.err.find(c.left), std::string::npos) << first.err;
        // Closed cleanly: the set opens, and nothing but unreached pieces is found.
        EXPECT_EQ(
            mendall_fixtures::peek(path("MSGTEXT.DAT"), mendall_fixtures::DATA_UPDATE_FLAG_AT), 0);
        EXPECT_EQ(
            mendall_fixtures::peek(path("MSGHEAD.DAT"), mendall_fixtures::DATA_UPDATE_FLAG_AT), 0);
        const RunResult second = maint(c.args);
        EXPECT_EQ(second.exit_code, 0) << second.err;
        const std::string format = std::string(c.done) + "%d";
        int by_first = 0, by_second = 0;
        ASSERT_EQ(std::sscanf(first.out.c_str(), format.c_str(), &by_first), 1) << first.out;
        ASSERT_EQ(std::sscanf(second.out.c_str(), format.c_str(), &by_second), 1) << second.out;
        EXPECT_GT(by_first, 0);
        EXPECT_GT(by_second, 0);
        EXPECT_EQ(by_first + by_second, c.total) << first.out << second.out;
        const RunResult checked = check();
        EXPECT_EQ(checked.exit_code, 0) << checked.out;
        EXPECT_EQ(messages().size(), 0u);
    }
}

}  // namespace

// A report the output cannot take (a full disk) is said on standard error and
// fails, whatever the run found; a run that changes the set says so too.
TEST_F(Crvmaint, AReportTheOutputCannotTakeFails) {
    SKIP_ON_WINDOWS("there is no /dev/full to write to");
    build({{1, 3, 2, 4}});
    const std::string again =
        "(the report is incomplete; free space where it goes, then run this again";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string advice_end;
    } cases[] = {
        {CRV_CRVSTAT_BIN, {}, ")"},
        {CRV_CRVCHECK_BIN, {}, ")"},
        {CRV_CRVSTAT_BIN, {"--help"}, ")"},
        {CRV_CRVGEN_BIN, {"--help"}, ")"},
        {CRV_CRVMAINT_BIN, {"reclaim", "--dry-run"}, " with --dry-run to see what is left to do)"},
        {CRV_CRVMAINT_BIN,
         {"purge", "--below", "102"},
         " with --dry-run to see what is left to do)"},
    };
    for (const auto& c : cases) {
        const std::string name = fs::path(c.program).filename().string();
        SCOPED_TRACE(name + (c.args.empty() ? "" : " " + c.args[0]));
        std::vector<std::string> args = {"-c", "\"$0\" \"$@\" > /dev/full", c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program("/bin/sh", args, dir.path(), "");
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err,
                  name + ": standard output: No space left on device " + again + c.advice_end + "\n");
    }
    // The purge was done, and the same runs to a working output end as before.
    const RunResult left = maint({"purge", "--below", "102", "--dry-run"});
    EXPECT_TRUE(left.out.starts_with("Would purge 0 messages")) << left.out;
    const RunResult stat = run_program(CRV_CRVSTAT_BIN, {}, dir.path(), "");
    EXPECT_EQ(stat.exit_code, 0) << stat.err;
    EXPECT_EQ(stat.err, "");
}
