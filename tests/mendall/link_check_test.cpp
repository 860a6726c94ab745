// The recovery program's message link check over sets damaged in ways found by
// fuzzing: each case builds a board, damages it, and runs the real binary with
// the link check alone, under a time limit.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/mendall_fixtures.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;

constexpr uint32_t MESSAGE_RECORD = 114, MSG_NUMBER_AT = 3;

class MendallLinkCheck : public ::testing::Test {
   protected:
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};

    void SetUp() override { test_support::write_text("CRV.P", SHIPPED_PARAMETERS); }

    // A run the time limit ended has exit code -1.
    test_support::RunResult check_links() {
        return test_support::run_program_within(CRV_MENDALL_BIN, {"-G:N", "-L:Y"}, dir.path(), "",
                                                20);
    }
};

// The headers are walked from the key of the current header's record. When a
// header's own message number has changed under an index that still passes as
// sound, that key leads back to the first header, and the walk must end there
// instead of going round for ever, with LINK_ERR; a forced rebuild then brings
// key 0 in line with the headers.
TEST_F(MendallLinkCheck, HeaderWhoseKeyLeadsBackEndsTheWalk) {
    build_board();  // messages 101, 102, 103 in records 2, 3, 4
    poke("MSGHEAD.DAT", 4 * MESSAGE_RECORD + MSG_NUMBER_AT, {100, 0, 0, 0});
    const test_support::RunResult result = check_links();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "mendall: MSGKEY.DAT: status 34: key 0 leads back to a message already checked: it "
              "is out of step with the headers (a forced rebuild repairs it: run mendall -G:Y "
              "-F:Y -L:Y)\n");
    const std::string end = "\nEnd Of Rebuild - Error code 34\n";
    ASSERT_GE(result.out.size(), end.size());
    EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end) << result.out;

    test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:N"}, dir.path(), "");
    EXPECT_TRUE(set_is_sound());
    const std::string again = check_links().out;
    const std::string clean = "\nEnd Of Rebuild.\n";
    ASSERT_GE(again.size(), clean.size());
    EXPECT_EQ(again.substr(again.size() - clean.size()), clean) << again;
}

}  // namespace
