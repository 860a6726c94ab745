// Tests of the read-only checker: sound sets (built through the record manager,
// converted by UPLEVEL, rebuilt by MENDALL, extended by SHELVER) give no finding
// and exit 0; each single damage is found, named, and gets the right verdict and
// exit code; no input makes it crash, and it never changes a byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record_manager/format.h"
#include "record_manager/record_manager.h"
#include "tests/support/platform_skips.h"
#include "tests/support/isam_fixtures.h"
#include "tests/support/json_reader.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;
using test_support::read_file;
using test_support::run_program;
using test_support::write_text;

using Findings = std::set<std::pair<std::string, std::string>>;  // (file, check)

const char* const SET_FILES[] = {"MSGHEAD.DAT",  "MSGKEY.DAT",  "MSGTEXT.DAT",
                                 "USERDESC.DAT", "USERKEY.DAT", "UDHEAD.DAT",
                                 "UDKEY1.DAT",   "UDKEY2.DAT",  "CALLER.DAT"};

constexpr uint32_t USER_LENGTH = 128, MESSAGE_LENGTH = 114, TEXT_LENGTH = 256, NODE_SIZE = 512;
constexpr uint32_t FIRST_TEXT_AT = 83, NEXT_TEXT_AT = 1;
constexpr uint32_t ROOT_NODE_AT = index_header::root_node, RIGHT_LINK_AT = node_layout::right_link,
                   LEFT_LINK_AT = node_layout::left_link;

// Every (file, check) pair of a --json report.
Findings findings_of(const std::string& json) {
    Findings out;
    static const std::regex token(R"re(\{"name":"([^"]*)","kind"|"check":"([^"]*)")re");
    std::string file;
    for (std::sregex_iterator it(json.begin(), json.end(), token), end; it != end; ++it) {
        if ((*it)[1].matched)
            file = (*it)[1];
        else
            out.insert({file, (*it)[2]});
    }
    return out;
}

class Crvcheck : public ::testing::Test {
   protected:
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};

    void SetUp() override { write_text("CRV.P", SHIPPED_PARAMETERS); }

    // Messages 101..104 with pieces 1, 3, 2, 1 (text records 1; 2-4; 5-6; 7),
    // headers at records 2..5; 30 users (two leaves in USERKEY.DAT), of which
    // records 2 and 3 are deleted again, so the user file's free chain is 3 -> 2.
    void build_sound_set() {
        BoardShape shape;
        shape.message_pieces = {1, 3, 2, 1};
        shape.users = 30;
        build_board(shape);
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
        uint8_t first[USER_LENGTH], second[USER_LENGTH];
        ASSERT_EQ(isam_read_record(2, 2, first), 0);
        ASSERT_EQ(isam_delete(2), 0);
        ASSERT_EQ(isam_read_record(2, 3, second), 0);
        ASSERT_EQ(isam_delete(2), 0);
        ASSERT_EQ(isam_close_set(), 0);
        ASSERT_EQ(free_chain("USERDESC.DAT"), (std::vector<uint16_t>{3, 2}));
    }

    test_support::RunResult run(const std::vector<std::string>& args) {
        return run_program(CRV_CRVCHECK_BIN, args, dir.path(), "");
    }

    // When the report says MENDALL repairs all it found, runs MENDALL with the
    // report's options, answering yes to every question; true when it ran.
    bool repair_as_the_verdict_says() {
        const test_support::Json report = test_support::parse_json(run({"--json"}).out);
        if (report["verdict"].text != "damaged" || !report["mendall_repairs_all"].boolean)
            return false;
        std::vector<std::string> options;
        std::istringstream words(report["mendall_command"].text);
        for (std::string w; words >> w;)
            if (w != "mendall") options.push_back(w);
        test_support::RunResult mend =
            run_program(CRV_MENDALL_BIN, options, dir.path(), std::string(40, 'y'));
        EXPECT_EQ(mend.exit_code, 0);
        EXPECT_NE(mend.out.find("\nEnd Of Rebuild.\n"), std::string::npos) << mend.out;
        return true;
    }

    using SetBytes = std::map<std::string, std::vector<uint8_t>>;

    SetBytes set_bytes() {
        SetBytes bytes;
        for (const char* name : SET_FILES) bytes[name] = read_file(name);
        return bytes;
    }

    // Puts the sound bytes back, then damages one file picked at random: 1 to
    // max_hits random bytes written over it and, once in cut_one_in rounds, its
    // end cut off. Returns the file's name; damaged holds what was written.
    const char* damage_one_file(std::mt19937& random, const SetBytes& sound, int max_hits,
                                int cut_one_in, std::vector<uint8_t>& damaged) {
        for (const auto& [name, bytes] : sound) test_support::write_file(name, bytes);
        const char* victim = SET_FILES[random() % std::size(SET_FILES)];
        damaged = sound.at(victim);
        const int hits = 1 + int(random() % max_hits);
        for (int h = 0; h < hits; ++h) damaged[random() % damaged.size()] = uint8_t(random());
        if (random() % cut_one_in == 0) damaged.resize(random() % damaged.size());
        test_support::write_file(victim, damaged);
        return victim;
    }

    // Runs with --json; the exit code must match the report's own.
    Findings check(int expected_exit) {
        test_support::RunResult r = run({"--json"});
        EXPECT_EQ(r.exit_code, expected_exit) << r.out << r.err;
        EXPECT_NE(r.out.find("\"exit_code\":" + std::to_string(expected_exit) + "}"),
                  std::string::npos)
            << r.out;
        return findings_of(r.out);
    }
};

TEST_F(Crvcheck, SoundSetHasNoFindingsAndIsLeftUnchanged) {
    build_sound_set();
    const SetBytes before = set_bytes();

    test_support::RunResult text = run({});
    EXPECT_EQ(text.exit_code, 0) << text.out;
    EXPECT_NE(text.out.find("USERDESC.DAT (data file 2): 28 records in use, 2 released, "
                            "last record 30: sound\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("USERKEY.DAT (key 1): 28 keys in 3 nodes, depth 2: sound\n"),
              std::string::npos)
        << text.out;
    EXPECT_TRUE(text.out.ends_with("Verdict: sound.\n")) << text.out;
    EXPECT_EQ(check(0), Findings{});

    for (const char* name : SET_FILES) EXPECT_EQ(read_file(name), before.at(name)) << name;
}

// key_count is 16 bits: an index of 32768 keys stores a word whose sign bit is set,
// and still agrees with its leaves.
TEST_F(Crvcheck, IndexOfMoreThan32767KeysIsSound) {
    BoardShape shape;
    shape.users = 32768;
    build_board(shape);
    test_support::RunResult text = run({});
    EXPECT_NE(text.out.find("USERKEY.DAT (key 1): 32768 keys in "), std::string::npos) << text.out;
    EXPECT_TRUE(text.out.ends_with("Verdict: sound.\n")) << text.out;
}

// A data file is read in pieces of 256 KB, 2048 user records each (records 1 to
// 2048, 2049 to 4096, ...): records on either side of a piece's edge are each
// seen as the records they are, and so is a tail after last_record that runs
// over an edge.
TEST_F(Crvcheck, RecordsAtTheEdgesOfTheReadPiecesAreSeen) {
    BoardShape shape;
    shape.users = 5000;
    build_board(shape);
    const uint32_t released[] = {2048, 2049, 4096, 4097};
    for (uint32_t r : released) poke("USERDESC.DAT", r * USER_LENGTH, {DELETED_MARK});
    // Records 5001 to 6145 after last_record 5000, each of its own bytes, the last
    // one the first record of a piece, then zero records to 6200.
    std::vector<uint8_t> bytes = read_file("USERDESC.DAT");
    ASSERT_EQ(bytes.size(), 5001 * USER_LENGTH);
    for (uint32_t r = 5001; r <= 6145; ++r) {
        std::vector<uint8_t> record(USER_LENGTH, 0);
        record[0] = 1;
        for (uint32_t i = 1; i < USER_LENGTH; ++i) record[i] = uint8_t(i % 2 ? r : r >> 8);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    bytes.resize(6201 * USER_LENGTH, 0);
    test_support::write_file("USERDESC.DAT", bytes);

    test_support::RunResult text = run({});
    EXPECT_EQ(text.exit_code, 1);
    for (uint32_t r : released) {
        const std::string n = std::to_string(r);
        EXPECT_NE(text.out.find("released record " + n + " is not on the free chain"),
                  std::string::npos)
            << n << "\n"
            << text.out;
        EXPECT_NE(text.out.find("points to released record " + n + " ["), std::string::npos)
            << n << "\n"
            << text.out;
    }
    EXPECT_NE(text.out.find("active_records is 5000, the file holds 4996 records in use"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("records 5001 to 6145 lie beyond last_record 5000"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("records 6146 to 6200 at the end of the file are all zero bytes"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(check(1), (Findings{{"USERDESC.DAT", "active_records"},
                                  {"USERDESC.DAT", "free_chain_missing"},
                                  {"USERDESC.DAT", "last_record"},
                                  {"USERDESC.DAT", "zero_tail"},
                                  {"USERKEY.DAT", "key_released"}}));
}

// The board's directory given by its full name, one of whose components is beyond
// ASCII (on Windows that name reaches the program through its UTF-16 command line).
TEST_F(Crvcheck, DirectoryArgumentIsChecked) {
    const std::string board = "Br\xC3\xA4" "det";
    std::filesystem::create_directory(test_support::host_path(board));
    {
        test_support::ScopedCwd inside(test_support::host_path(board));
        write_text("CRV.P", SHIPPED_PARAMETERS);
        build_sound_set();
    }
    test_support::RunResult r =
        run_program(CRV_CRVCHECK_BIN, {dir.path().string() + "/" + board}, "/", "");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Verdict: sound.\n")) << r.out;
}

// A set written by the three programs: UPLEVEL converts a generated 3.04 set
// (message numbers beyond 255 exercise the binary key order), MENDALL rebuilds
// every file in its batch order, SHELVER adds entries to the file area.
TEST_F(Crvcheck, SetsWrittenByTheProgramsAreSound) {
    ASSERT_EQ(
        run_program(CRV_CRVGEN_BIN, {"--users", "120", "--messages", "300", "--files", "90", "."},
                    dir.path(), "")
            .exit_code,
        0);
    ASSERT_EQ(run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n").exit_code, 0);
    EXPECT_EQ(check(0), Findings{}) << "after UPLEVEL";

    ASSERT_EQ(run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, dir.path(), "").exit_code, 0);
    EXPECT_EQ(check(0), Findings{}) << "after MENDALL";

    std::filesystem::create_directory("new");
    for (int i = 0; i < 40; ++i) write_text("new/N" + std::to_string(i) + ".TXT", "x");
    ASSERT_EQ(run_program(CRV_SHELVER_BIN, {"-N", "new/"}, dir.path(), "").exit_code, 0);
    EXPECT_EQ(check(0), Findings{}) << "after SHELVER";
}

// An index that suppresses null keys: a record whose key is all null bytes has
// no key, and a key added for it is damage that a forced rebuild removes.
TEST_F(Crvcheck, SuppressedNullKeyMustBeAbsent) {
    write_text("CRV.P", "10 1 4 1 0\nKEYED.DAT 20 1\n0 KEYED.IDX 10 0 0 1 0 1\n1 10\n");
    build_keyed_file(30, 20, 10);
    const uint8_t null_record[20] = {};
    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    ASSERT_EQ(isam_add(0, null_record), 0);
    const uint16_t null_recno = dat_control(0)->last_record;
    ASSERT_EQ(isam_close_set(), 0);
    EXPECT_EQ(check(0), Findings{});

    ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    const uint8_t null_key[10] = {};
    ASSERT_EQ(idx_add_key(0, null_key, null_recno, SPLIT_MIDDLE), 0);
    ASSERT_EQ(isam_close_set(), 0);
    EXPECT_EQ(check(1), (Findings{{"KEYED.IDX", "null_key"}}));

    ASSERT_TRUE(repair_as_the_verdict_says());
    EXPECT_EQ(check(0), Findings{});
}

struct Damage {
    const char* name;
    void (*apply)();
    Findings expected;
    const char* verdict;  // the verdict line of the text report
};

uint16_t user_leaf(int slot) {
    const uint16_t root = peek_u16("USERKEY.DAT", ROOT_NODE_AT);
    return peek_u16("USERKEY.DAT", root * NODE_SIZE + 7 + (slot - 1) * (26 + 2));
}

// Adds or removes one key of an index behind the data file's back.
void with_set(void (*change)()) {
    if (isam_open_set("CRV.P", OPEN_EXISTING) != 0) throw std::runtime_error("open");
    change();
    if (isam_close_set() != 0) throw std::runtime_error("close");
}

constexpr uint32_t FILE_AREA_LENGTH = 107;

std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// Appends a copy of the file's last record after last_record, its 16-bit field at
// `at` set to value when at is not 0.
void append_copy_of_last_record(const char* name, uint32_t length, uint32_t at, uint16_t value) {
    std::vector<uint8_t> bytes = read_file(name);
    std::vector<uint8_t> record(bytes.end() - long(length), bytes.end());
    if (at != 0) {
        record[at] = uint8_t(value);
        record[at + 1] = uint8_t(value >> 8);
    }
    bytes.insert(bytes.end(), record.begin(), record.end());
    test_support::write_file(name, bytes);
}

const char* const REPAIR_PLAIN =
    "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N.\n";
const char* const REPAIR_FORCED =
    "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:Y -L:N.\n";
const char* const REPAIR_LINKS = "Verdict: damaged. MENDALL repairs it with mendall -G:N -L:Y.\n";
const char* const REPAIR_NONE =
    "Verdict: damaged. MENDALL cannot repair all of it (findings marked \"not repaired by "
    "MENDALL\").\n";
const char* const REPAIR_RECLAIM =
    "Verdict: damaged. MENDALL cannot repair all of it (findings marked \"not repaired by "
    "MENDALL\"). crvmaint reclaim releases the text pieces that no message reaches.\n";

const Damage DAMAGES[] = {
    {"data update flag set",
     [] { poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF}); },
     {{"USERDESC.DAT", "update_flag"}},
     REPAIR_PLAIN},
    {"wrong signature",
     [] { poke("USERDESC.DAT", 0, {0x00}); },
     {{"USERDESC.DAT", "signature"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N, answering its "
     "questions.\n"},
    // Texts in place of a file of the set: the first byte "1" passes a test of two
    // bits of the signature, not the whole word.
    {"text named as a data file",
     [] { write_text("CALLER.DAT", std::string(400, '1')); },
     {{"CALLER.DAT", "signature"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N, answering its "
     "questions.\n"},
    {"text named as an index",
     [] { write_text("UDKEY2.DAT", "10 lines of notes\n"); },
     {{"UDKEY2.DAT", "signature"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N, answering its "
     "questions.\n"},
    {"zero-filled tail",
     [] { std::ofstream("USERDESC.DAT", std::ios::binary | std::ios::app) << std::string(4096, '\0'); },
     {{"USERDESC.DAT", "zero_tail"}},
     REPAIR_FORCED},
    {"zero-filled tail after records beyond last_record",
     [] {
         std::ofstream("CALLER.DAT", std::ios::binary | std::ios::app)
             << std::string(72, 'C') << std::string(720, '\0');
     },
     {{"CALLER.DAT", "last_record"}, {"CALLER.DAT", "zero_tail"}},
     REPAIR_FORCED},
    // The rebuild takes the header after last_record in as a message; its chain
    // leads nowhere, which the link check of the same run repairs.
    {"message header beyond last_record whose chain is broken",
     [] { append_copy_of_last_record("MSGHEAD.DAT", MESSAGE_LENGTH, FIRST_TEXT_AT, 900); },
     {{"MSGHEAD.DAT", "last_record"}, {"MSGTEXT.DAT", "chain_broken"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:Y -L:Y.\n"},
    // The file entry after last_record repeats the name of the last one, which the
    // name index (no duplicates) cannot hold twice once the rebuild takes it in.
    {"file entry beyond last_record of a name already listed",
     [] { append_copy_of_last_record("UDHEAD.DAT", FILE_AREA_LENGTH, 0, 0); },
     {{"UDHEAD.DAT", "last_record"}, {"UDKEY1.DAT", "shared_key"}},
     "Verdict: damaged. MENDALL cannot repair all of it (findings marked \"not repaired by "
     "MENDALL\"). MENDALL repairs the rest with mendall -G:Y -F:Y -L:N.\n"},
    // Nothing of a message file MENDALL must ask about can be read as records
    // yet: the chains are left to the link check of the run that repairs it.
    {"message file with a foreign signature",
     [] { poke("MSGHEAD.DAT", 0, {0x00}); },
     {{"MSGHEAD.DAT", "signature"}, {"MSGTEXT.DAT", "chains_unchecked"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:Y, answering its "
     "questions.\n"},
    // MENDALL's yes to creating the file would fail there: left to the operator.
    {"data file in a directory that is not there",
     [] { write_text("CRV.P", replaced_once(SHIPPED_PARAMETERS, "CALLER.DAT", "NO/CALLER.DAT")); },
     {{"NO/CALLER.DAT", "missing"}},
     REPAIR_NONE},
    {"index in a directory that is not there",
     [] { write_text("CRV.P", replaced_once(SHIPPED_PARAMETERS, "1 USERKEY", "1 NO/USERKEY")); },
     {{"NO/USERKEY.DAT", "missing"}},
     REPAIR_NONE},
    {"data file missing",
     [] { std::filesystem::remove("USERDESC.DAT"); },
     {{"USERDESC.DAT", "missing"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N, answering its "
     "questions.\n"},
    {"text file missing",
     [] { std::filesystem::remove("MSGTEXT.DAT"); },
     {{"MSGTEXT.DAT", "missing"}, {"MSGTEXT.DAT", "missing_texts"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:Y, answering its "
     "questions.\n"},
    {"record length differs from CRV.P",
     [] { poke_u16("UDHEAD.DAT", DATA_RECORD_LENGTH_AT, 108); },
     {{"UDHEAD.DAT", "record_length"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N, answering its "
     "questions.\n"},
    {"active_records off",
     [] { poke_u16("USERDESC.DAT", DATA_ACTIVE_AT, 29); },
     {{"USERDESC.DAT", "active_records"}},
     REPAIR_FORCED},
    // A file shorter than its header says is damaged: MENDALL rebuilds it unasked.
    {"last_record beyond the file",
     [] { poke_u16("USERDESC.DAT", DATA_LAST_RECORD_AT, 35); },
     {{"USERDESC.DAT", "last_record"}},
     REPAIR_PLAIN},
    {"data file cut short",
     [] { resize_file("USERDESC.DAT", 20 * USER_LENGTH + 50); },
     {{"USERDESC.DAT", "active_records"},
      {"USERDESC.DAT", "last_record"},
      {"USERKEY.DAT", "key_outside"}},
     REPAIR_PLAIN},
    {"index file cut short",
     [] { resize_file("USERKEY.DAT", 3 * NODE_SIZE + 100); },
     {{"USERKEY.DAT", "last_node"},
      {"USERKEY.DAT", "node_link"},
      {"USERKEY.DAT", "key_count"},
      {"USERKEY.DAT", "key_missing"}},
     REPAIR_PLAIN},
    // The programs refuse such a header as they refuse one shorter than 128
    // bytes, and MENDALL makes it again from CRV.P without a question.
    {"index key length 0",
     [] { poke_u16("USERKEY.DAT", INDEX_KEY_LENGTH_AT, 0); },
     {{"USERKEY.DAT", "key_length"}},
     REPAIR_PLAIN},
    // A key type no comparison knows: MENDALL asks, and answered yes repairs it.
    {"index key type out of range",
     [] { poke("UDKEY1.DAT", INDEX_KEY_TYPE_AT, {7}); },
     {{"UDKEY1.DAT", "key_type"}, {"UDKEY1.DAT", "geometry"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:N -L:N, answering its "
     "questions.\n"},
    {"index key length 49",
     [] { poke_u16("USERKEY.DAT", INDEX_KEY_LENGTH_AT, 49); },
     {{"USERKEY.DAT", "key_length"}},
     REPAIR_PLAIN},
    {"free chain cycle",
     [] { poke_u16("USERDESC.DAT", 2 * USER_LENGTH + 1, 3); },
     {{"USERDESC.DAT", "free_chain_cycle"}},
     REPAIR_FORCED},
    {"free chain member without the mark",
     [] { poke_u16("USERDESC.DAT", 2 * USER_LENGTH + 1, 1); },
     {{"USERDESC.DAT", "free_chain_mark"}},
     REPAIR_FORCED},
    {"released record not on the chain",
     [] { poke_u16("USERDESC.DAT", 3 * USER_LENGTH + 1, 0); },
     {{"USERDESC.DAT", "free_chain_missing"}},
     REPAIR_FORCED},
    {"flag set with damage: a plain rebuild repairs all",
     [] {
         poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
         poke_u16("USERDESC.DAT", DATA_ACTIVE_AT, 29);
     },
     {{"USERDESC.DAT", "update_flag"}, {"USERDESC.DAT", "active_records"}},
     REPAIR_PLAIN},
    {"index update flag set",
     [] { poke("UDKEY1.DAT", INDEX_UPDATE_FLAG_AT, {0xFF}); },
     {{"UDKEY1.DAT", "update_flag"}},
     REPAIR_PLAIN},
    {"index file missing",
     [] { std::filesystem::remove("UDKEY2.DAT"); },
     {{"UDKEY2.DAT", "missing"}},
     REPAIR_PLAIN},
    {"key missing",
     [] {
         with_set([] {
             const std::string key = file_key_name(1);
             idx_delete_key(2, reinterpret_cast<const uint8_t*>(key.data()), 3);
         });
     },
     {{"UDKEY1.DAT", "key_missing"}},
     REPAIR_FORCED},
    {"key pointing to a released record",
     [] {
         with_set([] {
             uint8_t key[26] = {'Z'};
             idx_add_key(1, key, 2, SPLIT_MIDDLE);
         });
     },
     {{"USERKEY.DAT", "key_released"}},
     REPAIR_FORCED},
    {"extra key for a live record",
     [] {
         with_set([] {
             const std::string key = "ZZZ.ZIP" + std::string(8, '\0');
             idx_add_key(2, reinterpret_cast<const uint8_t*>(key.data()), 2, SPLIT_MIDDLE);
         });
     },
     {{"UDKEY1.DAT", "key_mismatch"}},
     REPAIR_FORCED},
    {"key order broken inside a node",
     [] {
         // MSGKEY.DAT is one packed leaf (node 1) of 6-byte keys: swap slots 1 and 2.
         std::vector<uint8_t> node = read_file("MSGKEY.DAT");
         std::vector<uint8_t> slot1(node.begin() + NODE_SIZE + 7, node.begin() + NODE_SIZE + 13);
         std::vector<uint8_t> slot2(node.begin() + NODE_SIZE + 13, node.begin() + NODE_SIZE + 19);
         poke("MSGKEY.DAT", NODE_SIZE + 7, slot2);
         poke("MSGKEY.DAT", NODE_SIZE + 13, slot1);
     },
     {{"MSGKEY.DAT", "key_order"}},
     REPAIR_FORCED},
    {"broken right link",
     [] { poke_u16("USERKEY.DAT", user_leaf(1) * NODE_SIZE + RIGHT_LINK_AT, 0); },
     {{"USERKEY.DAT", "right_link"}},
     REPAIR_FORCED},
    {"broken left link",
     [] { poke_u16("USERKEY.DAT", user_leaf(2) * NODE_SIZE + LEFT_LINK_AT, 0); },
     {{"USERKEY.DAT", "left_link"}},
     REPAIR_FORCED},
    // The high key of USERKEY.DAT's first leaf (slot 18 of 28-byte entries) no
    // longer equals the root's entry for that leaf.
    {"high key differs from its parent entry",
     [] { poke("USERKEY.DAT", user_leaf(1) * NODE_SIZE + 7 + 17 * 28 + 2, {0xFE}); },
     {{"USERKEY.DAT", "high_key"}},
     REPAIR_FORCED},
    {"key_count off",
     [] { poke_u16("USERKEY.DAT", INDEX_KEY_COUNT_AT, 27); },
     {{"USERKEY.DAT", "key_count"}},
     REPAIR_FORCED},
    // Read in the header's binary order, the names FILE50.ZIP, FILE49.ZIP and
    // FILE48.ZIP no longer ascend inside their leaf.
    {"index key type differs from CRV.P",
     [] { poke("UDKEY1.DAT", INDEX_KEY_TYPE_AT, {1}); },
     {{"UDKEY1.DAT", "key_type"}, {"UDKEY1.DAT", "key_order"}},
     "Verdict: damaged. MENDALL repairs it with mendall -G:Y -F:Y -L:N, answering its "
     "questions.\n"},
    {"text chain broken",
     [] { poke_u16("MSGTEXT.DAT", 4 * TEXT_LENGTH + NEXT_TEXT_AT, 900); },
     {{"MSGTEXT.DAT", "chain_broken"}},
     REPAIR_LINKS},
    {"text chain circular",
     [] { poke_u16("MSGTEXT.DAT", 4 * TEXT_LENGTH + NEXT_TEXT_AT, 2); },
     {{"MSGTEXT.DAT", "chain_circle"}},
     REPAIR_LINKS},
    {"piece reached from two headers",
     [] { poke_u16("MSGTEXT.DAT", 4 * TEXT_LENGTH + NEXT_TEXT_AT, 5); },
     {{"MSGTEXT.DAT", "chain_shared"}},
     REPAIR_LINKS},
    {"piece no header reaches",
     [] { poke_u16("MSGHEAD.DAT", 4 * MESSAGE_LENGTH + FIRST_TEXT_AT, 6); },
     {{"MSGTEXT.DAT", "chain_orphan"}},
     REPAIR_RECLAIM},
    // A live piece holds 1 to 253 text bytes; 0xFF would mark it released.
    {"piece of no text bytes",
     [] { poke("MSGTEXT.DAT", 3 * TEXT_LENGTH, {0}); },
     {{"MSGTEXT.DAT", "text_length"}},
     REPAIR_NONE},
    {"piece longer than a piece can be",
     [] { poke("MSGTEXT.DAT", 3 * TEXT_LENGTH, {254}); },
     {{"MSGTEXT.DAT", "text_length"}},
     REPAIR_NONE},
};

TEST_F(Crvcheck, EachDamageIsFoundWithItsVerdict) {
    for (const Damage& d : DAMAGES) {
        SCOPED_TRACE(d.name);
        for (const char* name : SET_FILES) std::filesystem::remove(name);
        write_text("CRV.P", SHIPPED_PARAMETERS);
        test_support::reset_record_layer();
        build_sound_set();
        d.apply();
        EXPECT_EQ(check(1), d.expected);
        test_support::RunResult text = run({});
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_TRUE(text.out.ends_with(d.verdict)) << text.out;
    }
}

// The verdict's MENDALL command line, run as given (yes to every question it
// asks), repairs what the verdict says it repairs: afterwards the check is clean.
// Pieces that no message reaches are released by the crvmaint command it names.
TEST_F(Crvcheck, MendallRunAsTheVerdictSaysLeavesASoundSet) {
    for (const Damage& d : DAMAGES) {
        const std::string verdict = d.verdict;
        if (verdict != REPAIR_RECLAIM &&
            verdict.starts_with("Verdict: damaged. MENDALL cannot repair all of it"))
            continue;
        SCOPED_TRACE(d.name);
        for (const char* name : SET_FILES) std::filesystem::remove(name);
        write_text("CRV.P", SHIPPED_PARAMETERS);
        test_support::reset_record_layer();
        build_sound_set();
        d.apply();
        if (std::string(d.verdict) == REPAIR_RECLAIM) {
            const test_support::Json report = test_support::parse_json(run({"--json"}).out);
            ASSERT_EQ(report["reclaim_command"].text, "crvmaint reclaim");
            const test_support::RunResult r =
                run_program(CRV_CRVMAINT_BIN, {"reclaim"}, dir.path(), "");
            EXPECT_EQ(r.exit_code, 0) << r.err;
        } else {
            ASSERT_TRUE(repair_as_the_verdict_says());
        }
        EXPECT_EQ(check(0), Findings{});
    }
}

// The .OLD files of a conversion cut short (in any case of name) decide the
// verdict: the conversion did not finish, with the recovery steps for how far it
// got, exit 1, and never a MENDALL command, even over a damaged set or CRV.P.
TEST_F(Crvcheck, LeftoverOldFilesGiveTheConversionVerdict) {
    struct State {
        const char* name;
        std::vector<std::string> old_files;
        const char* steps;
    };
    std::vector<std::string> all;
    for (const char* base : {"CFGINFO", "SYSINFO", "MSGKEY", "MSGHEAD", "MSGTEXT", "USERKEY",
                             "USERDESC", "UDKEY1", "UDKEY2", "UDHEAD", "UDDESC", "USERLOG"})
        all.push_back(std::string(base) + ".OLD");
    const State states[] = {
        {"renaming cut short",
         {"CFGINFO.OLD", "sysinfo.old"},
         "The renaming did not finish and nothing new was written: run uplevel --undo, which "
         "renames each .OLD file back to its .DAT name."},
        {"conversion cut short", all,
         "The conversion did not finish; the .OLD files are untouched copies of the 3.04 files: "
         "run uplevel --undo, which deletes whichever of CFGINFO.DAT, NODE01.DAT and the files "
         "CRV.P lists exist and renames each .OLD file back to its .DAT name, then run uplevel "
         "again."},
        {"deletions cut short",
         {"UDDESC.OLD", "UserLog.Old"},
         "The deletions did not finish and the 4.20 set is whole: run uplevel --undo, which "
         "deletes the remaining .OLD files; do not run uplevel again."},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        for (const char* name : SET_FILES) std::filesystem::remove(name);
        test_support::reset_record_layer();
        build_sound_set();
        poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});  // damage MENDALL would repair
        for (const std::string& f : st.old_files) write_text(f, "3.04");
        std::string list;
        for (const std::string& f : st.old_files) list += (list.empty() ? "" : " ") + f;

        test_support::RunResult text = run({});
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_TRUE(
            text.out.ends_with("Verdict: a conversion by uplevel did not finish (left: " + list +
                               "). " + st.steps + " Do not run mendall on this board.\n"))
            << text.out;
        // No finding is tagged with a MENDALL run the verdict advises against.
        EXPECT_EQ(text.out.find("[MENDALL"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("[left to the conversion's recovery]"), std::string::npos)
            << text.out;

        const test_support::Json report = test_support::parse_json(run({"--json"}).out);
        EXPECT_EQ(report["verdict"].text, "conversion_unfinished");
        EXPECT_EQ(report["mendall_command"].type, test_support::Json::Type::null);
        EXPECT_FALSE(report["mendall_repairs_all"].boolean);
        EXPECT_EQ(report["old_files"].items.size(), st.old_files.size());
        EXPECT_EQ(report["recovery"].text, st.steps);
        EXPECT_EQ(report["exit_code"].integer, 1);

        // Without a readable CRV.P the verdict is still the conversion's.
        const std::vector<uint8_t> parameters = read_file("CRV.P");
        std::filesystem::remove("CRV.P");
        text = run({});
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_NE(text.out.find("Verdict: a conversion by uplevel did not finish"),
                  std::string::npos)
            << text.out;
        test_support::write_file("CRV.P", parameters);
        for (const std::string& f : st.old_files) std::filesystem::remove(f);
    }
}

// A file that cannot be read leaves the set not checked: the verdict names it, and
// the findings of the other files are not tagged with a MENDALL run it does not
// advise.
TEST_F(Crvcheck, UnreadableFileLeavesNoMendallTag) {
    SKIP_ON_WINDOWS("no FIFOs");
    build_sound_set();
    poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});
    std::filesystem::remove("CALLER.DAT");
    ASSERT_TRUE(test_support::make_fifo("CALLER.DAT"));
    const test_support::RunResult text = run({});
    EXPECT_EQ(text.exit_code, 2);
    EXPECT_NE(text.out.find("the file was changed and not closed [judged again once every file "
                            "can be read]"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("[MENDALL"), std::string::npos) << text.out;
    EXPECT_TRUE(text.out.ends_with("Verdict: not checked: a file of the set cannot be read "
                                   "(CALLER.DAT). Once it can, run crvcheck again for the "
                                   "repair.\n"))
        << text.out;
    const test_support::Json report = test_support::parse_json(run({"--json"}).out);
    EXPECT_EQ(report["verdict"].text, "not_checked");
    int deferred = 0;
    for (const test_support::Json& file : report["files"].items)
        for (const test_support::Json& finding : file["findings"].items) {
            EXPECT_TRUE(finding["repair"].text == "deferred" || finding["repair"].text == "none")
                << finding["message"].text;
            deferred += finding["repair"].text == "deferred";
        }
    EXPECT_EQ(deferred, 1);  // USERDESC.DAT's update flag
}

// A SYSINFO.DAT beside the files (in any case of name) is a 3.04 board that has
// not been converted: its files are judged by no 4.20 check, the verdict sends
// the operator to uplevel, exit 1, and never a MENDALL command, with or
// without a CRV.P.
TEST_F(Crvcheck, UnconvertedBoardGetsNoRepair) {
    build_sound_set();
    poke("USERDESC.DAT", DATA_UPDATE_FLAG_AT, {0xFF});  // what MENDALL would "repair"
    const std::vector<uint8_t> parameters = read_file("CRV.P");
    for (const char* name : {"SYSINFO.DAT", "sysinfo.dat"}) {
        for (const bool with_parameters : {true, false}) {
            SCOPED_TRACE(std::string(name) + (with_parameters ? " with CRV.P" : " no CRV.P"));
            if (!with_parameters) std::filesystem::remove("CRV.P");
            write_text(name, "3.04");

            const test_support::RunResult text = run({});
            EXPECT_EQ(text.exit_code, 1);
            EXPECT_EQ(text.out, std::string("Verdict: a 3.04 board that uplevel has not "
                                            "converted (") +
                                    name +
                                    " is here); its files are not a 4.20 set. Convert it with "
                                    "uplevel. Do not run mendall on this board.\n");

            const test_support::Json report = test_support::parse_json(run({"--json"}).out);
            EXPECT_EQ(report["verdict"].text, "not_converted");
            EXPECT_EQ(report["system_info"].text, name);
            EXPECT_EQ(report["mendall_command"].type, test_support::Json::Type::null);
            EXPECT_EQ(report["exit_code"].integer, 1);

            std::filesystem::remove(name);
            test_support::write_file("CRV.P", parameters);
        }
    }
    // Without it the same files are a damaged 4.20 set again.
    EXPECT_EQ(run({}).exit_code, 1);
    EXPECT_NE(run({}).out.find("Verdict: damaged."), std::string::npos);
}

TEST_F(Crvcheck, ReportsWhenItCannotRun) {
    std::filesystem::remove("CRV.P");
    test_support::RunResult r = run({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "crvcheck: no parameter file CRV.P\n");

    write_text("CRV.P", "100 4 4 five 0\n");
    r = run({"--json"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("\"error\":\"CRV.P: the header group is incomplete: field 4 "
                         "\\\"five\\\" is not a number of 16 bits (the programs refuse it "
                         "with status 103, file 0)\""),
              std::string::npos)
        << r.out;

    write_text("CRV.P", SHIPPED_PARAMETERS);
    build_sound_set();
    std::filesystem::remove("CALLER.DAT");
    std::filesystem::create_directory("CALLER.DAT");
    r = run({});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("CALLER.DAT (data file 4): 1 finding\n  - the data file cannot be read"),
              std::string::npos)
        << r.out;

    EXPECT_EQ(run({"--bogus"}).exit_code, 2);
}

// Directory names are the host's bytes: --json keeps well-formed UTF-8 and
// replaces any other byte, so that the report stays valid JSON. On Windows the
// name reaches the program in UTF-16 and is named in the same UTF-8.
TEST_F(Crvcheck, JsonReportNamesAnyDirectoryInUtf8) {
    struct Case {
        std::string name, in_json;
    };
    std::vector<Case> cases = {{"caf\xC3\xA9", "caf\xC3\xA9"}};
    if (!test_support::ON_WINDOWS)  // names are UTF-16 there: no name holds these bytes
        cases.push_back({"caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_json);
        std::filesystem::create_directory(test_support::host_path(c.name));
        test_support::RunResult r = run({c.name, "--json"});
        EXPECT_EQ(r.exit_code, 2);
        const test_support::Json report = test_support::parse_json(r.out);
        EXPECT_EQ(report["directory"].text, c.in_json);
        EXPECT_EQ(report["error"].text, "no parameter file " + c.in_json + "/CRV.P");
    }
}

// A file name with control characters reaches no terminal as it is: the text
// report escapes them; --json names the file as it is on disk (its UTF-8 kept,
// not read as code page 437).
TEST_F(Crvcheck, FileNamesAreEscapedOnTheTerminalAndKeptInJson) {
    struct Case {
        std::string name, shown, in_json;
    };
    const Case cases[] = {
        {"C\x1B[2J.DAT", "C\\x1B[2J.DAT", "C\x1B[2J.DAT"},
        {"C\xC3\x84LLER.DAT", "C\xC3\x84LLER.DAT", "C\xC3\x84LLER.DAT"},
        // The name is in the finding too, which says the directory is not there.
        {"D\x1B[2J/CALLER.DAT", "D\\x1B[2J/CALLER.DAT", "D\x1B[2J/CALLER.DAT"},
    };
    for (const Case& c : cases) {
        std::string parameters = SHIPPED_PARAMETERS;
        parameters.replace(parameters.find("CALLER.DAT"), 10, c.name);
        write_text("CRV.P", parameters);
        test_support::RunResult text = run({});
        EXPECT_EQ(text.exit_code, 1) << text.out;
        EXPECT_NE(text.out.find(c.shown + " (data file 4): "), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find('\x1B'), std::string::npos);
        const test_support::RunResult json = run({"--json"});
        const test_support::Json report = test_support::parse_json(json.out);
        EXPECT_EQ(report["files"].items.back()["name"].text, c.in_json);
    }
}

// Random bytes written over the files of a sound set: whatever the damage, the
// checker ends normally with 0 or 1 and leaves the files as they are.
TEST_F(Crvcheck, RandomDamageNeverCrashesIt) {
    const unsigned seed = 20261223;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    build_sound_set();
    const SetBytes sound = set_bytes();
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<uint8_t> bytes;
        const char* victim = damage_one_file(random, sound, 40, 4, bytes);
        test_support::RunResult r = run({"--json"});
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << victim << " exit " << r.exit_code;
        EXPECT_EQ(read_file(victim), bytes);
    }
}

// Random damage that the report says MENDALL repairs whole is repaired whole by
// the report's MENDALL command line.
TEST_F(Crvcheck, RandomDamageIsRepairedAsTheVerdictSays) {
    const unsigned seed = 20261224;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    build_sound_set();
    const SetBytes sound = set_bytes();
    int repaired = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<uint8_t> bytes;
        const char* victim = damage_one_file(random, sound, 6, 6, bytes);
        if (!repair_as_the_verdict_says()) continue;
        ++repaired;
        EXPECT_EQ(check(0), Findings{}) << victim;
    }
    EXPECT_GE(repaired, 10) << "too few rounds with damage that MENDALL repairs";
}

}  // namespace
