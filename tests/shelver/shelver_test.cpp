// SHELVER run as a program: a fresh board file set per test, a directory of
// files made by the test, stdin fed and the date fixed; checks the exact
// console output and the file-area records read raw from UDHEAD.DAT.
#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "record_manager/record_manager.h"
#include "tests/support/running_program.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"
#if CRV_HAVE_LIBARCHIVE
#include "tests/support/archive_fixtures.h"
#endif

namespace fs = std::filesystem;

namespace {

const std::string BANNER =
    "SHELVER - Corvane Local file utility - 4.20\n"
    "Describes new files of a directory and adds them to a file area\n\n";
const std::string RULER = std::string(19, ' ') + "[" + std::string(40, '-') + "]\n";
const std::string TODAY = "CRV_TEST_TODAY=1990-01-01";
constexpr uint16_t TODAY_BOARD_DATE = 37473;  // 90 * 416 + 1 * 32 + 1

constexpr std::size_t RECORD_LENGTH = 107;
constexpr std::size_t FIRST_RECORD = 2;  // (107 + 127) / 107 header records

std::string prompt(const std::string& name) {
    return name + std::string(20 - name.size(), ' ');
}

std::string total(int n) {
    return "\nTotal files: " + std::to_string(n) + "\n";
}

// The 107 bytes SHELVER writes for a new file, laid out at the record's offsets.
std::vector<uint8_t> expected_record(const std::string& name, uint16_t flags, int32_t size,
                                     const std::string& description, uint8_t area = 0,
                                     uint8_t entry_class = 0) {
    std::vector<uint8_t> r(RECORD_LENGTH, 0);
    r[0x01] = flags & 0xFF;
    r[0x02] = flags >> 8;
    for (std::size_t i = 0; i < name.size(); ++i) r[0x03 + i] = name[i];
    r[0x12] = TODAY_BOARD_DATE & 0xFF;
    r[0x13] = TODAY_BOARD_DATE >> 8;
    r[0x14] = area;
    r[0x15] = entry_class;
    uint32_t usize = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) r[0x18 + i] = (usize >> (8 * i)) & 0xFF;
    for (std::size_t i = 0; i < name.size(); ++i) r[0x1C + i] = name[i];
    const std::string uploader = "Sysop";
    for (std::size_t i = 0; i < uploader.size(); ++i) r[0x29 + i] = uploader[i];
    for (std::size_t i = 0; i < description.size(); ++i) r[0x42 + i] = description[i];
    return r;
}

constexpr uint16_t TEXT = 0x4000;    // available
constexpr uint16_t BINARY = 0xC000;  // available, binary

class Board {
   public:
    // A file set made from the shipped CRV.P, or from the one given.
    explicit Board(const std::string& parameters = "") {
        if (parameters.empty())
            fs::copy_file(fs::path(CRV_SOURCE_DIR) / "CRV.P", dir.path() / "CRV.P");
        else
            test_support::write_text(dir.file("CRV.P"), parameters);
        test_support::ScopedCwd cwd(dir.path());
        EXPECT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
        EXPECT_EQ(isam_close_set(), 0);
        fs::create_directory(dir.path() / "FILES");
    }

    void add_file(const std::string& name, std::size_t size = 1) {
        test_support::write_text((dir.path() / "FILES" / name).string(), std::string(size, 'x'));
    }

    void add_file_holding(const std::string& name, const std::string& bytes) {
        test_support::write_text((dir.path() / "FILES" / name).string(), bytes);
    }

    // Every name under the board's directory, to show that nothing was written.
    std::set<std::string> tree() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            names.insert(entry.path().string());
        return names;
    }

    test_support::RunResult run(std::vector<std::string> args, const std::string& input = "",
                                const std::string& locale = "LC_ALL=C") {
        return test_support::run_program(CRV_SHELVER_BIN, args, dir.path(), input, {TODAY, locale});
    }

    std::vector<uint8_t> udhead() const { return test_support::read_file(dir.file("UDHEAD.DAT")); }

    // Every record of UDHEAD.DAT after the header area, in record-number order.
    std::vector<std::vector<uint8_t>> records() const {
        std::vector<uint8_t> bytes = udhead();
        std::vector<std::vector<uint8_t>> result;
        for (std::size_t at = FIRST_RECORD * RECORD_LENGTH; at + RECORD_LENGTH <= bytes.size();
             at += RECORD_LENGTH)
            result.emplace_back(bytes.begin() + at, bytes.begin() + at + RECORD_LENGTH);
        return result;
    }

    test_support::TempDir dir;
};

using Records = std::vector<std::vector<uint8_t>>;

TEST(Shelver, AddsNewFilesWithTheirDescriptions) {
    Board board;
    board.add_file("read.me", 10);
    board.add_file("PROG.EXE", 1234);
    board.add_file("NOEXT", 0);
    board.add_file("ABCDEFGH.TXT", 7);
    board.add_file("prog.c", 3);
    const std::string long_line(45, 'L');
    auto result = board.run({"FILES\\*.*"},
                            "twelve characters\nno extension\n" + long_line + "\nexe\ntext\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              "shelver: PROG.C: the description is cut to its first 40 characters (the field "
              "holds no more)\n");
    EXPECT_EQ(result.out, BANNER + RULER + prompt("ABCDEFGH.TXT") + prompt("NOEXT") +
                              prompt("PROG.C") + prompt("PROG.EXE") + prompt("READ.ME") + total(5));
    EXPECT_EQ(board.records(),
              (Records{expected_record("ABCDEFGH.TXT", TEXT, 7, "twelve characters"),
                       expected_record("NOEXT", BINARY, 0, "no extension"),
                       expected_record("PROG.C", TEXT, 3, std::string(40, 'L')),
                       expected_record("PROG.EXE", BINARY, 1234, "exe"),
                       expected_record("READ.ME", TEXT, 10, "text")}));
    std::vector<uint8_t> header = board.udhead();
    EXPECT_EQ(header[6], 5);   // active records
    EXPECT_EQ(header[10], 0);  // closed cleanly
}

TEST(Shelver, SecondRunPassesListedFilesOverSilently) {
    Board board;
    board.add_file("A.TXT");
    board.add_file("B.TXT");
    ASSERT_EQ(board.run({"-N", "FILES\\"}).out, BANNER + "A.TXT\nB.TXT\n" + total(2));
    Records first = board.records();
    board.add_file("C.TXT");

    auto again = board.run({"FILES\\"}, "new one\n");
    EXPECT_EQ(again.out, BANNER + RULER + prompt("C.TXT") + total(3));
    auto third = board.run({"FILES\\"}, "");
    EXPECT_EQ(third.out, BANNER + RULER + total(3));  // the ruler before A.TXT, nothing shown
    Records now = board.records();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(Records(now.begin(), now.begin() + 2), first);
    EXPECT_EQ(now[2], expected_record("C.TXT", TEXT, 1, "new one"));
}

TEST(Shelver, NonInteractiveListsNamesAndLeavesDescriptionsEmpty) {
    Board board;
    board.add_file("b.bat", 2);
    board.add_file("A.ZIP", 5);
    auto result = board.run({"FILES\\", "-n"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, BANNER + "A.ZIP\nB.BAT\n" + total(2));
    EXPECT_EQ(board.records(), (Records{expected_record("A.ZIP", BINARY, 5, ""),
                                        expected_record("B.BAT", TEXT, 2, "")}));
}

// Without prompts the files are measured ahead of the listing on helper threads:
// a run over more files than they run ahead gives every file its own size and
// the same listing, records and indexes, byte for byte, as a run on one thread.
TEST(Shelver, FilesMeasuredAheadGetTheSizesOfAOneThreadRun) {
    Board reference;
    std::string listing;
    Records expected;
    for (int i = 0; i < 700; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "N%05d.%s", i, i % 3 == 0 ? "TXT" : "BIN");
        reference.add_file(name, std::size_t(i % 37) * 11);
        listing += std::string(name) + "\n";
        expected.push_back(
            expected_record(name, i % 3 == 0 ? TEXT : BINARY, (i % 37) * 11, ""));
    }
    const std::vector<std::string> set_files = {"UDHEAD.DAT", "UDKEY1.DAT", "UDKEY2.DAT"};
    std::vector<std::vector<uint8_t>> one_thread;
    for (const char* threads : {"CRV_THREADS=1", "CRV_THREADS=4", "CRV_THREADS=2"}) {
        SCOPED_TRACE(threads);
        Board board;
        fs::remove_all(board.dir.path() / "FILES");
        fs::copy(reference.dir.path() / "FILES", board.dir.path() / "FILES");
        const auto result = test_support::run_program(CRV_SHELVER_BIN, {"-N", "FILES\\"},
                                                      board.dir.path(), "", {TODAY, threads});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, BANNER + listing + total(700));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(board.records(), expected);
        std::vector<std::vector<uint8_t>> files;
        for (const std::string& name : set_files)
            files.push_back(test_support::read_file(board.dir.file(name)));
        if (one_thread.empty())
            one_thread = files;
        else
            EXPECT_EQ(files, one_thread) << "the set's files differ from the one-thread run's";
    }
}

// The board's own directory holds the file area's files, which the run grows as
// it adds each file: each is given the size it has at its turn, as on one thread,
// however the directory is named.
TEST(Shelver, TheBoardsOwnFilesGetTheirSizeAtTheirTurnOnAnyNumberOfThreads) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-N"}, {"-N", ".\\"}, {"-N", "*.DAT"}}) {
        SCOPED_TRACE(args.back());
        std::vector<uint8_t> one_thread;
        for (const char* threads : {"CRV_THREADS=1", "CRV_THREADS=4"}) {
            SCOPED_TRACE(threads);
            Board board;
            // Files that come before UDHEAD.DAT, each adding a record to it.
            for (int i = 0; i < 40; ++i) {
                char name[13];
                std::snprintf(name, sizeof name, "A%04d.DAT", i);
                test_support::write_text(board.dir.file(name), std::string(std::size_t(i), 'x'));
            }
            const auto result = test_support::run_program(CRV_SHELVER_BIN, args, board.dir.path(),
                                                          "", {TODAY, threads});
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // The 40 files and the set's own (UDHEAD.DAT among them) are added.
            EXPECT_GT(board.records().size(), 41u);
            if (one_thread.empty())
                one_thread = board.udhead();
            else
                EXPECT_EQ(board.udhead(), one_thread) << "a size differs from the one-thread run's";
        }
    }
}

#if !defined(_WIN32)
// A file of the set reached from another directory (here a link to UDHEAD.DAT,
// listed after files that each add a record to it) is measured at its turn too,
// whoever opened it first: its size is the one a run on one thread stores.
TEST(Shelver, ASetFileReachedThroughALinkGetsItsSizeAtItsTurn) {
    std::vector<uint8_t> one_thread;
    for (const char* threads : {"CRV_THREADS=1", "CRV_THREADS=4"}) {
        SCOPED_TRACE(threads);
        Board board;
        for (int i = 0; i < 300; ++i) {
            char name[13];
            std::snprintf(name, sizeof name, "A%04d.BIN", i);
            board.add_file(name, std::size_t(i));
        }
        fs::create_symlink(board.dir.path() / "UDHEAD.DAT", board.dir.path() / "FILES" / "ZZ.DAT");
        const auto result = test_support::run_program(CRV_SHELVER_BIN, {"-N", "FILES\\"},
                                                      board.dir.path(), "", {TODAY, threads});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const Records records = board.records();
        ASSERT_EQ(records.size(), 301u);
        // Its size: the data file as it was with the 300 records before it added.
        EXPECT_EQ(records[300],
                  expected_record("ZZ.DAT", BINARY, int32_t((FIRST_RECORD + 300) * RECORD_LENGTH),
                                  ""));
        if (one_thread.empty())
            one_thread = board.udhead();
        else
            EXPECT_EQ(board.udhead(), one_thread) << "a size differs from the one-thread run's";
    }
}

// Standard output to a file or a pipe goes out in blocks; when standard error
// shares it, each line there still comes after what the listing printed before
// it and before what follows.
TEST(Shelver, LinesOnStandardErrorKeepTheirPlaceInASharedStream) {
    struct Case {
        std::vector<std::string> args;
        std::string err_after;  // what of standard output comes before standard error's lines
        bool parameter_file = true;
        std::string odd_file = "";  // a file with a name that cannot be a DOS name
    };
    const Case cases[] = {
        // The description of B.TXT is cut: said after its line, before C.TXT's.
        {{"-N", "--list", "FILES.BBS", "FILES\\"},
         BANNER + "A.TXT\n" + prompt("B.TXT") + std::string(40, 'd') + "\n"},
        // An option taken in part: after the banner, before the listing.
        {{"-N", "-D:7x", "FILES\\"}, BANNER},
        // A path that examines no directory, after the listing of the one before it.
        {{"-N", "FILES\\", "NOSUCH\\"}, BANNER + "A.TXT\nB.TXT\nC.TXT\n"},
        // The passed-over name after the total.
        {{"-N", "FILES\\"}, BANNER + "A.TXT\nB.TXT\nC.TXT\n" + total(3), true, "long name.txt"},
        // The set does not open: the fatal stop after the banner.
        {{"-N", "FILES\\"}, BANNER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        Board board;
        for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) board.add_file(name);
        if (!c.odd_file.empty()) board.add_file(c.odd_file);
        test_support::write_text(board.dir.file("FILES.BBS"),
                                 "B.TXT " + std::string(45, 'd') + "\n");
        if (!c.parameter_file) fs::remove(board.dir.path() / "CRV.P");
        // The same run twice: the streams apart, then both on one pipe.
        Board shared_board;
        fs::remove_all(shared_board.dir.path());
        fs::copy(board.dir.path(), shared_board.dir.path(), fs::copy_options::recursive);
        const test_support::RunResult apart = board.run(c.args);
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", CRV_SHELVER_BIN};
        shell.insert(shell.end(), c.args.begin(), c.args.end());
        const test_support::RunResult shared = test_support::run_program(
            "/bin/sh", shell, shared_board.dir.path(), "", {TODAY, "LC_ALL=C"});
        ASSERT_FALSE(apart.err.empty());
        ASSERT_EQ(apart.out.compare(0, c.err_after.size(), c.err_after), 0) << apart.out;
        EXPECT_EQ(shared.out, c.err_after + apart.err + apart.out.substr(c.err_after.size()));
        EXPECT_EQ(shared.exit_code, apart.exit_code);
    }
}
#endif

std::string numbered(int i) {
    return "F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".DAT";
}

TEST(Shelver, RulerAfterEveryTenFilesShown) {
    Board board;
    for (int i = 1; i <= 25; ++i) board.add_file(numbered(i));
    std::string input, expected = BANNER;
    for (int i = 1; i <= 25; ++i) {
        input += "d\n";
        if (i == 1 || i == 11 || i == 21) expected += RULER;
        expected += prompt(numbered(i));
    }
    EXPECT_EQ(board.run({"FILES\\"}, input).out, expected + total(25));
}

TEST(Shelver, ListedFilesDoNotCountForTheRuler) {
    Board board;
    for (int i = 1; i <= 25; ++i) board.add_file(numbered(i));
    ASSERT_EQ(board.run({"-N", "FILES\\F05.DAT"}).exit_code, 0);
    ASSERT_EQ(board.run({"-N", "FILES\\F12.DAT"}).exit_code, 0);
    // Shown: F01-F04 and F06-F11 (ten), so the ruler comes before F12, which is
    // passed over; the next ten shown are F13-F22, then a ruler before F23.
    std::string input, expected = BANNER;
    for (int i = 1; i <= 25; ++i) {
        if (i == 1 || i == 12 || i == 23) expected += RULER;
        if (i == 5 || i == 12) continue;
        input += "d\n";
        expected += prompt(numbered(i));
    }
    EXPECT_EQ(board.run({"FILES\\"}, input).out, expected + total(25));
    EXPECT_EQ(board.records().size(), 25u);
}

TEST(Shelver, TextOrBinaryByExtensionOrOption) {
    struct Case {
        std::vector<std::string> options;
        uint16_t c_flags, exe_flags;
    };
    const Case cases[] = {
        {{}, TEXT, BINARY},         {{"-B"}, BINARY, BINARY},       {{"-t"}, TEXT, TEXT},
        {{"-B", "-T"}, TEXT, TEXT}, {{"-t", "-b"}, BINARY, BINARY},
    };
    for (const Case& c : cases) {
        Board board;
        board.add_file("PROG.C");
        board.add_file("PROG.EXE");
        std::vector<std::string> args = c.options;
        args.push_back("-N");
        args.push_back("FILES\\");
        ASSERT_EQ(board.run(args).exit_code, 0);
        EXPECT_EQ(board.records(), (Records{expected_record("PROG.C", c.c_flags, 1, ""),
                                            expected_record("PROG.EXE", c.exe_flags, 1, "")}))
            << ::testing::PrintToString(c.options);
    }
}

TEST(Shelver, TextExtensionTable) {
    Board board;
    const std::vector<std::string> text = {"A.ASC", "A.TXT", "A.DOC", "A.DIR", "A.PAS",
                                           "A.ASM", "A.MAC", "A.BAT", "A.PRN", "A.LST",
                                           "A.HEX", "A.ME",  "A.C",   "A.H"};
    const std::vector<std::string> binary = {"A.COM", "A.TX", "A.CC", "A.HE", "A"};
    for (const auto& name : text) board.add_file(name);
    for (const auto& name : binary) board.add_file(name);
    ASSERT_EQ(board.run({"-N", "FILES\\"}).exit_code, 0);
    for (const auto& record : board.records()) {
        std::string name(reinterpret_cast<const char*>(&record[0x1C]));
        bool is_text = std::find(text.begin(), text.end(), name) != text.end();
        EXPECT_EQ(record[0x02], is_text ? 0x40 : 0xC0) << name;
    }
    EXPECT_EQ(board.records().size(), text.size() + binary.size());
}

// Options that are not taken, or only in part, are still handled as the rules say,
// and each is said on standard error.
TEST(Shelver, AreaAndClassOptions) {
    struct Case {
        const char* option;
        uint8_t area, entry_class;
        const char* warning;  // after "shelver: "
    };
    const Case cases[] = {
        {"-d:0", 0, 0, "ignoring argument -d:0 (the area must be 1 to 255; area 0 is used)"},
        {"-D:256", 0, 0, "ignoring argument -D:256 (the area must be 1 to 255; area 0 is used)"},
        {"-D:", 0, 0, "ignoring argument -D: (the area must be 1 to 255; area 0 is used)"},
        {"-D5", 0, 0, "ignoring argument -D5 (the area is given as -D:n)"},
        {"-D:255", 255, 0, ""},
        {"-D: +9", 9, 0, ""},
        {"-D:7x", 7, 0, "argument -D:7x taken as area 7"},
        {"-S:f", 0, 15, ""},
        {"-S:F", 0, 15, ""},
        {"-S:G", 0, 0, "ignoring argument -S:G (the class must be one hexadecimal digit, 0 to F)"},
        {"-S:!", 0, 0, "ignoring argument -S:! (the class must be one hexadecimal digit, 0 to F)"},
        {"-S5", 0, 0, "ignoring argument -S5 (the class is given as -S:x)"},
        {"-S:12", 0, 1, "argument -S:12 taken as class 1"},
        {"-x", 0, 0, "ignoring argument -x"},
        {"-", 0, 0, "ignoring argument -"},
        {"-\x1B[2J", 0, 0, "ignoring argument -\\x1B[2J"},  // a name the shell expanded
    };
    for (const Case& c : cases) {
        Board board;
        board.add_file("A.ZIP");
        auto result = board.run({c.option, "-N", "FILES\\"});
        EXPECT_EQ(result.out, BANNER + "A.ZIP\n" + total(1)) << c.option;
        EXPECT_EQ(result.err, *c.warning ? "shelver: " + std::string(c.warning) + "\n" : "")
            << c.option;
        EXPECT_EQ(board.records(),
                  Records{expected_record("A.ZIP", BINARY, 1, "", c.area, c.entry_class)})
            << c.option;
    }
}

// Regular files whose names cannot be DOS 8.3 names are passed over, counted and
// named (the first five) on standard error after the total.
TEST(Shelver, FilesWithoutDosNamesAreCountedAndNamed) {
    SKIP_ON_WINDOWS("names are UTF-16 there: the bytes these names hold cannot be one");
    struct Case {
        std::vector<std::string> others;
        const char* pattern;
        const char* report;
        const char* second_path = "FILES\\A.ZIP";  // (listed already by then)
    };
    const Case cases[] = {
        {{}, "FILES\\", ""},
        {{"long name.txt"},
         "FILES\\",
         "shelver: 1 file passed over because its name cannot be a DOS 8.3 name: long name.txt "
         "(rename it to add it)\n"},
        {{"readme.markdown", "a.b.c", "LONGFILENAME.ZIP", ".hidden"},
         "FILES\\",
         "shelver: 3 files passed over because their names cannot be DOS 8.3 names: a.b.c, "
         "LONGFILENAME.ZIP, readme.markdown (rename them to add them)\n"},
        {{"readme.markdown", "LONGFILENAME.ZIP"},
         "FILES\\*.ZIP",
         "shelver: 1 file passed over because its name cannot be a DOS 8.3 name: "
         "LONGFILENAME.ZIP (rename it to add it)\n"},
        {{"f 1.txt", "f 2.txt", "f 3.txt", "f 4.txt", "f 5.txt", "f 6.txt", "f 7.txt"},
         "FILES",
         "shelver: 7 files passed over because their names cannot be DOS 8.3 names: f 1.txt, "
         "f 2.txt, f 3.txt, f 4.txt, f 5.txt, ... (rename them to add them)\n"},
#if !defined(_WIN32)  // names Windows cannot hold, or that the test cannot make there
        // Bytes above 127 are no DOS name; control characters are shown escaped.
        {{"\xC3\x9C" "ber.zip", "esc\x1B[31m.txt", "new\nline", "c1\xC2\x9B.txt", "bad\xFF.zip"},
         "FILES\\",
         "shelver: 5 files passed over because their names cannot be DOS 8.3 names: "
         "bad\\xFF.zip, c1\\xC2\\x9B.txt, esc\\x1B[31m.txt, new\\x0Aline, \xC3\x9C" "ber.zip "
         "(rename them to add them)\n"},
        // One such file named by itself (as a shell expands a pattern) is counted too.
        {{"\xC3\x9C" "ber.zip"},
         "FILES/\xC3\x9C" "ber.zip",
         "shelver: 1 file passed over because its name cannot be a DOS 8.3 name: \xC3\x9C"
         "ber.zip (rename it to add it)\n",
         "FILES/a.zip"},
#endif
    };
    for (const Case& c : cases) {
        Board board;
        board.add_file("A.ZIP");
        for (const std::string& name : c.others) board.add_file(name);
        fs::create_directory(board.dir.path() / "FILES" / "LONG DIRECTORY");
        const auto result = board.run({"-N", c.pattern, c.second_path});
        EXPECT_EQ(result.out, BANNER + "A.ZIP\n" + total(1)) << c.pattern;
        EXPECT_EQ(result.err, c.report) << c.pattern;
        EXPECT_EQ(result.exit_code, 0);
    }
}

// A description typed on a UTF-8 terminal is stored in the board's code page 437,
// its 40 characters counted as characters, and comes back from the export as it
// was typed (less what the code page lacks); elsewhere the bytes are kept as typed.
TEST(Shelver, DescriptionsTypedInUtf8AreStoredInCodePage437) {
    // é in UTF-8, and its two bytes read as code page 437 characters (U+251C, U+2310).
    const std::string e_acute = "\xC3\xA9", misread = "\xE2\x94\x9C\xE2\x8C\x90";
    const auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    struct Case {
        const char* locale;
        std::string typed;
        std::string stored;
        std::string exported;  // the description as crvdump gives it, in UTF-8
    };
    const Case cases[] = {
        {"LC_ALL=C.UTF-8",
         "Caf" + e_acute +
             " \xE2\x82\xAC"
             "5",
         "Caf\x82 ?5", "Caf" + e_acute + " ?5"},
        {"LC_ALL=C.UTF-8", times(e_acute, 45), times("\x82", 40), times(e_acute, 40)},
        {"LC_ALL=C", "Caf" + e_acute, "Caf" + e_acute, "Caf" + misread},
        {"LC_ALL=C", times(e_acute, 45), times(e_acute, 20), times(misread, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.typed);
        // Windows has no locale for this: a console says its code page, and a pipe,
        // as here, is taken as UTF-8 whatever LC_ALL holds.
        if (test_support::ON_WINDOWS && std::string(c.locale) == "LC_ALL=C") continue;
        Board board;
        board.add_file("A.TXT");
        const auto result = board.run({"FILES\\"}, c.typed + "\n", c.locale);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(board.records(), Records{expected_record("A.TXT", TEXT, 1, c.stored)});
        const auto dump =
            test_support::run_program(CRV_CRVDUMP_BIN, {"files"}, board.dir.path(), "");
        ASSERT_EQ(dump.exit_code, 0) << dump.err;
        EXPECT_NE(dump.out.find("\"description\":\"" + c.exported + "\""), std::string::npos)
            << dump.out;
    }
}

// A description typed with CR LF is stored without the CR; one cut at 40
// characters or with characters stored as '?' gets a line that says so.
TEST(Shelver, DescriptionsLoseTheirCarriageReturnAndSayWhatWasLost) {
    const std::string cut =
        "shelver: A.TXT: the description is cut to its first 40 characters (the field holds no "
        "more)\n";
    struct Case {
        const char* locale;
        std::string typed;
        std::string stored;
        std::string err;
    };
    const Case cases[] = {
        {"LC_ALL=C", "typed on DOS\r\n", "typed on DOS", ""},
        {"LC_ALL=C", std::string(40, 'x') + "\r\n", std::string(40, 'x'), ""},
        {"LC_ALL=C", std::string(41, 'x') + "\r\n", std::string(40, 'x'), cut},
        {"LC_ALL=C.UTF-8", "one \xE2\x82\xAC, two \xE2\x82\xAC\xE2\x82\xAC\r\n", "one ?, two ??",
         "shelver: A.TXT: 3 characters of the description are stored as ? (code page 437 has no "
         "such characters, or they are control characters)\n"},
        {"LC_ALL=C.UTF-8", "\xE2\x82\xAC" + std::string(45, 'y'), "?" + std::string(39, 'y'),
         cut +
             "shelver: A.TXT: 1 character of the description is stored as ? (code page 437 has "
             "no such character, or it is a control character)\n"},
        {"LC_ALL=C.UTF-8", "a literal ? is no loss", "a literal ? is no loss", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Board board;
        board.add_file("A.TXT");
        board.add_file("B.TXT");
        // "\r\n" alone is an empty line: it ends the run.
        const auto result = board.run({"FILES\\"}, c.typed + "\r\n", c.locale);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, BANNER + RULER + prompt("A.TXT") + prompt("B.TXT") + total(1));
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(board.records(), Records{expected_record("A.TXT", TEXT, 1, c.stored)});
    }
}

// A FILES.BBS-style list describes the files it names, in any case, without a
// prompt; continuation lines are not read; a name without a description is
// asked for as usual. The list is UTF-8 when it is valid UTF-8 throughout, else
// code page 437.
TEST(Shelver, ListGivesDescriptionsWithoutAPrompt) {
    struct Case {
        std::string list;
        std::string a_stored;  // A.TXT's description as stored
    };
    const Case cases[] = {
        {"a.txt    Listed in lower case\r\n|  continued\r\n   continued too\r\nC.TXT\r\n",
         "Listed in lower case"},
        {"\xEF\xBB\xBF" "A.TXT Caf\xC3\xA9 \xE2\x82\xAC\n", "Caf\x82 ?"},  // UTF-8
        {"A.TXT Caf\x82\nB.TXT \xFF\n", "Caf\x82"},                          // code page 437
        {"A.TXT first\nA.TXT second\n", "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Board board;
        for (const char* name : {"A.TXT", "C.TXT"}) board.add_file(name);
        test_support::write_text(board.dir.file("FILES.BBS"), c.list);
        const auto result = board.run({"--list", "FILES.BBS", "FILES\\"}, "typed\n");
        EXPECT_EQ(result.exit_code, 0) << result.err;
#if defined(_WIN32)  // the console takes UTF-8 whatever the locale
        const std::string shown = platform::cp437_to_utf8(c.a_stored);
#else
        const std::string shown = c.a_stored;  // LC_ALL=C: the bytes as stored
#endif
        EXPECT_EQ(result.out, BANNER + RULER + prompt("A.TXT") + shown + "\n" + prompt("C.TXT") +
                                  total(2));
        EXPECT_EQ(board.records(), (Records{expected_record("A.TXT", TEXT, 1, c.a_stored),
                                            expected_record("C.TXT", TEXT, 1, "typed")}));
    }

    // --list=FILE, with -N: the description is shown on the file's line.
    Board board;
    board.add_file("A.TXT");
    board.add_file("B.TXT");
    test_support::write_text(board.dir.file("FILES.BBS"),
                             "A.TXT " + std::string(45, 'd') + "\n");
    const auto listed = board.run({"-N", "--list=FILES.BBS", "FILES\\"});
    EXPECT_EQ(listed.out, BANNER + prompt("A.TXT") + std::string(40, 'd') + "\nB.TXT\n" + total(2));
    EXPECT_EQ(listed.err,
              "shelver: A.TXT: the description is cut to its first 40 characters (the field "
              "holds no more)\n");

    // A list that cannot be read stops the run before the set is opened.
    const std::vector<uint8_t> before = board.udhead();
    const auto missing = board.run({"--list", "NOSUCH.BBS", "FILES\\"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, BANNER);
    EXPECT_EQ(missing.err.rfind("shelver: NOSUCH.BBS: No such file or directory", 0), 0u)
        << missing.err;
    fs::resize_file(board.dir.path() / "FILES.BBS", uintmax_t(65) << 20);
    const auto too_long = board.run({"--list", "FILES.BBS", "FILES\\"});
    EXPECT_EQ(too_long.exit_code, 1);
    EXPECT_EQ(too_long.err,
              "shelver: FILES.BBS: too long for a list of descriptions (a list is at most 64 "
              "MB)\n");
    const auto no_file = board.run({"FILES\\", "--list"});
    EXPECT_EQ(no_file.exit_code, 1);
    EXPECT_EQ(no_file.err, "shelver: --list: no list file named (give --list FILE)\n");
    EXPECT_EQ(board.udhead(), before);
}

#if CRV_HAVE_LIBARCHIVE

using test_support::ArchiveMember;
using test_support::make_archive;

// --diz: the first non-empty line of FILE_ID.DIZ (or DESC.SDI) at the top of an
// archive, trimmed, kept as its code page 437 bytes, describes it without a
// prompt and is shown as if typed; anything else is asked for as usual.
TEST(Shelver, DizDescribesArchivesWithoutAPrompt) {
    const std::string diz = "\r\n  \t \r\n   Best utility v1.0 \x82  \r\nsecond line\r\n\x1A";
    struct Case {
        const char* label;
        const char* name;
        std::string bytes;
        std::string stored;  // "" = asked, "typed"
        std::string err = "";
    };
    const Case cases[] = {
        {"zip", "A.ZIP", make_archive("zip", {{"README.TXT", "r"}, {"FILE_ID.DIZ", diz}}),
         "Best utility v1.0 \x82"},
        {"stored zip, name in lower case", "A.ZIP",
         make_archive("zip", {{"file_id.diz", "plain"}}, "zip:compression=store"), "plain"},
        {"7-zip", "A.7Z", make_archive("7zip", {{"A.EXE", "MZ"}, {"FILE_ID.DIZ", diz}}),
         "Best utility v1.0 \x82"},
        {"DESC.SDI", "A.ZIP", make_archive("zip", {{"DESC.SDI", "from sdi\n"}}), "from sdi"},
        {"FILE_ID.DIZ over DESC.SDI", "A.ZIP",
         make_archive("zip", {{"DESC.SDI", "from sdi\n"}, {"FILE_ID.DIZ", "from diz\n"}}),
         "from diz"},
        {"long line", "A.ZIP", make_archive("zip", {{"FILE_ID.DIZ", std::string(50, 'L')}}),
         std::string(40, 'L'),
         "shelver: A.ZIP: the description is cut to its first 40 characters (the field holds no "
         "more)\n"},
        {"control characters", "A.ZIP", make_archive("zip", {{"FILE_ID.DIZ", "\x1B[1mbold\n"}}),
         "?[1mbold",
         "shelver: A.ZIP: 1 character of the description is stored as ? (code page 437 has no "
         "such character, or it is a control character)\n"},
        {"in a subdirectory", "A.ZIP", make_archive("zip", {{"SUB/FILE_ID.DIZ", "no\n"}}), ""},
        {"only blank lines", "A.ZIP", make_archive("zip", {{"FILE_ID.DIZ", " \r\n\t\n"}}), ""},
        {"not an archive", "A.ZIP", "PK but not a zip", ""},
        {"not an archive's extension", "A.BIN", make_archive("zip", {{"FILE_ID.DIZ", "x\n"}}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.bytes.empty());
        Board board;
        board.add_file_holding(c.name, c.bytes);
        const auto result = board.run({"--diz", "FILES\\"}, "typed\n");
        EXPECT_EQ(result.exit_code, 0);
        const bool asked = c.stored.empty();
        EXPECT_EQ(result.out, BANNER + RULER + prompt(c.name) + (asked ? "" : c.stored + "\n") +
                                  total(1));
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(board.records(), Records{expected_record(c.name, BINARY, int32_t(c.bytes.size()),
                                                           asked ? "typed" : c.stored)});
    }

    // With -N, and on a UTF-8 terminal (the line shown in UTF-8, stored in code page 437);
    // a list's description wins over the archive's.
    Board board;
    board.add_file_holding("A.ZIP", make_archive("zip", {{"FILE_ID.DIZ", "Caf\x82\n"}}));
    board.add_file_holding("B.ZIP", make_archive("zip", {{"FILE_ID.DIZ", "from the archive\n"}}));
    board.add_file("C.ZIP");
    test_support::write_text(board.dir.file("FILES.BBS"), "B.ZIP from the list\n");
    const auto result =
        board.run({"-N", "--diz", "--list", "FILES.BBS", "FILES\\"}, "", "LC_ALL=C.UTF-8");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, BANNER + prompt("A.ZIP") + "Caf\xC3\xA9\n" + prompt("B.ZIP") +
                              "from the list\nC.ZIP\n" + total(3));
    const Records records = board.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records[0][0x42])), "Caf\x82");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records[1][0x42])), "from the list");
}

// Hostile archives end the reading, never the run: each is asked for as any
// other file, nothing is written beside the set, and the run ends at once.
TEST(Shelver, HostileArchivesAreAskedForAndNothingIsWritten) {
    const std::string sound = make_archive("zip", {{"FILE_ID.DIZ", "sound\n"}});
    std::vector<ArchiveMember> crowd;
    for (int i = 0; i < 100; ++i) crowd.push_back({"F" + std::to_string(i) + ".TXT", "x"});
    crowd.push_back({"FILE_ID.DIZ", "past the entries read\n"});
    // The description file itself a bomb: 50 MB of line ends before its line.
    std::string blank(50 << 20, '\n');
    blank += "past the bytes read\n";
    struct Case {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated", sound.substr(0, sound.size() / 2)},
        {"encrypted",
         make_archive("zip", {{"FILE_ID.DIZ", "secret\n"}}, "zip:encryption=zipcrypt", "pw")},
        {"path traversal", make_archive("zip", {{"../FILE_ID.DIZ", "up\n"},
                                                {"/tmp/FILE_ID.DIZ", "absolute\n"}})},
        {"more entries than read", make_archive("zip", crowd)},
        {"a bomb of blank lines", make_archive("zip", {{"FILE_ID.DIZ", blank}})},
        {"7-zip cut short", make_archive("7zip", {{"FILE_ID.DIZ", "seven\n"}}).substr(0, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_GT(c.bytes.size(), 20u);
        Board board;
        board.add_file_holding("A.ZIP", c.bytes);
        const std::set<std::string> before = board.tree();
        const auto result = board.run({"--diz", "FILES\\"}, "typed\n");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, BANNER + RULER + prompt("A.ZIP") + total(1));
        EXPECT_EQ(board.records(),
                  Records{expected_record("A.ZIP", BINARY, int32_t(c.bytes.size()), "typed")});
        EXPECT_EQ(board.tree(), before);
    }
}

#endif

TEST(Shelver, EmptyLineOrEndOfInputStopsTheRun) {
    struct Case {
        std::string input;
        std::string shown;
        std::size_t added;
    };
    const Case cases[] = {
        {"\n", prompt("A.TXT"), 0},
        {"", prompt("A.TXT"), 0},  // end of input counts as an empty line
        {"kept\n\nnever read\n", prompt("A.TXT") + prompt("B.TXT"), 1},
    };
    for (const Case& c : cases) {
        Board board;
        for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) board.add_file(name);
        auto result = board.run({"FILES\\"}, c.input);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, BANNER + RULER + c.shown + total(static_cast<int>(c.added)))
            << '"' << c.input << '"';
        EXPECT_EQ(board.records().size(), c.added);
        EXPECT_EQ(board.udhead()[10], 0) << "file set closed";
    }
}

TEST(Shelver, LeadingBlankPassesTheFileOver) {
    Board board;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) board.add_file(name);
    auto result = board.run({"FILES\\"}, " \n skip this\nlast line without newline");
    EXPECT_EQ(result.out, BANNER + RULER + prompt("A.TXT") + prompt("B.TXT") + prompt("C.TXT") +
                              prompt("D.TXT") + total(1));
    EXPECT_EQ(board.records(),
              Records{expected_record("C.TXT", TEXT, 1, "last line without newline")});
}

// A path that examines no directory says why and makes the exit 1; the set is
// still closed and the total printed.
TEST(Shelver, PathArgumentChoosesDirectoryAndPattern) {
    SKIP_ON_WINDOWS("a directory name with a question mark cannot be made there");
    struct Case {
        std::vector<std::string> args;
        std::string listed;
        std::string err = "";
        int exit_code = 0;
    };
    const std::string wildcard_directory =
        ": a wildcard in the directory part (name one directory; a pattern follows its last \\ "
        "or /)\n";
    const Case cases[] = {
        {{"FILES\\*.ZIP"}, "A.ZIP\n"},
        {{"FILES/*.TXT"}, "B.TXT\n"},
        // A path without a trailing separator that names an existing directory, in
        // any case, is that directory; otherwise it is a pattern in its parent.
        {{"FILES"}, "A.ZIP\nB.TXT\n"},
        {{"files"}, "A.ZIP\nB.TXT\n"},
        {{"FILES\\SUB"}, "C.TXT\n"},
        {{"./files/sub"}, "C.TXT\n"},
        {{"NOSUCH"}, ""},  // a pattern in the current directory, matching nothing
        {{"FILES\\B.TXT"}, "B.TXT\n"},
        {{"C:FILES\\A.*"}, "A.ZIP\n"},
        {{"FILES\\ABCDEFGHIJKLM"}, ""},  // one file's name, not there
        {{"NOSUCH\\"},
         "",
         "shelver: NOSUCH: No such file or directory (no file was examined)\n",
         1},
        {{"FILES\\A.ZIP\\"},
         "",
         "shelver: FILES\\A.ZIP: not a directory (no file was examined)\n",
         1},
        // wildcards in the directory, even one of that name
        {{"FIL?S\\*.*"}, "", "shelver: FIL?S\\*.*" + wildcard_directory, 1},
        {{"FIL*S\\*.*"}, "", "shelver: FIL*S\\*.*" + wildcard_directory, 1},
        {{"FILES\\*.MARKDOWN"},
         "",
         "shelver: FILES\\*.MARKDOWN: the pattern *.MARKDOWN is not a DOS 8.3 pattern (up to 8 "
         "characters, a dot and up to 3 more; * and ?)\n",
         1},
        {{"FILES\\LONGNAME*.ZIP"},
         "",
         "shelver: FILES\\LONGNAME*.ZIP: the pattern LONGNAME*.ZIP is not a DOS 8.3 pattern (up "
         "to 8 characters, a dot and up to 3 more; * and ?)\n",
         1},
        {{"FILES\\*."}, ""},  // the names without an extension: none here
    };
    for (const Case& c : cases) {
        Board board;
        board.add_file("A.ZIP");
        board.add_file("B.TXT");
        for (const char* odd : {"FIL?S", "FIL*S", "FILES/SUB"}) {
            fs::create_directory(board.dir.path() / odd);
            test_support::write_text((board.dir.path() / odd / "C.TXT").string(), "x");
        }
        std::vector<std::string> args = c.args;
        args.push_back("-N");
        auto result = board.run(args);
        int count = static_cast<int>(std::count(c.listed.begin(), c.listed.end(), '\n'));
        EXPECT_EQ(result.out, BANNER + c.listed + total(count)) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(board.udhead()[10], 0) << "file set closed";
    }
}

// Several paths (as a shell expands a pattern) are scanned in order as one
// listing: one ruler count, one total, one passed-over line; a path that examines
// no directory makes the exit 1, the others are still scanned.
TEST(Shelver, SeveralPathsAreOneListing) {
    Board board;
    for (int i = 1; i <= 12; ++i) board.add_file(numbered(i));
    fs::create_directory(board.dir.path() / "MORE");
    for (const char* name : {"X.TXT", "long name.txt"})
        test_support::write_text((board.dir.path() / "MORE" / name).string(), "x");
    std::string input;
    for (int i = 0; i < 13; ++i) input += "d\n";
    const auto result =
        board.run({"FILES\\F0*.DAT", "NOSUCH\\", "MORE/", "FILES\\F1*.DAT", "FILES/F01.DAT"}, input);
    std::string expected = BANNER + RULER;
    for (int i = 1; i <= 9; ++i) expected += prompt(numbered(i));
    expected += prompt("X.TXT") + RULER + prompt(numbered(10)) + prompt(numbered(11)) +
                prompt(numbered(12));
    EXPECT_EQ(result.out, expected + total(13));
    EXPECT_EQ(result.err,
              "shelver: NOSUCH: No such file or directory (no file was examined)\n"
              "shelver: 1 file passed over because its name cannot be a DOS 8.3 name: long "
              "name.txt (rename it to add it)\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(board.records().size(), 13u);

    // An empty line ends the whole run, not just its path.
    Board second;
    second.add_file("A.TXT");
    second.add_file("B.TXT");
    const auto stopped = second.run({"FILES\\A.TXT", "FILES\\B.TXT"}, "\nnever read\n");
    EXPECT_EQ(stopped.out, BANNER + RULER + prompt("A.TXT") + total(0));
    EXPECT_EQ(stopped.exit_code, 0);
}

TEST(Shelver, NoArgumentScansTheCurrentDirectory) {
    Board board;
    auto result = board.run({"-N"});
    EXPECT_EQ(result.out,
              BANNER +
                  "CALLER.DAT\nCRV.P\nMSGHEAD.DAT\nMSGKEY.DAT\nMSGTEXT.DAT\nUDHEAD.DAT\n"
                  "UDKEY1.DAT\nUDKEY2.DAT\nUSERDESC.DAT\nUSERKEY.DAT\n" +
                  total(10));
}

// The directory may be as long as the system allows; DOS's 64 characters and
// its limit on directory and name together do not apply.
TEST(Shelver, LongDirectoriesAreScanned) {
    const std::string deep =
        std::string(100, 'D') + "/" + std::string(100, 'E') + "/" + std::string(100, 'F');
    for (const std::string& directory : {std::string(72, 'D'), deep}) {
        Board board;
        fs::create_directories(board.dir.path() / directory);
        test_support::write_text((board.dir.path() / directory / "ABCDEFGH.TXT").string(), "x");
        const auto result = board.run({"-N", directory + "/"});
        EXPECT_EQ(result.out, BANNER + "ABCDEFGH.TXT\n" + total(1)) << directory.size();
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code, 0);
    }
}

// Runs SHELVER with its standard input on a pipe: waits until the output ends
// with `prompt`, calls `meanwhile`, then types `answer` and closes the input.
// The entry step measures a file only after its description is read, so the
// test can change the file between the listing and the measuring. Gives up
// (and kills the run) when the prompt does not come within thirty seconds, a
// bound for a hang only: the wait ends as soon as the prompt is there.
test_support::RunResult run_at_prompt(const Board& board, const std::vector<std::string>& args,
                                      const std::string& prompt, void (*meanwhile)(const Board&),
                                      const std::string& answer) {
    test_support::RunningProgram shelver(CRV_SHELVER_BIN, args, board.dir.path(), {TODAY});
    const bool prompted = shelver.wait_for(prompt, 30);
    if (prompted) meanwhile(board);
    test_support::RunResult result = shelver.finish(prompted ? answer : "", 30);
    if (!prompted) result.exit_code = -1;
    // What it says on standard error belongs to the transcript too.
    result.out += result.err;
    return result;
}

// A file that is gone when it is measured cannot be opened by anyone, root
// included; it is still added, with size -1.
TEST(Shelver, FileThatCannotBeOpenedGetsSizeMinusOne) {
    Board board;
    board.add_file("GONE.ZIP", 99);
    auto result = run_at_prompt(
        board, {"FILES\\"}, RULER + prompt("GONE.ZIP"),
        [](const Board& b) { fs::remove(b.dir.path() / "FILES" / "GONE.ZIP"); }, "vanished\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, BANNER + RULER + prompt("GONE.ZIP") + total(1));
    EXPECT_EQ(board.records(), Records{expected_record("GONE.ZIP", BINARY, -1, "vanished")});
}

// The index counts its keys in 16 bits; an area of more than 32767 files is still
// a positive total (40000 here, set in the index header of an empty area).
// A file of 3 GiB (sparse) does not fit the signed 32-bit size; it is stored as
// the largest size the field holds, not wrapped to a negative one.
TEST(Shelver, FileLongerThanTheSizeFieldGetsItsLargestValue) {
    Board board;
    board.add_file("BIG.ZIP");
    fs::resize_file(board.dir.path() / "FILES" / "BIG.ZIP", uintmax_t(3) << 30);
    ASSERT_EQ(board.run({"-N", "FILES\\"}).exit_code, 0);
    EXPECT_EQ(board.records(), Records{expected_record("BIG.ZIP", BINARY, INT32_MAX, "")});
}

TEST(Shelver, TotalAbove32767IsShownUnsigned) {
    Board board;
    std::vector<uint8_t> index = test_support::read_file(board.dir.file("UDKEY1.DAT"));
    ASSERT_GE(index.size(), 16u);
    index[14] = 40000 & 0xFF;  // key_count
    index[15] = 40000 >> 8;
    test_support::write_file(board.dir.file("UDKEY1.DAT"), index);
    EXPECT_EQ(board.run({"-N", "FILES\\"}).out, BANNER + total(40000));
}

TEST(Shelver, MissingParameterFileFails) {
    test_support::TempDir empty;
    auto result = test_support::run_program(CRV_SHELVER_BIN, {"-N"}, empty.path(), "", {TODAY});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER);
    EXPECT_EQ(result.err,
              "%% Can't open ISAM files %%\a\n"
              "shelver: CRV.P: No such file or directory (run shelver in the board's directory)\n");
}

// The entry step's buffers hold a 107-byte record and a 15-byte key_name; a set
// whose file area has another shape is refused before any file is looked at.
TEST(Shelver, FileAreaOfAnotherShapeIsRefused) {
    const std::vector<uint8_t> bytes =
        test_support::read_file((fs::path(CRV_SOURCE_DIR) / "CRV.P").string());
    const std::string shipped(bytes.begin(), bytes.end());
    using Change = std::pair<std::string, std::string>;
    struct Case {
        std::vector<Change> changes;
        const char* why;  // the second line, after the Part's message
    };
    const char* const wrong_key =
        "shelver: CRV.P: key 2 is not the file-area name key (one segment, offset 3, 15 bytes; "
        "restore the board's CRV.P)\n";
    const Case cases[] = {
        {{{"UDHEAD.DAT 107 2", "UDHEAD.DAT 120 2"}},
         "shelver: UDHEAD.DAT: its header gives 120-byte records, the board's file-area records "
         "are 107 bytes (the file is not the board's, or its header is damaged: run crvcheck)\n"},
        {{{"2 UDKEY1.DAT 15 0 0 0 0 1\n3 15", "2 UDKEY1.DAT 20 0 0 0 0 1\n3 20"}}, wrong_key},
        {{{"2 UDKEY1.DAT 15 0 0 0 0 1\n3 15", "2 UDKEY1.DAT 15 0 0 0 0 1\n28 15"}}, wrong_key},
        // key 2 indexes nothing
        {{{"100 4 4", "100 5 4"}, {"2 UDKEY1.DAT", "4 UDKEY1.DAT"}}, wrong_key},
    };
    for (const Case& c : cases) {
        const std::vector<Change>& changes = c.changes;
        std::string parameters = shipped;
        for (const auto& [from, to] : changes)
            parameters.replace(parameters.find(from), from.size(), to);
        const std::string to = changes.back().second;
        Board board(parameters);
        board.add_file("A.ZIP");
        const std::vector<uint8_t> before = board.udhead();
        auto result = board.run({"-N", "FILES\\"});
        EXPECT_EQ(result.exit_code, 1) << to;
        EXPECT_EQ(result.out, BANNER) << to;
        EXPECT_EQ(result.err, std::string("%% Can't open ISAM files %%\a\n") + c.why) << to;
        EXPECT_EQ(board.udhead(), before) << to;
    }
}

// A failure of any one block transfer of a run ends it in one of the ways the
// program knows: the open fails, the add fails (leaving the set unclosed), or
// the close fails; a run that still goes through must be a complete one.
TEST(Shelver, TransferFailuresStopWithTheirMessage) {
    uint32_t transfers = 0;
    {
        Board board;
        board.add_file("A.ZIP");
        test_support::TempDir counts;
        auto result =
            test_support::run_program(CRV_SHELVER_BIN, {"-N", "FILES\\"}, board.dir.path(), "",
                                      {TODAY, "CRV_BLK_COUNTS=" + counts.file("c")});
        ASSERT_EQ(result.exit_code, 0);
        std::vector<uint8_t> bytes = test_support::read_file(counts.file("c"));
        std::string text(bytes.begin(), bytes.end());
        ASSERT_EQ(std::sscanf(text.c_str(), "transfers %u", &transfers), 1) << text;
    }
    int opens = 0, adds = 0, adds_unclosed = 0, closes = 0, completed = 0;
    for (uint32_t n = 1; n <= transfers; ++n) {
        Board board;
        board.add_file("A.ZIP");
        auto result =
            test_support::run_program(CRV_SHELVER_BIN, {"-N", "FILES\\"}, board.dir.path(), "",
                                      {TODAY, "CRV_BLK_FAIL=write:" + std::to_string(n)});
        SCOPED_TRACE("transfer " + std::to_string(n));
        if (result.exit_code == 0) {
            EXPECT_EQ(result.out, BANNER + "A.ZIP\n" + total(1));
            ++completed;
            continue;
        }
        ASSERT_EQ(result.exit_code, 1);
        if (result.err.rfind("%% Can't open ISAM files %%\a\nshelver: ", 0) == 0) {
            EXPECT_EQ(result.out, BANNER);
            ++opens;
            continue;
        }
        // After the message, the file that failed and what happened there.
        const std::regex failed(R"(shelver: (UDHEAD|UDKEY1|UDKEY2)\.DAT: status 37: could not be )"
                                R"(written in full: [^\n]+: No space left on device\n)");
        if (result.err.rfind("%% Can't add specified file %%\a\n", 0) == 0) {
            EXPECT_TRUE(std::regex_match(result.err.substr(32), failed)) << result.err;
            EXPECT_EQ(result.out, BANNER + "A.ZIP\n");
            ++adds;
            if (board.udhead()[10] == 0xFF) ++adds_unclosed;
        } else {
            EXPECT_EQ(result.err.rfind("%% Can't close ISAM files %%\a\n", 0), 0u) << result.err;
            EXPECT_TRUE(std::regex_match(result.err.substr(30), failed)) << result.err;
            EXPECT_EQ(result.out.find("Total files"), std::string::npos);
            ++closes;
        }
    }
    EXPECT_GT(opens, 0);
    EXPECT_GT(adds_unclosed, 0);
    EXPECT_GT(closes, 0);
    EXPECT_EQ(opens + adds + closes + completed, static_cast<int>(transfers));
}

}  // namespace
