// Engine start and stop: capacity checks, the 16-bit allocation limit, file
// numbers before any file is opened, and the fatal-error exit.
#include "engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "record_manager/block_io_seam.h"

namespace {

struct StartCase {
    int16_t buffers, index_files, node_units, data_files;
    int16_t expected;
};

class RmStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(RmStartTest, ChecksCapacities) {
    const StartCase& c = GetParam();
    EXPECT_EQ(rm_start(c.buffers, c.index_files, c.node_units, c.data_files), c.expected);
    EXPECT_EQ(io_status(), c.expected);
    if (c.expected != 0) {
        // A refused start leaves no capacity through which a table could be reached.
        EXPECT_EQ(rm_buffer_count(), 0);
        EXPECT_EQ(rm_data_file_count(), 0);
        EXPECT_EQ(rm_index_file_count(), 0);
    } else {
        EXPECT_EQ(rm_buffer_count(), c.buffers);
        EXPECT_EQ(rm_node_units(), c.node_units);
    }
    EXPECT_EQ(rm_stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, RmStartTest,
    ::testing::Values(StartCase{2, 1, 1, 1, PARM_ERR}, StartCase{3, 1, 0, 1, PARM_ERR},
                      StartCase{3, -1, 1, 1, PARM_ERR}, StartCase{3, 1, 1, -1, PARM_ERR},
                      // 200 images of 4 * 128 + 50 bytes exceed 65535 bytes.
                      StartCase{200, 1, 4, 1, MEM_ERR},
                      // 116 images of 562 bytes are 65192 bytes: the largest pool of 4 units.
                      StartCase{116, 1, 4, 1, 0}, StartCase{117, 1, 4, 1, MEM_ERR},
                      // An image size beyond 16 bits is refused, never wrapped round.
                      StartCase{3, 1, 512, 1, MEM_ERR}, StartCase{3, 0, 1, 0, 0}));

TEST(RmStart, PoolBuffersStartFreeWithTheirImages) {
    ASSERT_EQ(rm_start(5, 2, 2, 3), 0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(rm.buffers[k].owner_file, -1);
        EXPECT_EQ(rm.buffers[k].dirty_flag, NODE_CLEAN);
        EXPECT_EQ(rm.buffers[k].use_stamp, 0);
        EXPECT_EQ(rm.buffers[k].image, rm.node_images + k * (2 * 128 + 50));
        EXPECT_EQ(rm.buffers[k].key_area, rm.buffers[k].image + 7);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rm.data_files[k].open_flag, OPEN_FLAG_CLOSED);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(rm.index_files[k].open_flag, OPEN_FLAG_CLOSED);
    rm_stop();
}

// A start that follows a start without a stop frees the first one's tables: a
// program that starts the engine for each set it opens does not leak them.
TEST(RmStart, StartingAgainWithoutAStopFreesTheFirstTables) {
    const int32_t before = blk_seam::allocated_blocks();
    ASSERT_EQ(rm_start(5, 2, 2, 3), 0);
    const int32_t tables = blk_seam::allocated_blocks() - before;
    EXPECT_EQ(tables, 4);  // buffers, index and data controls, node images
    ASSERT_EQ(rm_start(3, 4, 1, 1), 0);
    EXPECT_EQ(blk_seam::allocated_blocks() - before, tables);
    EXPECT_EQ(rm_index_file_count(), 4);
    EXPECT_EQ(rm.index_files[3].open_flag, OPEN_FLAG_CLOSED);
    // A start refused for its capacities still frees what the last one left.
    EXPECT_EQ(rm_start(2, 1, 1, 1), PARM_ERR);
    EXPECT_EQ(blk_seam::allocated_blocks(), before);
    EXPECT_EQ(rm_stop(), 0);
    EXPECT_EQ(blk_seam::allocated_blocks(), before);
}

TEST(RmStart, FileNumbersReportNotOpenOrOutOfRange) {
    ASSERT_EQ(rm_start(3, 0, 1, 2), 0);
    uint8_t record[16] = {};
    EXPECT_EQ(dat_read(0, 1, record), DNOPEN_ERR);
    EXPECT_EQ(dat_read(1, 1, record), DNOPEN_ERR);
    EXPECT_EQ(dat_read(2, 1, record), DNUM_ERR);
    EXPECT_EQ(dat_read(-1, 1, record), DNUM_ERR);
    EXPECT_EQ(dat_control(0), nullptr);
    EXPECT_EQ(io_status(), DNOPEN_ERR);
    rm_stop();
    // After the stop the tables are gone, and so is every file number.
    EXPECT_EQ(dat_read(0, 1, record), DNUM_ERR);
}

TEST(RmStatus, SetStatusStoresBothAndReturnsTheStatus) {
    EXPECT_EQ(rm_set_status(NOREC_ERR, 3), NOREC_ERR);
    EXPECT_EQ(isam_status(), NOREC_ERR);
    EXPECT_EQ(isam_status_file(), 3);
    EXPECT_EQ(rm_set_io_status(READ_ERR), READ_ERR);
    EXPECT_EQ(io_status(), READ_ERR);
}

TEST(RmFatalDeathTest, PrintsTheCodeOnStandardOutputAndExitsWithTwo) {
    // The message goes to standard output; route it where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            rm_fatal(FATAL_RECORDS_EXHAUSTED);
        },
        ::testing::ExitedWithCode(2), "^\nFatal error #222\\.$");
}

}  // namespace
