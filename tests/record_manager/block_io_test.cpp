// Block transfers: positioning in 32 bits, the short-read rule, the failure
// seam, DOS paths, and the 16-bit allocation limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/open_failure.h"
#include "record_manager/block_io_seam.h"
#include "engine.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

// Gives each test an open, empty block file in its own directory. The fault seam is state shared
// by the whole process, so it is reset on both sides of every test.
class BlockIoTest : public ::testing::Test {
   protected:
    // If the create fails, the ASSERT in SetUp keeps the test body from running with a bad handle.
    void SetUp() override {
        blk_seam::reset();
        handle_ = blk_create(dir_.file("BLOCKS.DAT").c_str());
        ASSERT_GE(handle_, 0);
    }
    // The reset comes first, so that a fault still armed by the test cannot reach into the
    // cleanup.
    void TearDown() override {
        blk_seam::reset();
        blk_close(handle_, 0);
    }
    TempDir dir_;
    int16_t handle_ = -1;
};

// A first argument of 1 writes and 0 reads; a last argument of 0 means one full block. Block 3 of
// 20 bytes starts at 60, so the file ends at 80.
TEST_F(BlockIoTest, ReadsBackWhatWasWrittenAtTheBlockPosition) {
    uint8_t out[20], in[20] = {};
    // The values 1 to 20 contain no zero, so a byte that was never read back differs from the
    // cleared input buffer.
    for (int i = 0; i < 20; ++i) out[i] = uint8_t(i + 1);
    ASSERT_EQ(blk_transfer(1, handle_, 3, 20, out, 0), 0);
    EXPECT_EQ(std::filesystem::file_size(dir_.file("BLOCKS.DAT")), 80u);
    ASSERT_EQ(blk_transfer(0, handle_, 3, 20, in, 0), 0);
    EXPECT_EQ(0, std::memcmp(in, out, 20));
}

// Block 1 starts at byte 20, exactly the end of the file, so nothing is there to read. The code is
// both returned and kept in io_status().
TEST_F(BlockIoTest, ReadBeyondTheEndFails) {
    uint8_t block[20] = {};
    ASSERT_EQ(blk_transfer(1, handle_, 0, 20, block, 0), 0);
    EXPECT_EQ(blk_transfer(0, handle_, 1, 20, block, 0), READ_ERR);
    EXPECT_EQ(io_status(), READ_ERR);
}

// A transfer may ask for more bytes than a block holds, and the block size decides whether a read
// was too short.
TEST_F(BlockIoTest, LongReadAtTheLastRecordNeedsOnlyOneBlock) {
    uint8_t block[128] = {};
    ASSERT_EQ(blk_transfer(1, handle_, 4, 20, block, 20), 0);  // file is 100 bytes
    // Block 4 starts at 80, so only 20 of the 128 bytes asked for exist. That is one whole block,
    // and the read succeeds.
    EXPECT_EQ(blk_transfer(0, handle_, 4, 20, block, 128), 0);
    // Less than one block present is still a short read.
    ASSERT_EQ(blk_transfer(1, handle_, 0, 110, block, 105), 0);
    // The file is now 105 bytes, five fewer than the block size of 110, so the same request fails.
    EXPECT_EQ(blk_transfer(0, handle_, 0, 110, block, 128), READ_ERR);
}

// The position is 65535 * 512 = 33553920. Kept in 16 bits it would wrap to 65024, and the file
// size would give that away.
TEST_F(BlockIoTest, BlockNumbersArePositionedBeyondSixteenBits) {
    uint8_t byte = 0x5A;
    ASSERT_EQ(blk_transfer(1, handle_, 65535, 512, &byte, 1), 0);
    EXPECT_EQ(std::filesystem::file_size(dir_.file("BLOCKS.DAT")), 65535u * 512u + 1u);
    uint8_t back = 0;
    ASSERT_EQ(blk_transfer(0, handle_, 65535, 512, &back, 1), 0);
    EXPECT_EQ(back, 0x5A);
}

// The count given to fail_transfer starts at the moment of arming, and reads and writes both
// advance it.
TEST_F(BlockIoTest, SeamFailsTheChosenTransferOnly) {
    uint8_t block[16] = {1, 2, 3};
    ASSERT_EQ(blk_transfer(1, handle_, 0, 16, block, 0), 0);

    // The second transfer from here fails; the one before and the one after it go through.
    blk_seam::fail_transfer(2, blk_seam::Fault::seek);
    EXPECT_EQ(blk_transfer(0, handle_, 0, 16, block, 0), 0);
    EXPECT_EQ(blk_transfer(0, handle_, 0, 16, block, 0), SEEK_ERR);
    EXPECT_EQ(blk_transfer(0, handle_, 0, 16, block, 0), 0);

    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(blk_transfer(0, handle_, 0, 16, block, 0), READ_ERR);

    // A short write leaves part of the block behind, as a full disk would.
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    // Block 1 starts at 16 and the file ends at 24, so 8 of the 16 bytes were written before the
    // failure.
    EXPECT_EQ(blk_transfer(1, handle_, 1, 16, block, 0), WRITE_ERR);
    EXPECT_EQ(std::filesystem::file_size(dir_.file("BLOCKS.DAT")), 24u);

    // With true the fault stays armed for every later transfer until the reset. A read hit by
    // short_write reports READ_ERR, not WRITE_ERR.
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write, true);
    EXPECT_EQ(blk_transfer(0, handle_, 0, 16, block, 0), READ_ERR);
    EXPECT_EQ(blk_transfer(1, handle_, 0, 16, block, 0), WRITE_ERR);
    // The reset also clears the counter, which is why the single read after it makes the count 1.
    blk_seam::reset();
    EXPECT_EQ(blk_transfer(0, handle_, 0, 16, block, 0), 0);
    EXPECT_EQ(blk_seam::transfer_count(), 1u);
}

// Read-ahead holds the file's bytes as first read: a change made behind the
// handle's back is not seen once its chunk is held, which shows the reads are
// served from memory; the handle's own writes are, also across a chunk border
// and beyond the length held. Reads still count as transfers and the seam
// still fails the chosen one.
TEST_F(BlockIoTest, ReadAheadServesHeldBytesAndSeesTheHandlesOwnWrites) {
    constexpr uint16_t size = 512;
    constexpr uint32_t blocks = 300;  // more than one 128 KB chunk
    std::vector<uint8_t> file(std::size_t(blocks) * size);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + i / size);
    for (uint32_t b = 0; b < blocks; b += 100)
        ASSERT_EQ(blk_transfer_run(1, handle_, b, size, file.data() + std::size_t(b) * size, 100), 0);
    ASSERT_EQ(blk_read_ahead(handle_), 0);

    uint8_t block[size];
    ASSERT_EQ(blk_transfer(0, handle_, 10, size, block, 0), 0);
    EXPECT_EQ(0, std::memcmp(block, file.data() + 10 * size, size));
    {
        std::FILE* behind = std::fopen(dir_.file("BLOCKS.DAT").c_str(), "r+b");
        ASSERT_NE(behind, nullptr);
        std::fseek(behind, 11 * size, SEEK_SET);
        std::fputc(0xEE, behind);
        std::fclose(behind);
    }
    ASSERT_EQ(blk_transfer(0, handle_, 11, size, block, 0), 0);
    EXPECT_EQ(block[0], file[11 * size]);  // chunk 0 was held before the change

    // The handle's own writes: inside the held bytes, across chunk 0's end, beyond them.
    std::vector<uint8_t> mine(4 * size, 0xA5);
    ASSERT_EQ(blk_transfer(1, handle_, 5, size, mine.data(), 0), 0);
    ASSERT_EQ(blk_transfer_run(1, handle_, 254, size, mine.data(), 4), 0);
    ASSERT_EQ(blk_transfer(1, handle_, blocks, size, mine.data(), 0), 0);
    std::memcpy(file.data() + 5 * size, mine.data(), size);
    std::memcpy(file.data() + 254 * size, mine.data(), 4 * size);
    file.insert(file.end(), mine.begin(), mine.begin() + size);
    std::vector<uint8_t> back(file.size());
    const uint32_t before = blk_seam::transfer_count();
    for (uint32_t b = 0; b < 8; ++b)  // runs of 38 blocks, and the added one
        ASSERT_EQ(blk_transfer_run(0, handle_, b * 38, size, back.data() + std::size_t(b) * 38 * size,
                                   b < 7 ? 38 : blocks + 1 - 7 * 38),
                  0);
    EXPECT_EQ(blk_seam::transfer_count() - before, 8u);
    file[11 * size] = back[11 * size];  // the change behind the handle's back, not seen
    EXPECT_EQ(back, file);

    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(blk_transfer(0, handle_, 10, size, block, 0), READ_ERR);
    EXPECT_EQ(blk_transfer(0, handle_, 10, size, block, 0), 0);
}

// Uses a handle of its own, since TearDown still closes handle_. The transfer fails at the seek,
// before any read, and a second close gives a negative result.
TEST_F(BlockIoTest, ClosedHandleIsAPositioningFailure) {
    int16_t handle = blk_create(dir_.file("GONE.DAT").c_str());
    ASSERT_GE(handle, 0);
    ASSERT_EQ(blk_close(handle, 0), 0);
    uint8_t block[8] = {};
    EXPECT_EQ(blk_transfer(0, handle, 0, 8, block, 0), SEEK_ERR);
    EXPECT_LT(blk_close(handle, 0), 0);
}

// The create uses backslashes and the open mixes both kinds. The check through std::filesystem
// proves that SUB was entered as a directory and did not become part of a file name.
TEST(BlockFiles, DosPathsUseEitherSeparator) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "SUB");
    std::string dos = dir.path().string() + "\\SUB\\A.DAT";
    int16_t handle = blk_create(dos.c_str());
    ASSERT_GE(handle, 0);
    blk_close(handle, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "SUB" / "A.DAT"));
    handle = blk_open((dir.path().string() + "/SUB\\A.DAT").c_str());
    EXPECT_GE(handle, 0);
    blk_close(handle, 0);
    EXPECT_LT(blk_open(dir.file("MISSING.DAT").c_str()), 0);
    EXPECT_LT(blk_open(""), 0);
}

// A new data or index file may replace an empty file or one of the record
// manager's own (its header begins with the signature 0x0011); any other file is
// left as it is and the create fails.
TEST(BlockFiles, CreateEmptiesOnlyFilesOfTheRecordManager) {
    // The signature is stored low byte first, so 0x11 0x00 passes. A lone 0x11 is too short to
    // hold it, and 0x11 0x01 reads as 0x0111.
    struct Case {
        const char* label;
        std::vector<uint8_t> before;
        bool created;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"data or index file", {0x11, 0x00, 0x80, 0x00, 0xAA}, true},
        {"text", {'r', 'o', 'o', 't', ':'}, false},
        {"one byte", {0x11}, false},
        {"other signature", {0x11, 0x01, 0x80}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        test_support::write_file(dir.file("OLD.DAT"), c.before);
        int16_t handle = blk_create(dir.file("OLD.DAT").c_str());
        // An accepted file is cut to length 0, while a refused one must keep every byte and leave
        // the reason "foreign" behind.
        if (c.created) {
            ASSERT_GE(handle, 0);
            blk_close(handle, 0);
            EXPECT_EQ(std::filesystem::file_size(dir.file("OLD.DAT")), 0u);
        } else {
            EXPECT_LT(handle, 0);
            EXPECT_EQ(test_support::read_file(dir.file("OLD.DAT")), c.before);
            EXPECT_EQ(platform::last_open_failure().reason, platform::OpenReason::foreign);
        }
    }
}

// The refusal reaches the set's creation as the data and index files' own codes.
TEST(BlockFiles, ForeignFileRefusesDataAndIndexCreationWithTheirCodes) {
    TempDir dir;
    const std::vector<uint8_t> foreign = {'#', '!', '/', 'b', 'i', 'n'};
    test_support::write_file(dir.file("A.DAT"), foreign);
    test_support::write_file(dir.file("A.IDX"), foreign);
    // One index file and one data file are enough, as each create below uses entry 0 of its own
    // table.
    ASSERT_EQ(rm_start(3, 1, 1, 1), 0);
    EXPECT_EQ(dat_create(0, dir.file("A.DAT").c_str(), 20), DCREAT_ERR);
    EXPECT_EQ(idx_create(0, dir.file("A.IDX").c_str(), 10, 0, 0), ICREAT_ERR);
    // The index create was the last to fail, so its path has replaced that of A.DAT.
    EXPECT_EQ(platform::last_open_failure().named, dir.file("A.IDX"));
    rm_stop();
    EXPECT_EQ(test_support::read_file(dir.file("A.DAT")), foreign);
    EXPECT_EQ(test_support::read_file(dir.file("A.IDX")), foreign);
}

// The limit applies to the product: 200 * 562 = 112400 and 65535 * 2 = 131070 are refused, while
// 65535 * 1 is exactly the limit and is granted.
TEST(BlockMemory, AllocationIsLimitedTo65535Bytes) {
    EXPECT_EQ(blk_alloc(200, 562), nullptr);
    EXPECT_EQ(blk_alloc(65535, 2), nullptr);
    auto* block = static_cast<uint8_t*>(blk_alloc(24000, 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0] | block[23999], 0);  // zero-filled
    blk_free(block);
    void* largest = blk_alloc(65535, 1);
    EXPECT_NE(largest, nullptr);
    blk_free(largest);
}

}  // namespace
