// Tests of the message text chain written into and read back from a real
// MSGTEXT.DAT: piece lengths and links, the allocate-one-ahead order, failures,
// a reader that stops at broken and circular chains, and the one walk along a
// chain (text_chain_walk.h) over pieces held in memory.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "board/board_records.h"
#include "board/text_chain_walk.h"
#include "record_manager/block_io_seam.h"
#include "record_manager/record_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_chain_reader.h"

namespace {

std::vector<uint8_t> sample_text(std::size_t length) {
    std::vector<uint8_t> text(length);
    for (std::size_t i = 0; i < length; ++i) text[i] = uint8_t(i * 31 + 7);
    return text;
}

class TextChainTest : public ::testing::Test {
   public:
    void SetUp() override {
        blk_seam::reset();
        ASSERT_EQ(rm_start(3, 0, 1, 2), 0);
        ASSERT_EQ(dat_create(TEXT_DATA, "MSGTEXT.DAT", 256), 0);
    }
    void TearDown() override {
        blk_seam::reset();
        dat_close(TEXT_DATA, 0);
        rm_stop();
    }

    std::vector<uint8_t> raw(uint16_t record_no) {
        std::vector<uint8_t> b(256);
        EXPECT_EQ(dat_read(TEXT_DATA, record_no, b.data()), 0) << "record " << record_no;
        return b;
    }
    void put_raw(uint16_t record_no, const std::vector<uint8_t>& b) {
        ASSERT_EQ(dat_write(TEXT_DATA, record_no, b.data()), 0);
    }
    void relink(uint16_t record_no, uint16_t next) {
        std::vector<uint8_t> b = raw(record_no);
        b[1] = uint8_t(next & 0xFF);
        b[2] = uint8_t(next >> 8);
        put_raw(record_no, b);
    }
    uint16_t last_record() { return dat_control(TEXT_DATA)->last_record; }

    // Writes a chain of the given length from a freshly allocated first record.
    uint16_t write_chain(const std::vector<uint8_t>& text) {
        uint16_t first = dat_new_record(TEXT_DATA);
        EXPECT_NE(first, 0);
        EXPECT_EQ(write_text_chain(first, text.data(), text.size(), piece_), TextChainWrite::ok);
        return first;
    }

    TextRecord piece_{};  // the writer's piece buffer, reused like UPLEVEL's
    test_support::TempDir dir;
    test_support::ScopedCwd cwd{dir.path()};
};

struct ChainCase {
    std::size_t length;
    std::vector<uint8_t> piece_lengths;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << "length " << c.length;
}

class TextChainLengthTest : public TextChainTest,
                            public ::testing::WithParamInterface<ChainCase> {};

TEST_P(TextChainLengthTest, PiecesHoldTheTextInOrderAndReadBack) {
    const ChainCase& c = GetParam();
    std::vector<uint8_t> text = sample_text(c.length);
    uint16_t first = write_chain(text);

    // A fresh file hands out 1, 2, 3 ...: piece k is record first + k, linked to the
    // next, the last linked to 0, and nothing allocated beyond the last piece.
    std::size_t position = 0;
    for (std::size_t k = 0; k < c.piece_lengths.size(); ++k) {
        uint16_t record_no = uint16_t(first + k);
        std::vector<uint8_t> b = raw(record_no);
        bool last = k + 1 == c.piece_lengths.size();
        EXPECT_EQ(b[0], c.piece_lengths[k]) << "piece " << k;
        EXPECT_EQ(b[1] | (b[2] << 8), last ? 0 : record_no + 1) << "piece " << k;
        std::vector<uint8_t> bytes(b.begin() + 3, b.begin() + 3 + b[0]);
        std::vector<uint8_t> want(text.begin() + position, text.begin() + position + b[0]);
        EXPECT_EQ(bytes, want) << "piece " << k;
        position += b[0];
    }
    EXPECT_EQ(position, c.length);
    EXPECT_EQ(last_record(), first + c.piece_lengths.size() - 1);

    TextChainRead back = read_text_chain(first);
    EXPECT_EQ(back.state, TextChainState::complete);
    EXPECT_EQ(back.text, text);
    EXPECT_EQ(back.pieces, c.piece_lengths.size());
    EXPECT_EQ(back.last_good, first + c.piece_lengths.size() - 1);
    EXPECT_EQ(back.bad_record, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TextChainLengthTest,
                         ::testing::Values(ChainCase{1, {1}}, ChainCase{253, {253}},
                                           ChainCase{254, {253, 1}}, ChainCase{506, {253, 253}},
                                           ChainCase{507, {253, 253, 1}},
                                           ChainCase{1024, {253, 253, 253, 253, 12}}));

TEST_F(TextChainTest, EachPieceIsWrittenOnce) {
    uint16_t first = dat_new_record(TEXT_DATA);
    blk_seam::reset();
    std::vector<uint8_t> text = sample_text(1024);
    ASSERT_EQ(write_text_chain(first, text.data(), text.size(), piece_), TextChainWrite::ok);
    EXPECT_EQ(blk_seam::write_count(), 5u);
    EXPECT_EQ(blk_seam::read_count(), 0u);
}

// The writer reuses the caller's piece buffer: a short piece leaves the bytes behind
// its text as the piece before had them, also across chains.
TEST_F(TextChainTest, ShortPieceKeepsTheBytesOfThePieceBefore) {
    std::vector<uint8_t> text = sample_text(300);
    uint16_t first = write_chain(text);
    std::vector<uint8_t> one_byte = {0};
    uint16_t single = write_chain(one_byte);
    const std::vector<uint8_t> a = raw(first), b = raw(uint16_t(first + 1)), c = raw(single);
    EXPECT_EQ(b[0], 47);
    EXPECT_TRUE(std::equal(b.begin() + 3, b.begin() + 3 + 47, text.begin() + 253));
    EXPECT_TRUE(std::equal(b.begin() + 3 + 47, b.end(), a.begin() + 3 + 47));
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[3], 0);
    EXPECT_TRUE(std::equal(c.begin() + 4, c.end(), b.begin() + 4));
}

TEST_F(TextChainTest, NextPieceIsAllocatedJustBeforeTheLinkingPieceIsWritten) {
    // Failing the first piece's write shows what was allocated by then: exactly one
    // record ahead (2), not the whole chain (3) and not nothing.
    uint16_t first = dat_new_record(TEXT_DATA);
    std::vector<uint8_t> text = sample_text(507);
    blk_seam::reset();
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(write_text_chain(first, text.data(), text.size(), piece_),
              TextChainWrite::write_failed);
    EXPECT_EQ(io_status(), WRITE_ERR);
    EXPECT_EQ(last_record(), 2);

    // Failing the second write: by then the third record had been allocated.
    blk_seam::reset();
    uint16_t again = dat_new_record(TEXT_DATA);
    ASSERT_EQ(again, 3);
    blk_seam::fail_transfer(2, blk_seam::Fault::short_write);
    EXPECT_EQ(write_text_chain(again, text.data(), text.size(), piece_),
              TextChainWrite::write_failed);
    EXPECT_EQ(last_record(), 5);
}

TEST_F(TextChainTest, AllocationFailureIsToldApartFromWriteFailure) {
    // Head of the free chain without its deleted mark: the next allocation fails.
    uint16_t first = dat_new_record(TEXT_DATA);
    uint16_t spare = dat_new_record(TEXT_DATA);
    ASSERT_EQ(dat_free_record(TEXT_DATA, spare), 0);
    put_raw(spare, std::vector<uint8_t>(256, 0));
    std::vector<uint8_t> text = sample_text(300);
    EXPECT_EQ(write_text_chain(first, text.data(), text.size(), piece_),
              TextChainWrite::allocation_failed);
    EXPECT_EQ(io_status(), NDEL_ERR);

    // A record beyond the file's end cannot be written.
    EXPECT_EQ(write_text_chain(uint16_t(last_record() + 1), text.data(), 10, piece_),
              TextChainWrite::write_failed);
    EXPECT_EQ(io_status(), RECHI_ERR);
}

TEST_F(TextChainTest, EmptyTextWritesNothing) {
    uint16_t first = dat_new_record(TEXT_DATA);
    blk_seam::reset();
    uint8_t nothing = 0;
    EXPECT_EQ(write_text_chain(first, &nothing, 0, piece_), TextChainWrite::empty_text);
    EXPECT_EQ(blk_seam::transfer_count(), 0u);
}

TEST_F(TextChainTest, ReaderStopsAtBadLinks) {
    std::vector<uint8_t> text = sample_text(600);  // pieces 1, 2, 3

    struct Case {
        const char* what;
        void (*damage)(TextChainTest&);
        uint16_t first;
        uint16_t bad_record;
        uint16_t last_good;
        int16_t read_status;
    };
    const Case cases[] = {
        {"link above last_record", [](TextChainTest& t) { t.relink(2, 9); }, 1, 9, 2, RECHI_ERR},
        {"released second piece",
         [](TextChainTest&) { ASSERT_EQ(dat_free_record(TEXT_DATA, 2), 0); }, 1, 2, 1, 0},
        {"first_text 0", [](TextChainTest&) {}, 0, 0, 0, RECZ_ERR},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        write_chain(text);
        c.damage(*this);
        TextChainRead r = read_text_chain(c.first);
        EXPECT_EQ(r.state, TextChainState::bad_link) << c.what;
        EXPECT_EQ(r.bad_record, c.bad_record) << c.what;
        EXPECT_EQ(r.last_good, c.last_good) << c.what;
        EXPECT_EQ(r.read_status, c.read_status) << c.what;
        std::size_t good_bytes = c.last_good == 0 ? 0 : 253 * c.last_good;
        EXPECT_EQ(r.text, std::vector<uint8_t>(text.begin(), text.begin() + good_bytes)) << c.what;
    }
}

TEST_F(TextChainTest, ReaderStopsOnACircle) {
    std::vector<uint8_t> text = sample_text(600);
    write_chain(text);
    relink(3, 1);
    TextChainRead r = read_text_chain(1);
    EXPECT_EQ(r.state, TextChainState::circular);
    EXPECT_EQ(r.bad_record, 1);
    EXPECT_EQ(r.last_good, 3);
    EXPECT_EQ(r.pieces, 3);

    relink(1, 1);
    r = read_text_chain(1);
    EXPECT_EQ(r.state, TextChainState::circular);
    EXPECT_EQ(r.last_good, 1);
    EXPECT_EQ(r.pieces, 1);
}

TEST_F(TextChainTest, ReaderRefusesALengthAboveAPiece) {
    std::vector<uint8_t> text = sample_text(300);
    write_chain(text);
    std::vector<uint8_t> b = raw(2);
    b[0] = 254;  // would run past the record's 256 bytes
    put_raw(2, b);
    TextChainRead r = read_text_chain(1);
    EXPECT_EQ(r.state, TextChainState::bad_length);
    EXPECT_EQ(r.bad_record, 2);
    EXPECT_EQ(r.last_good, 1);
}

}  // namespace

// The one walk over pieces held in memory: where and why each chain of a small
// file ends, with pieces owned by the chain that took them first, and no piece
// that some chain took read again (MENDALL's reads can fail, and are counted).
namespace {

struct MemoryPieces {
    std::vector<std::vector<uint8_t>> records;  // record r at records[r]; 0 is the header
    std::vector<uint32_t> owners = std::vector<uint32_t>(16, 0);
    std::vector<int> reads = std::vector<int>(16, 0);
    uint32_t number = 0;

    void piece(uint16_t r, uint8_t length, uint16_t next) {
        if (records.size() <= r) records.resize(r + 1u, std::vector<uint8_t>(256, 0));
        records[r][0] = length;
        records[r][1] = uint8_t(next & 0xFF);
        records[r][2] = uint8_t(next >> 8);
    }
    uint32_t owner(uint16_t r) const { return r < owners.size() ? owners[r] : 0; }
    uint32_t chain() const { return number; }
    const uint8_t* read(uint16_t r, ChainEnd& refused) {
        if (r == 0 || r >= records.size()) {
            refused = ChainEnd::outside;
            return nullptr;
        }
        ++reads[r];
        return records[r].data();
    }
    bool length_fits(const uint8_t* p) const { return text_piece_length_fits(p, 256); }
    void take(uint16_t r, const uint8_t*) { owners[r] = number; }
};

TEST(TextChainWalk, EachChainEndsWhereAndWhyItBreaks) {
    MemoryPieces file;
    file.piece(1, 10, 2);
    file.piece(2, 10, 0);    // chain 1: 1, 2
    file.piece(3, 10, 2);    // chain 2 runs into chain 1's piece 2
    file.piece(4, 10, 5);
    file.piece(5, 10, 4);    // chain 3 circles back to 4
    file.piece(6, 0xFF, 0);  // released
    file.piece(7, 254, 0);   // longer than a piece holds
    file.piece(8, 10, 9);    // 9 lies outside the file
    struct Case {
        uint16_t first;
        ChainEnd end;
        uint16_t previous, current;
        uint32_t owner, pieces;
    } cases[] = {
        {1, ChainEnd::complete, 2, 0, 0, 2},  {3, ChainEnd::shared, 3, 2, 1, 1},
        {4, ChainEnd::circle, 5, 4, 3, 2},    {6, ChainEnd::released, 0, 6, 0, 0},
        {7, ChainEnd::bad_length, 0, 7, 0, 0}, {8, ChainEnd::outside, 8, 9, 0, 1},
        {0, ChainEnd::outside, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ++file.number;
        const ChainWalk walk = walk_text_chain(c.first, file);
        EXPECT_EQ(walk.end, c.end);
        EXPECT_EQ(walk.previous, c.previous);
        EXPECT_EQ(walk.current, c.current);
        EXPECT_EQ(walk.owner, c.owner);
        EXPECT_EQ(walk.pieces, c.pieces);
    }
    for (uint16_t r = 1; r <= 8; ++r) EXPECT_EQ(file.reads[r], 1) << "piece " << r;
}

}  // namespace
