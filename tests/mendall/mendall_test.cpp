// Golden-transcript tests of the recovery program: each builds a board, damages it
// in one known way, runs the real binary with options and typed answers, compares
// its standard output with a golden file, and checks the repaired files. Every
// repair is followed by a second run that must find nothing left to repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/io_log.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/platform_skips.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;
using test_support::read_file;
using test_support::write_text;

const std::vector<std::string> REPAIR = {"-G:Y", "-F:N", "-L:Y"};
const std::vector<std::string> LINKS_ONLY = {"-G:N", "-L:Y"};
const char* const BOARD_FILES[] = {"MSGHEAD.DAT",  "MSGKEY.DAT",  "MSGTEXT.DAT",
                                   "USERDESC.DAT", "USERKEY.DAT", "UDHEAD.DAT",
                                   "UDKEY1.DAT",   "UDKEY2.DAT",  "CALLER.DAT"};

std::string golden(const std::string& name) {
    const std::string path = std::string(CRV_SOURCE_DIR) + "/tests/mendall/golden/" + name + ".txt";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// text with its first occurrence of from replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The shipped parameter file with one line replaced.
std::string parameters_with(const std::string& line, const std::string& replacement) {
    return replaced(SHIPPED_PARAMETERS, line, replacement);
}

class Mendall : public ::testing::Test {
   protected:
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};

    void SetUp() override { write_text("CRV.P", SHIPPED_PARAMETERS); }

    // Runs the binary; its exit status must tell how the run ended (0 after "End Of
    // Rebuild.", 2 after the key-length stop, 1 after a final line with an error
    // code); a run that did its job or stopped writes nothing to stderr, and a final
    // line with an error code is followed there by one line that explains it.
    std::string run(const std::vector<std::string>& args, const std::string& input = "") {
        const test_support::RunResult result =
            test_support::run_program(CRV_MENDALL_BIN, args, dir.path(), input);
        split_warnings(result.err);
        const bool done = result.out.ends_with("\nEnd Of Rebuild.\n");
        const bool stopped = result.out.ends_with("Error #20 (KMIN_ERR)");
        EXPECT_EQ(result.exit_code, done ? 0 : stopped ? 2 : 1) << result.out;
        if (done || stopped) {
            EXPECT_EQ(err, "");
        } else {
            // One line that says what the final line's code means.
            EXPECT_TRUE(err.starts_with("mendall: ")) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        return result.out;
    }

    // Standard error of the last run: the warnings (ignored arguments, foreign
    // signatures), and the rest.
    std::string warnings, err;

    void split_warnings(const std::string& all) {
        warnings.clear();
        err.clear();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            end = end == std::string::npos ? all.size() : end + 1;
            const std::string line = all.substr(start, end - start);
            // The ignored arguments, and the line that names a file whose signature
            // is not the engine's before the question about it.
            const bool warning = line.starts_with("mendall: ignoring argument ") ||
                                 line.find(": its signature is 0x") != std::string::npos;
            (warning ? warnings : err) += line;
            start = end;
        }
    }

    std::map<std::string, std::vector<uint8_t>> snapshot() {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const char* name : BOARD_FILES) files[name] = read_file(name);
        return files;
    }
};

TEST_F(Mendall, CleanSetIsExaminedAndLeftUnwritten) {
    build_board();
    const auto before = snapshot();
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
    EXPECT_TRUE(set_is_sound());
}

TEST_F(Mendall, FlaggedDataFileIsRecountedAndItsIndexRebuilt) {
    build_board();
    poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    poke_u16("USERDESC.DAT", DATA_ACTIVE_AT, 77);
    poke_u16("USERDESC.DAT", DATA_LAST_RECORD_AT, 1);
    EXPECT_EQ(run(REPAIR), golden("data_flagged"));
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

TEST_F(Mendall, ReleasedRecordsArePushedOnTheFreeChainInAscendingOrder) {
    BoardShape shape;
    shape.callers = 9;  // records 2 to 10; the header area is 2 records of 72 bytes
    build_board(shape);
    for (uint32_t r : {4u, 7u, 9u}) poke("CALLER.DAT", r * 72, {0xFF, 0x34, 0x12});
    poke_u16("CALLER.DAT", DATA_FREE_HEAD_AT, 0x5555);
    poke("CALLER.DAT", DATA_UPDATE_FLAG_AT, {0xFF});

    EXPECT_EQ(run(REPAIR), golden("released_records"));
    EXPECT_EQ(free_chain("CALLER.DAT"), (std::vector<uint16_t>{9, 7, 4}));
    EXPECT_EQ(peek_u16("CALLER.DAT", DATA_ACTIVE_AT), 6);
    EXPECT_EQ(peek("CALLER.DAT", 7 * 72 + 3), 'A' + 5);  // bytes after the link are kept
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

// The events of one file, in order.
std::vector<test_support::IoEvent> events_of(const std::vector<test_support::IoEvent>& all,
                                             const std::string& name) {
    std::vector<test_support::IoEvent> mine;
    for (const auto& e : all)
        if (e.name == name) mine.push_back(e);
    return mine;
}

// A rebuilt file carries its flagged header on the disk before the first change,
// and its rewritten records before the clean header.
TEST_F(Mendall, RebuildFlagsDurablyFirstAndSyncsBeforeTheCleanHeader) {
    build_board();
    poke("USERDESC.DAT", 2 * 128, {0xFF, 0, 0});  // a released record to rewrite
    poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    const std::string log = (dir.path() / "io.log").string();
    const auto result =
        test_support::run_program(CRV_MENDALL_BIN, REPAIR, dir.path(), "", {"CRV_IO_LOG=" + log});
    ASSERT_EQ(result.exit_code, 0);
    const auto all = test_support::read_io_log(log);

    // Each file: flagged header, sync, its rebuilt records or nodes, sync, clean
    // header. The data file rewrites its one released record; the index is grown
    // anew from node 1. The clean header needs no sync of its own: lost, it leaves
    // the file flagged for the next run.
    for (const char* name : {"USERDESC.DAT", "USERKEY.DAT"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> order;
        for (const auto& e : events_of(all, name)) {
            const bool header = e.kind == "write" && e.block_no == 0;
            const std::string kind = e.kind == "sync" ? "sync" : header ? "header" : "contents";
            if (order.empty() || order.back() != kind || kind != "contents") order.push_back(kind);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"header", "sync", "contents", "sync", "header"}));
    }
    EXPECT_TRUE(set_is_sound());
}

// Only the end of the file ends the record scan: a record that is there but
// cannot be read stops the rebuild with its status and leaves the file flagged,
// instead of dropping it and every record after it from the counts.
TEST_F(Mendall, UnreadableRecordStopsTheDataRebuildWithoutLosingRecords) {
    const struct {
        const char* fault;
        const char* final_line;
        const char* detail;
    } cases[] = {{"read:3", "\nEnd of Rebuild - Error Code 36  File 0\n",
                  "mendall: MSGHEAD.DAT: status 36: could not be read in full: the run of blocks from "
                  "record 2 (114-byte blocks): 0 of 342 bytes read: Input/output error\n"},
                 {"seek:3", "\nEnd of Rebuild - Error Code 35  File 0\n",
                  "mendall: MSGHEAD.DAT: status 35: cannot be positioned: the run of blocks from record 2 "
                  "(114-byte blocks): Illegal seek\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        build_board();
        poke("MSGHEAD.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
        // Transfers 1 and 2 read and flag the header; 3 reads the first record.
        const auto failed = test_support::run_program(CRV_MENDALL_BIN, REPAIR, dir.path(), "",
                                                      {std::string("CRV_BLK_FAIL=") + c.fault});
        EXPECT_TRUE(failed.out.ends_with(c.final_line)) << failed.out;
        EXPECT_EQ(failed.err, c.detail);
        EXPECT_EQ(peek("MSGHEAD.DAT", DATA_UPDATE_FLAG_AT), 0xFF);

        run(REPAIR);
        EXPECT_EQ(peek_u16("MSGHEAD.DAT", DATA_ACTIVE_AT), 3);
        EXPECT_TRUE(set_is_sound());
    }
}

TEST_F(Mendall, TrailingPartialRecordIsLeftInTheFile) {
    build_board();
    std::ofstream("CALLER.DAT", std::ios::binary | std::ios::app) << std::string(50, 'Z');
    poke("CALLER.DAT", DATA_UPDATE_FLAG_AT, {0xFF});

    EXPECT_EQ(run(REPAIR), golden("trailing_partial"));
    EXPECT_EQ(file_size("CALLER.DAT"), 4u * 72 + 50);
    EXPECT_EQ(peek_u16("CALLER.DAT", DATA_LAST_RECORD_AT), 3);
    EXPECT_EQ(peek("CALLER.DAT", 4 * 72 + 49), 'Z');
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

// Zero bytes after the last record the header counts, to the end of the file, are
// what a crash leaves when the file system extended the file before the records
// reached it: the rebuild releases them (the highest at the head of the free
// chain) and counts only the records in use; their indexes get no empty keys.
TEST_F(Mendall, ZeroFilledTailIsReleasedNotCountedInUse) {
    const struct {
        const char* file;
        uint32_t record_length;
        uint16_t live;
        bool flagged;
    } cases[] = {{"USERDESC.DAT", 128, 3, false},
                 {"UDHEAD.DAT", 107, 3, false},
                 {"CALLER.DAT", 72, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        build_board();
        const uint32_t records = uint32_t(file_size(c.file)) / c.record_length;
        // A zero record inside the counted records stays a record in use.
        std::ofstream(c.file, std::ios::binary | std::ios::app) << std::string(4096, '\0');
        if (c.flagged) poke(c.file, DATA_UPDATE_FLAG_AT, {0xFF});
        const uint32_t last = uint32_t(file_size(c.file)) / c.record_length - 1;
        run({"-G:Y", c.flagged ? "-F:N" : "-F:Y", "-L:N"});
        EXPECT_EQ(peek_u16(c.file, DATA_ACTIVE_AT), c.live);
        EXPECT_EQ(peek_u16(c.file, DATA_LAST_RECORD_AT), last);
        const std::vector<uint16_t> chain = free_chain(c.file);
        ASSERT_EQ(chain.size(), last - records + 1);
        EXPECT_EQ(chain.front(), last);
        EXPECT_EQ(chain.back(), records);
        EXPECT_TRUE(set_is_sound());
        EXPECT_EQ(run(REPAIR), golden("clean_set"));
    }
}

// Of a set that is not the board's (here its last data file is CALLOG.DAT),
// which record length is right cannot be told: the operator decides.
TEST_F(Mendall, RecordLengthDiscrepancyFollowsTheAnswer) {
    build_board();
    std::filesystem::rename("CALLER.DAT", "CALLOG.DAT");
    write_text("CRV.P", parameters_with("CALLER.DAT 72 0", "CALLOG.DAT 80 0"));
    const auto before = snapshot();

    EXPECT_EQ(run(REPAIR, "n"), golden("record_length_kept"));
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(run(REPAIR, "y"), golden("record_length_taken"));
    EXPECT_EQ(peek_u16("CALLOG.DAT", DATA_RECORD_LENGTH_AT), 80);
    // Nothing is converted: the 288-byte file now holds records 2 of 80 bytes.
    EXPECT_EQ(peek_u16("CALLOG.DAT", DATA_LAST_RECORD_AT), 2);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), replaced(golden("clean_set"), "CALLER.DAT", "CALLOG.DAT"));
}

// Of the board's data set the record lengths are the board's layout: a CRV.P that
// gives one file another length is wrong itself, and taking its value would re-cut
// every record of the file. It is refused before any file is examined, with a
// line that says what to correct; crvcheck says the same and advises no MENDALL run.
TEST_F(Mendall, BoardRecordLengthOtherThanTheLayoutIsAFaultOfTheParameterFile) {
    const struct {
        const char* line;
        const char* edited;  // names in any case, and through a directory
        int file;
        const char* detail;
    } cases[] = {
        {"MSGHEAD.DAT 114 1", "MSGHEAD.DAT 128 1", 0,
         "data file 0 (MSGHEAD.DAT) is given 128-byte records; the board's message header "
         "records are 114 bytes"},
        {"UDHEAD.DAT 107 2", "./udhead.dat 108 2", 3,
         "data file 3 (./udhead.dat) is given 108-byte records; the board's file-area records "
         "are 107 bytes"},
        {"CALLER.DAT 72 0", "Caller.Dat 80 0", 4,
         "data file 4 (Caller.Dat) is given 80-byte records; the board's caller records are 72 "
         "bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edited);
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        write_text("CRV.P", SHIPPED_PARAMETERS);
        build_board();
        write_text("CRV.P", parameters_with(c.line, c.edited));
        const auto before = snapshot();
        EXPECT_EQ(run(REPAIR, "yyyyyyyy"), golden("banner") + "\nEnd of Rebuild - Error Code 120  File " +
                                              std::to_string(c.file) + "\n");
        EXPECT_TRUE(err.starts_with("mendall: CRV.P: " + std::string(c.detail) +
                                    " (correct CRV.P: ")) << err;
        EXPECT_TRUE(err.ends_with(" (correct CRV.P: the board's parameter file; a copy is "
                                  "installed as " CRV_INSTALLED_PARAMETERS ")\n")) << err;
        EXPECT_EQ(snapshot(), before);

        const auto checked = test_support::run_program(CRV_CRVCHECK_BIN, {}, dir.path(), "");
        EXPECT_EQ(checked.exit_code, 2);
        EXPECT_NE(checked.err.find("crvcheck: CRV.P: " + std::string(c.detail) +
                                   " (correct CRV.P: "),
                  std::string::npos)
            << checked.err;
        EXPECT_EQ((checked.out + checked.err).find("mendall -"), std::string::npos);
    }
}

// A file (or a key number) named twice in a later group of CRV.P is refused
// before any file of the groups before it is examined: a forced run used to
// rebuild MSGHEAD.DAT's and USERDESC.DAT's groups (making the missing MSGKEY.DAT
// again) and then stop with 117, its line saying the file was not touched.
TEST_F(Mendall, FileNamedTwiceIsRefusedBeforeAnyFileIsRebuilt) {
    build_board();
    std::filesystem::remove("MSGKEY.DAT");
    poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    const struct {
        const char* as;
        const char* why;
        const char* code;
    } cases[] = {
        {"3 MSGTEXT.DAT", "MSGTEXT.DAT is named twice", "117  File 3"},
        {"3 ./userkey.dat", "userkey.dat is named twice", "117  File 3"},
        {"3 CRV.P", "names the parameter file", "117  File 3"},
        {"2 UDKEY2.DAT", "key number 2 is named by two index groups", "46  File 2"},
    };
    for (const auto& c : cases) {
        for (const char* forced : {"-F:Y", "-F:N"}) {
            SCOPED_TRACE(std::string(c.as) + " " + forced);
            write_text("CRV.P", parameters_with("3 UDKEY2.DAT", c.as));
            const auto before = snapshot();
            EXPECT_EQ(run({"-G:Y", forced, "-L:Y"}),
                      golden("banner") + "\nEnd of Rebuild - Error Code " + c.code + "\n");
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
            EXPECT_EQ(snapshot(), before);
            EXPECT_FALSE(std::filesystem::exists("MSGKEY.DAT"));
        }
    }
}

const char* const MSGHEAD_FOREIGN =
    "mendall: MSGHEAD.DAT: its signature is 0x0000, not this record manager's 0x0011 (a yes "
    "rewrites it as a data file of the set; answer no if it is not one)\n";

TEST_F(Mendall, IncompatibleVersionRefusedEndsTheRun) {
    build_board();
    poke("MSGHEAD.DAT", 0, {0x00});
    const auto before = snapshot();
    EXPECT_EQ(run(REPAIR, "n"), golden("version_no"));
    EXPECT_EQ(warnings, MSGHEAD_FOREIGN);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Mendall, IncompatibleVersionAcceptedForcesEveryLaterFile) {
    build_board();
    poke("MSGHEAD.DAT", 0, {0x00});
    EXPECT_EQ(run(REPAIR, "y"), golden("version_yes"));
    EXPECT_EQ(warnings, MSGHEAD_FOREIGN);
    EXPECT_EQ(peek_u16("MSGHEAD.DAT", 0), 0x0011);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

// Forcing every file does not skip the question about a file that this record
// manager did not write: it may be no data file at all. Once it carries the
// engine's signature, the forced run asks nothing.
TEST_F(Mendall, ForcedRebuildStillAsksAboutAForeignSignature) {
    build_board();
    poke("MSGHEAD.DAT", 0, {0x00});
    const std::vector<std::string> forced = {"-G:Y", "-F:Y", "-L:Y"};
    EXPECT_EQ(run(forced, "y"), golden("forced_foreign"));
    EXPECT_EQ(warnings, MSGHEAD_FOREIGN);
    EXPECT_EQ(peek_u16("MSGHEAD.DAT", 0), 0x0011);
    EXPECT_TRUE(set_is_sound());
    const auto after_first = snapshot();
    EXPECT_EQ(run(forced), golden("forced"));
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(snapshot(), after_first);
}

// A file that is no file of this record manager, named by CRV.P in place of one
// (a text whose first byte passes a test of two signature bits, a file of
// another program), is rewritten only on a yes to the question that names it;
// no and the end of the input end the run with 44 or 43 and change nothing.
TEST_F(Mendall, ForeignFileIsOverwrittenOnlyOnAYes) {
    const std::string text = "10 lines of the sysop's notes, kept beside the board\n";
    std::string notes;
    while (notes.size() < 600) notes += text;
    const struct {
        const char* name;
        const char* file;
        std::vector<std::string> args;
        const char* question;
        const char* refused;
    } cases[] = {
        {"a text as a data file under -F:Y", "CALLER.DAT", {"-G:Y", "-F:Y", "-L:N"},
         "\nData file version incompatibility detected:",
         "\nEnd of Rebuild - Error Code 44  File 4\n"},
        {"a text as a data file", "CALLER.DAT", {"-G:Y", "-F:N", "-L:N"},
         "\nData file version incompatibility detected:",
         "\nEnd of Rebuild - Error Code 44  File 4\n"},
        {"a text as an index", "UDKEY2.DAT", {"-G:Y", "-F:N", "-L:N"},
         "\nIndex file UDKEY2.DAT was not written by this record manager (signature 0x3031):"
         "\n\tDo you wish to continue? If so, it is overwritten and \n\trebuilt from its data "
         "file. (Y/N)? ",
         "\nEnd of Rebuild - Error Code 43  File 3\n"},
        {"a short text as an index under -F:Y", "UDKEY2.DAT", {"-G:Y", "-F:Y", "-L:N"},
         "\nIndex file UDKEY2.DAT was not written by this record manager (signature 0x3031):",
         "\nEnd of Rebuild - Error Code 43  File 3\n"},
    };
    for (const auto& c : cases) {
        for (const char* answer : {"n", ""}) {
            SCOPED_TRACE(std::string(c.name) + ", answer \"" + answer + "\"");
            for (const char* name : BOARD_FILES) std::filesystem::remove(name);
            build_board();
            const bool is_short = std::string(c.name).find("short") != std::string::npos;
            write_text(c.file, is_short ? text : notes);
            const auto before = snapshot();
            const std::string out = run(c.args, answer);
            EXPECT_NE(out.find(c.question), std::string::npos) << out;
            EXPECT_TRUE(out.ends_with(c.refused)) << out;
            EXPECT_EQ(snapshot(), before);
        }
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        build_board();
        write_text(c.file, notes);
        // Yes, and yes to the record length that CRV.P gives the new data file.
        run(c.args, "yy");
        EXPECT_EQ(peek_u16(c.file, 0), 0x0011);
        EXPECT_TRUE(set_is_sound());
    }
}

// Index damage, each repaired without touching the data files.
struct IndexDamage {
    const char* name;
    void (*damage)();
};

class MendallIndexDamage : public Mendall, public ::testing::WithParamInterface<IndexDamage> {};

TEST_P(MendallIndexDamage, IndexIsRebuiltFromItsDataFile) {
    build_board();
    GetParam().damage();
    EXPECT_EQ(run(REPAIR), golden(GetParam().name));
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, MendallIndexDamage,
    ::testing::Values(
        IndexDamage{"index_missing", [] { std::filesystem::remove("UDKEY1.DAT"); }},
        IndexDamage{"index_flagged",
                    [] {
                        poke("UDKEY2.DAT", INDEX_UPDATE_FLAG_AT, {0xFF});
                        poke_u16("UDKEY2.DAT", INDEX_KEY_COUNT_AT, 0x7777);
                    }},
        IndexDamage{"index_short", [] { resize_file("USERKEY.DAT", 100); }},
        IndexDamage{"index_capacity", [] { poke_u16("MSGKEY.DAT", 2, 137); }},  // leaf capacity
        IndexDamage{"index_node_size", [] { poke_u16("MSGKEY.DAT", INDEX_NODE_SIZE_AT, 1024); }}),
    [](const ::testing::TestParamInfo<IndexDamage>& info) { return std::string(info.param.name); });

TEST_F(Mendall, RepairedNodeSizeComesFromTheParameterFile) {
    build_board();
    poke_u16("MSGKEY.DAT", INDEX_NODE_SIZE_AT, 1024);
    run(REPAIR);
    EXPECT_EQ(peek_u16("MSGKEY.DAT", INDEX_NODE_SIZE_AT), 512);
}

TEST_F(Mendall, KeyTypeDiscrepancyFollowsTheAnswer) {
    build_board();
    write_text("CRV.P", parameters_with("2 UDKEY1.DAT 15 0 0 0 0 1", "2 UDKEY1.DAT 15 1 0 0 0 1"));
    const auto before = snapshot();
    EXPECT_EQ(run(REPAIR, "n"), golden("key_type_kept"));
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(run(REPAIR, "y"), golden("key_type_taken"));
    EXPECT_EQ(peek("UDKEY1.DAT", INDEX_KEY_TYPE_AT), 1);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

TEST_F(Mendall, KeyTooLongForNodeSizeEndsTheProgram) {
    write_text("CRV.P", parameters_with("100 4 4 5 0", "100 4 1 5 0"));
    build_board();
    write_text("CRV.P", replaced(parameters_with("100 4 4 5 0", "100 4 1 5 0"),
                                 "1 USERKEY.DAT 26 0 1 0 0 1\n3 24",
                                 "1 USERKEY.DAT 40 0 1 0 0 2\n3 24\n27 14"));
    const auto before = snapshot();
    EXPECT_EQ(run(REPAIR, "y"), golden("key_length_stop"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Mendall, DuplicateKeyIsRejectedAndReported) {
    build_board();
    const std::string first_name = file_key_name(0);
    poke("UDHEAD.DAT", 3 * 107 + 3, std::vector<uint8_t>(first_name.begin(), first_name.end()));
    poke("UDHEAD.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    EXPECT_EQ(run(REPAIR), golden("duplicate_rejected"));
    EXPECT_EQ(peek_u16("UDKEY1.DAT", INDEX_KEY_COUNT_AT), 2);
    EXPECT_EQ(peek_u16("UDKEY2.DAT", INDEX_KEY_COUNT_AT), 3);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

TEST_F(Mendall, FourThousandKeysGoInThreeSortedBatches) {
    write_text("CRV.P", "10 1 4 1 0\nKEYED.DAT 20 1\n0 KEYED.IDX 10 0 0 0 0 1\n1 10\n");
    build_keyed_file(4000, 20, 10);
    poke("KEYED.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    const std::vector<std::string> no_links = {"-G:Y", "-F:N", "-L:N"};
    EXPECT_EQ(run(no_links), golden("batches"));
    EXPECT_EQ(peek_u16("KEYED.IDX", INDEX_KEY_COUNT_AT), 4000);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(no_links), golden("batches_second_run"));
}

// Records whose key is all null bytes get no key and take no place in a batch:
// 1713 keys and five null ones fill exactly one batch.
TEST_F(Mendall, SuppressedNullKeysAreNeitherIndexedNorBatched) {
    write_text("CRV.P", "10 1 4 1 0\nKEYED.DAT 20 1\n0 KEYED.IDX 10 0 0 1 32 1\n1 10\n");
    build_keyed_file(1713 + 5, 20, 10);
    for (uint32_t r : {7u, 100u, 500u, 1000u, 1724u}) {
        poke("KEYED.DAT", r * 20 + 1, std::vector<uint8_t>(10, ' '));
    }
    poke("KEYED.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    const std::vector<std::string> no_links = {"-G:Y", "-F:N", "-L:N"};
    const std::string out = run(no_links);
    EXPECT_NE(out.find("Batch Size = 1713.\n" + std::string(13, 'i') +
                       " B1 \nIndex file rebuild complete (1713 entries)."),
              std::string::npos)
        << out;
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(no_links), golden("batches_second_run"));
}

// An index without keys is rebuilt on every run, so both runs read alike.
TEST_F(Mendall, IndexWithoutKeysIsRebuiltOnEveryRun) {
    BoardShape shape;
    shape.file_entries = 0;
    build_board(shape);
    EXPECT_EQ(run(REPAIR), golden("index_without_keys"));
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("index_without_keys"));
}

TEST_F(Mendall, MessagesWithBadFirstPiecesAreDeletedAndTheWalkGoesOn) {
    build_board();  // message 102 has pieces 2, 3, 4; message 103 has 5, 6
    release_record(1, 2);
    poke_u16("MSGHEAD.DAT", 4 * 114 + 83, 0);
    EXPECT_EQ(run(LINKS_ONLY), golden("links_first_piece"));
    EXPECT_EQ(free_chain("MSGHEAD.DAT"), (std::vector<uint16_t>{4, 3}));
    EXPECT_EQ(peek_u16("MSGKEY.DAT", INDEX_KEY_COUNT_AT), 1);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(LINKS_ONLY), golden("links_clean"));
}

TEST_F(Mendall, LinkCheckOfABoardWithoutMessages) {
    BoardShape shape;
    shape.message_pieces = {};
    build_board(shape);
    EXPECT_EQ(run(LINKS_ONLY),
              golden("banner") + "\n\nExamining message files.\nEnd Of Rebuild.\n");
}

TEST_F(Mendall, MessageWithBadLaterPieceIsCutAfterItsLastGoodPiece) {
    build_board();
    poke_u16("MSGTEXT.DAT", 3 * 256 + 1, 999);
    const auto before = read_file("MSGTEXT.DAT");
    EXPECT_EQ(run(LINKS_ONLY), golden("links_later_piece"));
    EXPECT_EQ(peek_u16("MSGTEXT.DAT", 3 * 256 + 1), 0);
    std::vector<uint8_t> expected = before;
    expected[3 * 256 + 1] = expected[3 * 256 + 2] = 0;
    EXPECT_EQ(read_file("MSGTEXT.DAT"), expected);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(LINKS_ONLY), golden("links_clean"));
}

TEST_F(Mendall, CircularChainsAreCutWhereTheyCloseTheCircle) {
    build_board();
    poke_u16("MSGTEXT.DAT", 4 * 256 + 1, 2);  // 102: 2 -> 3 -> 4 -> 2
    poke_u16("MSGTEXT.DAT", 6 * 256 + 1, 6);  // 103: 5 -> 6 -> 6
    EXPECT_EQ(run(LINKS_ONLY), golden("links_circular"));
    EXPECT_EQ(peek_u16("MSGTEXT.DAT", 4 * 256 + 1), 0);
    EXPECT_EQ(peek_u16("MSGTEXT.DAT", 6 * 256 + 1), 0);
    EXPECT_EQ(peek_u16("MSGTEXT.DAT", 3 * 256 + 1), 4);
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(LINKS_ONLY), golden("links_clean"));
}

// A piece belongs to the first message of the walk that reaches it: a later
// message that runs into it has a bad link there and is cut before it, or deleted
// when it is its first piece; the earlier message keeps its text.
TEST_F(Mendall, PieceReachedByAnEarlierMessageIsABadLinkOfTheLaterOne) {
    const struct {
        const char* name;
        uint32_t offset;  // 102 has pieces 2, 3, 4; 103 has 5, 6
        uint16_t value;
        const char* lines;
        uint16_t message_keys;
    } cases[] = {
        {"later piece shared", 5 * 256 + 1, 3,
         "\nBad message link, recno = 3 (Message #103 truncated)", 3},
        {"first piece shared", 4 * 114 + 83, 3,
         "\nBad message link, recno = 3 (Message #103 deleted)", 2},
        {"earlier message runs into the later", 4 * 256 + 1, 5,
         "\nBad message link, recno = 5 (Message #103 deleted)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        build_board();
        const bool header = c.offset == 4 * 114 + 83;
        poke_u16(header ? "MSGHEAD.DAT" : "MSGTEXT.DAT", c.offset, c.value);
        EXPECT_EQ(run(LINKS_ONLY), golden("banner") + "\n\nExamining message files." + c.lines +
                                       "\nEnd Of Rebuild.\n");
        EXPECT_EQ(peek_u16("MSGKEY.DAT", INDEX_KEY_COUNT_AT), c.message_keys);
        EXPECT_EQ(peek_u16("MSGTEXT.DAT", 3 * 256 + 1), 4);  // 102 keeps 2 -> 3 -> 4
        if (c.message_keys == 3) {
            EXPECT_EQ(peek_u16("MSGTEXT.DAT", 5 * 256 + 1), 0);
        }
        EXPECT_TRUE(set_is_sound());
        EXPECT_EQ(run(LINKS_ONLY), golden("links_clean"));
    }
}

struct OptionCase {
    const char* golden;
    std::vector<std::string> args;
    const char* input;
    const char* warnings;  // one line on standard error per ignored argument
};

class MendallOptions : public Mendall, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(MendallOptions, TranscriptMatches) {
    build_board();
    EXPECT_EQ(run(GetParam().args, GetParam().input), golden(GetParam().golden));
    EXPECT_EQ(warnings, GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MendallOptions,
    ::testing::Values(OptionCase{"options_lowercase", {"-g:y", "-f:n", "-m:n"}, "", ""},
                      OptionCase{"options_lowercase", {"-G:yes", "-F:x", "-L:"}, "", ""},
                      OptionCase{"options_no_general", {"-G:N"}, "n", ""},
                      OptionCase{"options_no_colon",
                                 {"-G", "-GY", "G:Y", "-Q:Y", "-", ""},
                                 "n n",
                                 "mendall: ignoring argument -G\n"
                                 "mendall: ignoring argument -GY\n"
                                 "mendall: ignoring argument G:Y\n"
                                 "mendall: ignoring argument -Q:Y\n"
                                 "mendall: ignoring argument -\n"
                                 "mendall: ignoring argument \n"},
                      OptionCase{"options_nothing", {"-G:x", "-L:N", "-G:Y", "-G:N"}, "", ""},
                      OptionCase{"options_yes_typed", {}, "yes\nn\nn\n", ""},
                      OptionCase{"options_input_ends", {}, "", ""}));

// A data file that does not exist is made again only on a yes to the question
// that names it; no and the end of the input end the run as before, with nothing
// written.
TEST_F(Mendall, MissingDataFileEndsTheRebuildWithoutLinkCheck) {
    for (const char* answer : {"n", ""}) {
        SCOPED_TRACE(std::string("answer \"") + answer + "\"");
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        build_board();
        std::filesystem::remove("USERDESC.DAT");
        const auto before = read_file("USERKEY.DAT");
        EXPECT_EQ(run(REPAIR, answer), golden("missing_data_file"));
        EXPECT_EQ(err,
                  "mendall: USERDESC.DAT: No such file or directory (restore it, or run mendall "
                  "again and answer yes to create it empty)\n");
        EXPECT_FALSE(std::filesystem::exists("USERDESC.DAT"));
        EXPECT_EQ(read_file("USERKEY.DAT"), before);
    }
}

TEST_F(Mendall, MissingDataFileIsCreatedEmptyOnAYesAndItsIndexesEmptied) {
    const struct {
        const char* file;
        const char* index;  // "" = none
        uint32_t record_length;
    } cases[] = {{"USERDESC.DAT", "USERKEY.DAT", 128}, {"CALLER.DAT", "", 72},
                 {"UDHEAD.DAT", "UDKEY2.DAT", 107}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        build_board();
        std::filesystem::remove(c.file);
        const std::string out = run(REPAIR, "y");
        const std::string question = std::string("\nData file ") + c.file +
                                     " does not exist. Create it empty (Y/N)? \nData file created "
                                     "empty (" +
                                     std::to_string(c.record_length) + "-byte records).";
        EXPECT_NE(out.find(question), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("\nEnd Of Rebuild.\n")) << out;
        const uint32_t header_area = (c.record_length + 127) / c.record_length * c.record_length;
        EXPECT_EQ(file_size(c.file), header_area);
        EXPECT_EQ(peek_u16(c.file, DATA_RECORD_LENGTH_AT), c.record_length);
        if (c.index[0] != '\0') {
            EXPECT_EQ(peek_u16(c.index, INDEX_KEY_COUNT_AT), 0);
        }
        EXPECT_TRUE(set_is_sound());
    }
}

// A file to be made where CRV.P puts it, in a directory that is not there (or a
// file in place of the directory): the line says to make the directory or
// correct CRV.P, and nothing is made.
TEST_F(Mendall, AFileToBeMadeInADirectoryThatIsNotThereSaysSo) {
    const struct {
        const char* line;
        const char* edited;
        const char* final_line;
        const char* named;
    } cases[] = {
        {"CALLER.DAT 72 0", "NO/CALLER.DAT 72 0", "Error Code 17  File 4", "NO/CALLER.DAT"},
        {"1 USERKEY.DAT", "1 NO/USERKEY.DAT", "Error Code 16  File 1", "NO/USERKEY.DAT"},
        {"1 USERKEY.DAT", "1 CRV.P/USERKEY.DAT", "Error Code 16  File 1", "CRV.P/USERKEY.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edited);
        for (const char* name : BOARD_FILES) std::filesystem::remove(name);
        write_text("CRV.P", SHIPPED_PARAMETERS);
        build_board();
        write_text("CRV.P", parameters_with(c.line, c.edited));
        const std::string out = run(REPAIR, "y");
        EXPECT_TRUE(out.ends_with(std::string("\nEnd of Rebuild - ") + c.final_line + "\n")) << out;
        EXPECT_TRUE(err.starts_with(std::string("mendall: ") + c.named + ": ")) << err;
        EXPECT_TRUE(err.ends_with(" (the directory CRV.P puts it in does not exist: make the "
                                  "directory, or correct CRV.P)\n"))
            << err;
        EXPECT_FALSE(std::filesystem::exists("NO"));
    }
}

TEST_F(Mendall, RecordLengthAbove1024IsRefusedBeforeTheFileIsOpened) {
    build_board();
    // A set that is not the board's: its third data file is not USERDESC.DAT.
    write_text("CRV.P", parameters_with("USERDESC.DAT 128 1", "USERS.DAT 1025 1"));
    EXPECT_EQ(run(REPAIR), golden("record_length_1025"));
    EXPECT_EQ(err,
              "mendall: USERS.DAT: status 120: CRV.P gives it 1025-byte records, above the 1024 "
              "bytes MENDALL's record buffer holds\n");
}

// Faults of the parameter file, and inputs that would overflow a buffer or loop
// without end, end the rebuild phase; the final line names the status and the
// file, data file, key number or group position it concerns.
// The advice after a fault of CRV.P.
#define FIX_CRV_P                                                                   \
    " (correct CRV.P: the board's parameter file; a copy is installed as " \
    CRV_INSTALLED_PARAMETERS ")"

struct Refusal {
    const char* name;
    void (*prepare)();
    const char* input;
    const char* final_line;
    const char* detail;  // the line on standard error that says what the code means
};

class MendallRefusals : public Mendall, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MendallRefusals, FinalLineNamesTheStatus) {
    build_board();
    GetParam().prepare();
    const std::string out = run(REPAIR, GetParam().input);
    const std::string tail = GetParam().final_line;
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(out.find("Examining message files"), std::string::npos);
    EXPECT_EQ(err, "mendall: " + std::string(GetParam().detail) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MendallRefusals,
    ::testing::Values(
        Refusal{"DataPathOf64Characters",
                [] {
                    write_text("CRV.P", parameters_with("MSGHEAD.DAT 114 1",
                                                        std::string(64, 'M') + " 114 1"));
                },
                "", "\n\nEnd of Rebuild - Error Code 106  File 0\n",
                "CRV.P: status 106: the group of data file 0 is incomplete: field 6 is longer than "
                "63 characters" FIX_CRV_P},
        Refusal{"IndexPathOf64Characters",
                [] {
                    write_text("CRV.P",
                               parameters_with("0 MSGKEY.DAT", "0 " + std::string(64, 'K')));
                },
                "", "No data file rebuild necessary.\nEnd of Rebuild - Error Code 111  File 0\n",
                "CRV.P: status 111: index group 1 of MSGHEAD.DAT is incomplete: field 10 is longer "
                "than 63 characters" FIX_CRV_P},
        Refusal{
            "ThirdIndexGroupMissing",
            [] { write_text("CRV.P", parameters_with("UDHEAD.DAT 107 2", "UDHEAD.DAT 107 3")); },
            "", "No index file rebuild necessary.\nEnd of Rebuild - Error Code 111  File 2\n",
            "CRV.P: status 111: index group 3 of UDHEAD.DAT is incomplete: field 60 \"CALLER.DAT\" "
            "is not a number of 16 bits" FIX_CRV_P},
        Refusal{"SegmentBeyondTheRecord",
                [] { write_text("CRV.P", parameters_with("3 4\n", "112 4\n")); }, "",
                "No data file rebuild necessary.\nEnd of Rebuild - Error Code 110  File 0\n",
                "CRV.P: status 110: key 0 (MSGKEY.DAT): segment 1 (offset 112, length 4) does not "
                "lie inside a record of 114 bytes" FIX_CRV_P},
        Refusal{"HeaderRecordLengthAbove1024Kept",
                [] { poke_u16("CALLER.DAT", DATA_RECORD_LENGTH_AT, 2000); }, "n",
                "(Y/N)? \nEnd of Rebuild - Error Code 120  File 4\n",
                "CALLER.DAT: status 120: has the record length 2000 in its header, above the "
                "1024 bytes MENDALL's record buffer holds"},
        Refusal{"KeyLengthAbove48OnARepairPath",
                [] {
                    poke("UDKEY1.DAT", INDEX_UPDATE_FLAG_AT, {0xFF});
                    write_text("CRV.P", parameters_with("2 UDKEY1.DAT 15 0 0 0 0 1\n3 15",
                                                        "2 UDKEY1.DAT 49 0 0 0 0 2\n3 15\n20 34"));
                },
                // Refused as the file-set open refuses it, before the index is touched.
                "", "No data file rebuild necessary.\nEnd of Rebuild - Error Code 45  File 2\n",
                "CRV.P: status 45: key 2 (UDKEY1.DAT): key length 49 is outside 1 to 48" FIX_CRV_P},
        Refusal{
            "NodeSizeOfAFlaggedIndexKept",
            [] {
                poke("UDKEY2.DAT", INDEX_UPDATE_FLAG_AT, {0xFF});
                poke_u16("UDKEY2.DAT", INDEX_NODE_SIZE_AT, 0x8000);
            },
            "n", "(Y/N)? \nEnd of Rebuild - Error Code 40  File 3\n",
            "UDKEY2.DAT: status 40: has a node size larger than the node units of CRV.P allow"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ParameterFile, MendallRefusals,
    ::testing::Values(
        Refusal{"Missing", [] { std::filesystem::remove("CRV.P"); }, "",
                "\nEnd of Rebuild - Error Code 102  File 0\n",
                "CRV.P: No such file or directory (the board's parameter "
                "file; a copy is installed as " CRV_INSTALLED_PARAMETERS ")"},
        Refusal{"HeaderIncomplete",
                [] { write_text("CRV.P", parameters_with("100 4 4 5 0", "100 4 4 5")); }, "",
                "\nEnd of Rebuild - Error Code 103  File 0\n",
                "CRV.P: status 103: the header group is incomplete: field 5 \"MSGHEAD.DAT\" is not a "
                "number of 16 bits" FIX_CRV_P},
        Refusal{"ElevenDataFiles",
                [] { write_text("CRV.P", parameters_with("100 4 4 5 0", "100 4 4 11 0")); }, "",
                "\nEnd of Rebuild - Error Code 104  File 0\n",
                "CRV.P: status 104: data_files 11 is outside 0 to 10" FIX_CRV_P},
        Refusal{"TwentyOneKeys",
                [] { write_text("CRV.P", parameters_with("100 4 4 5 0", "100 21 4 5 0")); }, "",
                "\nEnd of Rebuild - Error Code 105  File 0\n",
                "CRV.P: status 105: index_files 21 is outside 0 to 20" FIX_CRV_P},
        Refusal{"TwoBuffers",
                [] { write_text("CRV.P", parameters_with("100 4 4 5 0", "2 4 4 5 0")); }, "",
                "\nEnd of Rebuild - Error Code 11  File 0\n",
                "CRV.P: status 11: buffers 2 is below 3" FIX_CRV_P},
        Refusal{"NoNodeUnit",
                [] { write_text("CRV.P", parameters_with("100 4 4 5 0", "100 4 0 5 0")); }, "",
                "\nEnd of Rebuild - Error Code 11  File 0\n",
                "CRV.P: status 11: node_units 0 is below 1" FIX_CRV_P},
        Refusal{"ElevenIndexGroups",
                [] {
                    write_text("CRV.P",
                               parameters_with("USERDESC.DAT 128 1", "USERDESC.DAT 128 11"));
                },
                "",
                "MSGTEXT.DAT.\n\nNo data file rebuild necessary.\n"
                "End of Rebuild - Error Code 107  File 2\n",
                "CRV.P: status 107: data file 2 (USERDESC.DAT): index count 11 is outside 0 to 10" FIX_CRV_P},
        Refusal{"KeyNumberNotBelowTheKeyCount",
                [] { write_text("CRV.P", parameters_with("3 UDKEY2.DAT", "4 UDKEY2.DAT")); }, "",
                "No index file rebuild necessary.\nEnd of Rebuild - Error Code 108  File 1\n",
                "CRV.P: status 108: index group 2 of UDHEAD.DAT (key 4): key number 4 is not below "
                "index_files 4" FIX_CRV_P},
        Refusal{"FourSegments",
                [] {
                    write_text("CRV.P", parameters_with("3 UDKEY2.DAT 18 0 1 0 0 2",
                                                        "3 UDKEY2.DAT 18 0 1 0 0 4"));
                },
                "", "No index file rebuild necessary.\nEnd of Rebuild - Error Code 109  File 3\n",
                "CRV.P: status 109: index group 2 of UDHEAD.DAT (key 3): segment count 4 is outside 0 "
                "to 3" FIX_CRV_P},
        Refusal{"NegativeKeyNumber",
                [] { write_text("CRV.P", parameters_with("3 UDKEY2.DAT", "-1 UDKEY2.DAT")); }, "",
                "No index file rebuild necessary.\nEnd of Rebuild - Error Code 22  File -1\n",
                "CRV.P: status 22: key number -1 (UDKEY2.DAT) is negative" FIX_CRV_P},
        Refusal{"SegmentsShortOfTheKeyLength",
                [] { write_text("CRV.P", parameters_with("3 UDKEY2.DAT 18", "3 UDKEY2.DAT 19")); },
                "", "No index file rebuild necessary.\nEnd of Rebuild - Error Code 115  File 3\n",
                "CRV.P: status 115: key 3 (UDKEY2.DAT): the segment lengths add up to 16, the key "
                "length 19 needs 17" FIX_CRV_P}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The link check refuses a set it cannot walk, with one line that says why, and
// leaves every file as it was: headers longer than its buffer; a key 0 on another
// data file (the walk reads headers through key 0 and deletes them from data file 0,
// so it would read longer records into the header buffer); a file left open by a
// crash (it opens the set as the board does, and the line says that the rebuild
// phase repairs it).
TEST_F(Mendall, LinkCheckRefusesASetItCannotWalk) {
    const std::string examined =
        golden("banner") + "\n\nExamining message files.\nEnd Of Rebuild - Error code ";
    const struct {
        const char* name;
        std::string parameters;
        void (*damage)();
        std::string out;
        const char* err;
    } cases[] = {
        {"HeadersLongerThanItsBuffer", SHIPPED_PARAMETERS,
         [] { poke_u16("MSGHEAD.DAT", DATA_RECORD_LENGTH_AT, 228); }, golden("links_record_length"),
         "mendall: MSGHEAD.DAT: status 120: has a record length that is not positive, above "
         "1024 or not the board's\n"},
        {"KeyZeroOnAnotherDataFile",
         replaced(parameters_with("0 MSGKEY.DAT", "1 MSGKEY.DAT"), "1 USERKEY.DAT",
                  "0 USERKEY.DAT"),
         [] {}, examined + "22\n",
         "mendall: USERKEY.DAT: status 22: key 0 does not index the message headers of data "
         "file 0\n"},
        {"SetLeftOpen", SHIPPED_PARAMETERS, [] { poke("UDHEAD.DAT", DATA_UPDATE_FLAG_AT, {0xFF}); },
         examined + "15\n",
         "mendall: UDHEAD.DAT: status 15: was changed and not closed: its update flag is set "
         "(a general rebuild repairs it: run mendall -G:Y -F:N -L:Y)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text("CRV.P", c.parameters);
        build_board();
        c.damage();
        const auto before = snapshot();
        EXPECT_EQ(run(LINKS_ONLY), c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(snapshot(), before);
    }
}

// A failure that stops the link check is explained with the file it concerns:
// MSGTEXT.DAT for the cut of a chain, and for a record operation or the close of
// the set the file the record layer names, instead of file 0 of the run.
TEST_F(Mendall, LinkCheckFailureNamesTheFileItConcerns) {
    const struct {
        const char* fault;
        const char* out_end;
        std::string detail;
    } cases[] = {
        // Transfer 16 reads the last good piece of message 102 again for the cut.
        {"read:16", "(Message #102 truncated)\nEnd Of Rebuild - Error code 36\n",
         "MSGTEXT.DAT: status 36: could not be read in full: record 3 (256-byte blocks): 0 of 256 "
         "bytes read: Input/output error"},
        // Transfer 17 flags MSGTEXT.DAT's header before the cut is written.
        {"write:17", "(Message #102 truncated)\nEnd Of Rebuild - Error code 37\n",
         "MSGTEXT.DAT: status 37: could not be written in full: the header (256-byte blocks): 128 "
         "of 256 bytes written: No space left on device"},
        // Transfer 22 writes MSGTEXT.DAT's clean header as the set is closed.
        {"write:22",
         "(Message #102 truncated)\nCould not close data file 1. Error 37.\n"
         "End Of Rebuild - Error code 37\n",
         "MSGTEXT.DAT: status 37: could not be written in full: the header (256-byte blocks): 128 "
         "of 256 bytes written: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        build_board();
        poke_u16("MSGTEXT.DAT", 3 * 256 + 1, 999);  // message 102 goes bad after its first piece
        const auto failed = test_support::run_program(CRV_MENDALL_BIN, LINKS_ONLY, dir.path(), "",
                                                      {std::string("CRV_BLK_FAIL=") + c.fault});
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_TRUE(failed.out.ends_with(c.out_end)) << failed.out;
        EXPECT_EQ(failed.err, "mendall: " + c.detail + "\n");
    }
}

// The walk reads the headers, key 0's nodes and the text pieces through the record
// layer; a read that fails there leaves headers unchecked. Every read of a clean
// board's link check is failed in turn (an I/O error): each run ends with the
// failure's status and a line naming the file, never as a quiet "End Of
// Rebuild.", and never deletes or cuts a message for a piece the system could not
// read. Text pieces are among the reads failed.
TEST_F(Mendall, LinkCheckReadFailureIsNeverAQuietSuccess) {
    build_board();
    const auto clean = test_support::run_program(CRV_MENDALL_BIN, LINKS_ONLY, dir.path(), "",
                                                 {"CRV_BLK_COUNTS=" + dir.file("counts")});
    ASSERT_EQ(clean.exit_code, 0);
    std::ifstream counts(dir.file("counts"));
    std::string word;
    int reads = 0;
    while (counts >> word && word != "reads") {
    }
    counts >> reads;
    ASSERT_GT(reads, 8);  // the headers, key 0's node, three headers and their pieces

    int stopped = 0;
    for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n));
        build_board();
        const auto failed = test_support::run_program(
            CRV_MENDALL_BIN, LINKS_ONLY, dir.path(), "", {"CRV_BLK_FAIL=read:" + std::to_string(n)});
        EXPECT_EQ(failed.out.find("Bad message link"), std::string::npos) << failed.out;
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_TRUE(failed.out.ends_with("End Of Rebuild - Error code 36\n")) << failed.out;
        if (failed.err.find("mendall: MSGTEXT.DAT: status 36: could not be read in full: record ") !=
            std::string::npos)
            ++stopped;
    }
    EXPECT_GT(stopped, 0);
}

// A header with a wrong signature keeps capacities of its own; the regrown tree
// must use the ones its node size and key length give.
TEST_F(Mendall, RepairedHeaderTakesCapacitiesFromItsNodeSize) {
    BoardShape shape;
    shape.file_entries = 60;  // two leaves' worth of 15-byte keys
    build_board(shape);
    poke_u16("UDKEY1.DAT", 0, 0x0012);  // signature
    poke_u16("UDKEY1.DAT", 2, 200);     // leaf capacity
    run(REPAIR, "y");
    EXPECT_EQ(peek_u16("UDKEY1.DAT", 2), (512 - 7) / (15 + 2));
    EXPECT_TRUE(set_is_sound());
    EXPECT_EQ(run(REPAIR), golden("clean_set"));
}

// Record 65535 is the last a record number can name: the scan stops there instead
// of wrapping to 0, and the full file comes out repaired (not flagged for ever).
TEST_F(Mendall, DataRebuildOfAFullFileEndsAtRecord65535) {
    write_text("CRV.P", "3 0 1 1 0\nTINY.DAT 3 0\n");
    std::vector<uint8_t> bytes(65537u * 3, 0);
    bytes[0] = 0x11;
    bytes[2] = 3;              // record length; the header area is records 0 to 42
    bytes[10] = 0xFF;          // update flag
    bytes[1000u * 3] = 0xFF;   // released
    bytes[65535u * 3] = 0xFF;  // released, the last record
    bytes[65536u * 3] = 0x5A;  // beyond the last record number: never touched
    test_support::write_file("TINY.DAT", bytes);
    const std::string scanned_marks((65535 - 43 + 1) / 128, 'd');
    EXPECT_EQ(run({"-G:Y", "-F:N", "-L:N"}),
              golden("banner") + "\n\nExamining data file TINY.DAT." +
                  "\nData File is corrupt (flag = -1).\n\nRebuilding data file.\n" + scanned_marks +
                  "\nExhausted data record numbers." +
                  "\nData file rebuild complete (65491 active records).\nEnd Of Rebuild.\n");
    EXPECT_EQ(peek_u16("TINY.DAT", DATA_LAST_RECORD_AT), 65535);
    EXPECT_EQ(peek_u16("TINY.DAT", DATA_FREE_HEAD_AT), 65535);
    EXPECT_EQ(peek_u16("TINY.DAT", 65535u * 3 + 1), 1000);
    EXPECT_EQ(peek_u16("TINY.DAT", DATA_UPDATE_FLAG_AT) & 0xFF, 0);
    const auto after = read_file("TINY.DAT");
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after[65536u * 3], 0x5A);
}

// A header record length of 1 or 2, kept on the operator's answer, leaves no room
// for the whole free-chain link after the deleted mark: the rebuild relinks the
// released records with the bytes that fit and writes nothing past a record.
TEST_F(Mendall, DataRebuildOfRecordsTooShortForTheirLink) {
    for (uint8_t length : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(length));
        write_text("CRV.P", "3 0 1 1 0\nTINY.DAT 3 0\n");
        const uint32_t first = dat_header_records(length);  // 128 or 64 header records
        std::vector<uint8_t> bytes((first + 3) * length, 0);
        bytes[0] = 0x11;
        bytes[2] = length;                   // record length in the header
        bytes[8] = uint8_t(first + 2);       // last record
        bytes[10] = 0xFF;                    // update flag
        bytes[first * length] = 0xFF;        // released
        bytes[(first + 2) * length] = 0xFF;  // released, the highest
        test_support::write_file("TINY.DAT", bytes);
        const std::string out = run({"-G:Y", "-F:N", "-L:N"}, "n");
        EXPECT_NE(out.find("\nData file rebuild complete (1 active records).\nEnd Of Rebuild.\n"),
                  std::string::npos)
            << out;
        const auto after = read_file("TINY.DAT");
        ASSERT_EQ(after.size(), bytes.size());
        EXPECT_EQ(peek_u16("TINY.DAT", DATA_FREE_HEAD_AT), first + 2);
        EXPECT_EQ(after[first * length], 0xFF);
        EXPECT_EQ(after[(first + 2) * length], 0xFF);
        if (length == 2) {
            // The low byte of the link to the record released before it.
            EXPECT_EQ(after[first * length + 1], 0);
            EXPECT_EQ(after[(first + 2) * length + 1], uint8_t(first));
        }
        EXPECT_EQ(after[(first + 1) * length], 0);  // the live record is untouched
    }
}

// A file shorter than its header says is damaged: it is rebuilt without -F:Y (and
// a data file's indexes with it), and the next run finds nothing to repair.
TEST_F(Mendall, FileCutShortOfItsHeaderIsRebuiltUnforced) {
    struct Cut {
        const char* file;
        uint32_t size;
        const char* rebuilt;  // the transcript's lines for it
    };
    const Cut cuts[] = {
        {"USERKEY.DAT", 600,
         "\n\nExamining index file USERKEY.DAT.\nIndex File is cut short (600 bytes, its header "
         "counts 1024).\n\nRebuilding index file "},
        {"USERDESC.DAT", 3 * 128 + 50,
         "\n\nExamining data file USERDESC.DAT.\nData File is cut short (434 bytes, its header "
         "counts 512).\n\nRebuilding data file."},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.file);
        build_board();
        resize_file(c.file, c.size);
        const test_support::RunResult r =
            test_support::run_program(CRV_MENDALL_BIN, REPAIR, dir.path(), "");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.rebuilt), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(set_is_sound());
        EXPECT_EQ(run(REPAIR), golden("clean_set"));
    }
}

// An index header whose key length no key buffer holds is refused by the index
// open, and MENDALL makes the header again from CRV.P, as for a header shorter
// than 128 bytes: no question, the index rebuilt.
TEST_F(Mendall, IndexKeyLengthOutOfRangeIsMadeAgainFromTheParameterFile) {
    for (uint16_t key_length : {0, 49, 0x8000}) {
        SCOPED_TRACE(key_length);
        build_board();
        poke_u16("USERKEY.DAT", INDEX_KEY_LENGTH_AT, key_length);
        const std::string out = run(REPAIR);
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        EXPECT_NE(out.find("\n\nExamining index file USERKEY.DAT.\n\nRebuilding index file "),
                  std::string::npos)
            << out;
        EXPECT_TRUE(out.ends_with("\nEnd Of Rebuild.\n")) << out;
        EXPECT_EQ(peek_u16("USERKEY.DAT", INDEX_KEY_LENGTH_AT), 26);
        EXPECT_TRUE(set_is_sound());
    }
}

// What lies beside the set can show it is no sound 4.20 set: the .OLD files of a
// conversion cut short (the set may be half made), or the SYSINFO.DAT of a 3.04
// board that uplevel has not converted (its files would be taken for a damaged
// set). MENDALL names them and asks before it changes anything: yes goes on; no,
// and the end of the input, end the run with every file as it was and exit
// status 1.
TEST_F(Mendall, WhatLiesBesideTheSetIsNamedAndAskedAboutFirst) {
    struct Left {
        const char* name;
        const char* text;
    };
    struct Case {
        std::vector<Left> left;
        const char* input;
        bool goes_on;
        std::string question;
        std::string refused;  // standard error after a no
    };
    const std::vector<Left> old_files = {{"CFGINFO.OLD", "3.04 configuration"},
                                         {"sysinfo.old", "3.04 counts"}};
    const std::string unfinished =
        "\nWARNING: a conversion did not finish. Files left: CFGINFO.OLD sysinfo.old"
        "\n\tRepairing the set now may lose the board (see uplevel(1), RECOVERY)."
        "\n\tDo you wish to continue (Y/N)? ";
    const std::string unfinished_refused =
        "mendall: CFGINFO.OLD sysinfo.old: a conversion did not finish; nothing was changed "
        "(The renaming did not finish and nothing new was written: run uplevel --undo, which "
        "renames each .OLD file back to its .DAT name.)\n";
    const auto unconverted = [](const std::string& system_info) {
        return "\nWARNING: " + system_info +
               " is here: this is a 3.04 board that uplevel has not converted."
               "\n\tRepairing it as a 4.20 set would destroy it (convert it with uplevel)."
               "\n\tDo you wish to continue (Y/N)? ";
    };
    const auto unconverted_refused = [](const std::string& system_info) {
        return "mendall: " + system_info +
               ": a 3.04 board that uplevel has not converted; nothing was changed (convert it "
               "with uplevel)\n";
    };
    const Case cases[] = {
        {old_files, "y\n", true, unfinished, ""},
        {old_files, "n\n", false, unfinished, unfinished_refused},
        {old_files, "", false, unfinished, unfinished_refused},
        {{{"SYSINFO.DAT", "3.04 counts"}}, "y\n", true, unconverted("SYSINFO.DAT"), ""},
        {{{"sysinfo.dat", "3.04 counts"}},
         "n\n",
         false,
         unconverted("sysinfo.dat"),
         unconverted_refused("sysinfo.dat")},
        {{{"SYSINFO.DAT", "3.04 counts"}},
         "",
         false,
         unconverted("SYSINFO.DAT"),
         unconverted_refused("SYSINFO.DAT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left.front().name) + " \"" + c.input + "\"");
        build_board();
        poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});  // a rebuild would write it
        for (const Left& file : c.left) write_text(file.name, file.text);
        const auto before = snapshot();
        const test_support::RunResult r =
            test_support::run_program(CRV_MENDALL_BIN, REPAIR, dir.path(), c.input);
        EXPECT_NE(r.out.find(c.question), std::string::npos) << r.out;
        if (c.goes_on) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_TRUE(r.out.ends_with("\nEnd Of Rebuild.\n")) << r.out;
            EXPECT_TRUE(set_is_sound());
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(r.out.ends_with(c.question + "\n")) << r.out;
            EXPECT_EQ(r.err, c.refused);
            EXPECT_EQ(snapshot(), before);
        }
        for (const Left& file : c.left) std::filesystem::remove(file.name);
    }
}

// Names CRV.P gives that hold an escape sequence reach the operator's screen
// escaped, on standard output and standard error, whichever line names them.
TEST_F(Mendall, ControlCharactersInTheNamesOfCrvPAreEscaped) {
    SKIP_ON_WINDOWS("its file names cannot hold control characters");
    std::string parameters = SHIPPED_PARAMETERS;
    parameters.replace(parameters.find("CALLER.DAT"), 10, "CA\x1b[31mL.DAT");
    parameters.replace(parameters.find("UDKEY1.DAT"), 10, "UD\x1b[2JK1.DAT");
    write_text("CRV.P", parameters);
    build_board();
    const struct {
        const char* name;
        void (*damage)();
        std::vector<std::string> args;
        const char* input;
        std::vector<std::string> shown;
    } cases[] = {
        {"forced rebuild",
         [] {},
         {"-G:Y", "-F:Y", "-L:N"},
         "",
         {"Examining data file CA\\x1B[31mL.DAT.", "Examining index file UD\\x1B[2JK1.DAT."}},
        {"foreign signature",
         [] { poke("CA\x1b[31mL.DAT", 0, {0x00}); },
         REPAIR,
         "n",
         {"mendall: CA\\x1B[31mL.DAT: its signature is 0x"}},
        {"missing data file",
         [] { std::filesystem::remove("CA\x1b[31mL.DAT"); },
         REPAIR,
         "n",
         {"Data file CA\\x1B[31mL.DAT does not exist.", "mendall: CA\\x1B[31mL.DAT: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const std::string out = run(c.args, c.input);
        const std::string shown = out + warnings + err;
        for (const std::string& line : c.shown)
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    }
}

// A transcript the output cannot take (a full disk) is said on standard error and
// ends with exit status 2, for each program, never as a run that was read.
TEST_F(Mendall, ATranscriptTheOutputCannotTakeFails) {
    SKIP_ON_WINDOWS("there is no /dev/full to write to");
    build_board();
    std::filesystem::create_directory("AREA");
    write_text("AREA/NEW.TXT", "new\n");
    const struct {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {CRV_MENDALL_BIN, REPAIR},
        {CRV_SHELVER_BIN, {"-D:1", "-N", "AREA/*.*"}},
        {CRV_UPLEVEL_BIN, {"--help"}},
    };
    for (const auto& c : cases) {
        const std::string name = std::filesystem::path(c.program).stem().string();
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"-c", "\"$0\" \"$@\" > /dev/full", c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test_support::RunResult r =
            test_support::run_program("/bin/sh", args, dir.path(), "");
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, name +
                             ": standard output: No space left on device (the transcript "
                             "is incomplete; free space where it goes, then see the set with "
                             "crvcheck)\n");
    }
}

}  // namespace
