// Block I/O's layers: a write is in the seam's event log and in the file-level
// test log at the moment it reaches the file, for the runs of the write-behind
// as for a plain transfer, while the seam counts each transfer when it is made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "record_manager/block_io_seam.h"
#include "tests/support/io_log.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::IoEvent;
using test_support::TempDir;

// The file-level log is opened at the first event of the process, so it is
// named before any test runs.
TempDir& log_dir() {
    static TempDir dir;
    return dir;
}
const std::string log_path = [] {
    const std::string path = log_dir().file("io.log");
    test_support::set_env("CRV_IO_LOG", path);
    return path;
}();

std::vector<IoEvent> logged_writes(const std::string& name) {
    std::vector<IoEvent> writes;
    for (const IoEvent& e : test_support::read_io_log(log_path))
        if (e.kind == "write" && e.name == name) writes.push_back(e);
    return writes;
}

std::vector<blk_seam::Event> seam_writes(int16_t handle) {
    std::vector<blk_seam::Event> writes;
    for (const blk_seam::Event& e : blk_seam::log())
        if (e.kind == blk_seam::Event::write && e.handle == handle) writes.push_back(e);
    return writes;
}

TEST(FileLayers, BothLogsSeeAWriteWhenItReachesTheFile) {
    TempDir dir;
    blk_seam::reset();
    blk_seam::start_log();
    const int16_t gathering = blk_create(dir.file("RUN.DAT").c_str());
    const int16_t plain = blk_create(dir.file("PLAIN.DAT").c_str());
    ASSERT_GE(gathering, 0);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(blk_write_behind(gathering), 0);

    uint8_t block[3][16];
    for (int b = 0; b < 3; ++b) std::memset(block[b], 0x41 + b, sizeof block[b]);
    for (uint32_t b = 0; b < 3; ++b)
        ASSERT_EQ(blk_transfer(Transfer::write, gathering, b + 1, 16, block[b], 0), 0);
    EXPECT_EQ(blk_seam::write_count(), 3u);  // counted as they were made
    EXPECT_TRUE(seam_writes(gathering).empty());
    EXPECT_TRUE(logged_writes("RUN.DAT").empty());

    // A plain transfer is in both logs at once.
    ASSERT_EQ(blk_transfer(Transfer::write, plain, 2, 16, block[0], 0), 0);
    ASSERT_EQ(seam_writes(plain).size(), 1u);
    ASSERT_EQ(logged_writes("PLAIN.DAT").size(), 1u);

    // The run goes out as one transfer, and both logs then hold each of its writes.
    ASSERT_EQ(blk_flush(gathering), 0);
    const std::vector<blk_seam::Event> in_seam = seam_writes(gathering);
    const std::vector<IoEvent> in_file_log = logged_writes("RUN.DAT");
    ASSERT_EQ(in_seam.size(), 3u);
    ASSERT_EQ(in_file_log.size(), 3u);
    for (uint32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(in_seam[b].block_no, b + 1);
        EXPECT_EQ(in_seam[b].block_size, 16);
        EXPECT_EQ(in_file_log[b].block_no, b + 1);
        EXPECT_EQ(in_file_log[b].first_byte, 0x41 + b);
    }
    EXPECT_EQ(blk_seam::write_count(), 4u);  // the run itself is no transfer of the seam's

    EXPECT_EQ(blk_close(gathering, 0), 0);
    EXPECT_EQ(blk_close(plain, 0), 0);
    blk_seam::reset();
}

}  // namespace
