// A fatal stop of the record manager explains itself: the engine's line stays as
// it is on standard output, and one line on standard error says which file ran
// out or is damaged and what to do; doing what it says helps. Run through the
// real programs on boards that meet each stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record_manager/format.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::run_program;

void board_420(const fs::path& dir) {
    test_support::ScopedCwd cwd(dir);
    test_support::write_text("CRV.P", mendall_fixtures::SHIPPED_PARAMETERS);
    mendall_fixtures::build_board();
}

// Key 0's root lies past the index's last node: the first descent of the link
// check leaves the tree.
TEST(FatalExplanation, ADamagedMessageIndexIsNamedWithTheRebuildThatMendsIt) {
    test_support::TempDir dir;
    board_420(dir.path());
    mendall_fixtures::poke_u16(dir.file("MSGKEY.DAT"), index_header::root_node, 0x7FFF);
    const RunResult r = run_program(CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.ends_with("\nFatal error #212.")) << r.out;
    EXPECT_EQ(r.err,
              "mendall: MSGKEY.DAT: is damaged: a link or a count in its nodes leads outside it "
              "(rebuild every index: mendall -G:Y -F:Y -L:Y; crvcheck shows which is damaged)\n");
    const RunResult mended = run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:Y"}, dir.path(), "");
    EXPECT_TRUE(mended.out.ends_with("\nEnd Of Rebuild.\n")) << mended.out;
    EXPECT_EQ(run_program(CRV_CRVCHECK_BIN, {}, dir.path(), "").exit_code, 0);
}

// Key 0's first leaf has its entry count and keys overwritten: crvmaint's survey
// searches it and meets a count no search can use. The stop names the index.
TEST(FatalExplanation, ADamagedIndexMetInASearchIsNamedToo) {
    test_support::TempDir dir;
    board_420(dir.path());
    mendall_fixtures::poke(dir.file("MSGKEY.DAT"), 512, std::vector<uint8_t>(40, 0xEE));
    const RunResult r =
        run_program(CRV_CRVMAINT_BIN, {"purge", "--below", "102"}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.ends_with("\nFatal error #207.")) << r.out;
    EXPECT_EQ(r.err,
              "crvmaint: MSGKEY.DAT: is damaged: a link or a count in its nodes leads outside it "
              "(rebuild every index: mendall -G:Y -F:Y -L:Y; crvcheck shows which is damaged)\n");
}

// The file area has handed out its last record number and released none.
TEST(FatalExplanation, ShelverSaysTheFileAreaIsFull) {
    test_support::TempDir dir;
    board_420(dir.path());
    mendall_fixtures::poke_u16(dir.file("UDHEAD.DAT"), data_header::last_record, 0xFFFF);
    fs::create_directory(dir.path() / "NEW");
    test_support::write_text(dir.file("NEW/ADDED.TXT"), "new\n");
    const RunResult r = run_program(CRV_SHELVER_BIN, {"NEW/"}, dir.path(), "A new file\n",
                                    {"CRV_TEST_TODAY=1990-01-01"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.ends_with("\nFatal error #222.")) << r.out;
    EXPECT_EQ(r.err,
              "shelver: UDHEAD.DAT: all 65,535 record numbers of the data file are in use, so no "
              "record can be added (the file areas hold as many entries as one data file can "
              "number: remove entries that are no longer wanted with crvmaint files --remove "
              "(their record numbers are then used again) and run shelver again)\n");
}

// 13,108 messages of 1024 bytes take five pieces each: 65,540 pieces, five more
// than MSGTEXT.DAT can number. The conversion is put back as after a failure.
TEST(FatalExplanation, UplevelSaysTheMessagesNeedMoreTextPiecesThanOneFileHolds) {
    test_support::TempDir dir;
    v304::DataSet set = v304::small_set();
    const OldMessageHeader header = set.headers.at(0);
    set.headers.assign(13108, header);
    set.texts.assign(13108, v304::text_of_length(1024, 3));
    for (std::size_t i = 0; i < set.headers.size(); ++i) set.headers[i].msg_number = int32_t(i);
    set.info.message_count = int16_t(set.headers.size());
    v304::write_set(set, dir.path());
    v304::copy_parameter_file(dir.path(), CRV_SOURCE_DIR);
    const auto before = v304::snapshot(dir.path());
    const RunResult r = run_program(CRV_UPLEVEL_BIN, {}, dir.path(), "y\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.ends_with("Are you sure? \nFatal error #222.")) << r.out;
    EXPECT_EQ(r.err,
              "uplevel: MSGTEXT.DAT: all 65,535 record numbers of the data file are in use, so no "
              "record can be added (the 3.04 messages need more text pieces than one 4.20 text "
              "file can number: delete or shorten old messages of the 3.04 board, then convert "
              "it again)\n"
              "uplevel: the conversion stopped (every file is put back as it was)\n");
    EXPECT_EQ(v304::snapshot(dir.path()), before);
}

}  // namespace
