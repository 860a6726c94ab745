// Index files: header and node bytes on disk, capacities, open and close
// checks, key comparison, and the node pool (victim choice, use clock, failed
// reads and write-backs, fatal misuse of nodes).
#include <cstring>

#include "record_manager/repair.h"
#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

using test_support::read_file;
using test_support::write_file;

class IndexFileTest : public IndexTest {};

struct CapacityCase {
    int16_t units, key_length, duplicates;
    int16_t status, branch, leaf;
};

TEST_F(IndexFileTest, CapacitiesAndKeyLengthLimits) {
    const CapacityCase cases[] = {
        {4, 20, 0, 0, 22, 22},      {4, 22, 1, 0, 21, 22},      {1, 38, 0, 0, 3, 3},
        {1, 40, 0, KMIN_ERR, 0, 0}, {1, 49, 0, KMIN_ERR, 0, 0}, {4, 49, 0, KLEN_ERR, 0, 0},
        {4, 48, 1, 0, 10, 10},      {1, 0, 0, KLEN_ERR, 0, 0},  {1, 1, 1, KLEN_ERR, 0, 0},
        {1, -2, 0, KLEN_ERR, 0, 0},  // key_length + 2 would be a zero divisor
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "units " << c.units << " key " << c.key_length << " dup " << c.duplicates);
        start(3, c.units);
        std::filesystem::remove(path());
        EXPECT_EQ(idx_create(0, path().c_str(), c.key_length, KEY_STRING, c.duplicates), c.status);
        EXPECT_EQ(io_status(), c.status);
        if (c.status == 0) {
            EXPECT_EQ(control()->branch_capacity, c.branch);
            EXPECT_EQ(control()->leaf_capacity, c.leaf);
            std::vector<uint8_t> bytes = read_file(path());
            EXPECT_EQ(get_i16(&bytes[index_header::branch_capacity]), c.branch);
            EXPECT_EQ(get_i16(&bytes[index_header::leaf_capacity]), c.leaf);
        } else {
            EXPECT_NE(control()->open_flag, OPEN_FLAG_OPEN);
            EXPECT_FALSE(std::filesystem::exists(path()));
        }
        stop();
    }
}

TEST_F(IndexFileTest, FileBytesOfOneKeyIndex) {
    start(3, 1);
    create(4, KEY_STRING, 0);
    ASSERT_EQ(add(text_key("ABCD", 4), 0x0107), 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    std::vector<uint8_t> bytes = read_file(path());
    ASSERT_EQ(bytes.size(), 256u);
    const uint8_t header[19] = {0x11, 0, 20, 0, 20, 0, 4, 0, 0x80, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 19),
              std::vector<uint8_t>(header, header + 19));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 19, bytes.begin() + 128),
              std::vector<uint8_t>(109, 0));
    // Node 1: count 1, no links, leaf; slot 1 = record 0x0107 then the key;
    // the high key in slot 20 (its key bytes at 7 + 19 * 6 + 2).
    const uint8_t node[13] = {1, 0, 0, 0, 0, 0, 1, 0x07, 0x01, 'A', 'B', 'C', 'D'};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 141),
              std::vector<uint8_t>(node, node + 13));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128 + 123, bytes.begin() + 128 + 127),
              std::vector<uint8_t>(4, 0xFF));
}

TEST_F(IndexFileTest, PackedLeafBytesCarryTheRecordNumberHighByteFirst) {
    start(3, 1);
    create(6, KEY_BINARY_RECNO, 1);
    ASSERT_EQ(add(Key{'A', 'B', 0, 0, 0, 0}, 0x0107), 0);
    ASSERT_EQ(add(Key{'A', 'B', 0, 0, 0, 0}, 0x0002), 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    std::vector<uint8_t> bytes = read_file(path());
    EXPECT_EQ(get_i16(&bytes[index_header::leaf_capacity]), 20);    // 121 / 6
    EXPECT_EQ(get_i16(&bytes[index_header::branch_capacity]), 15);  // 121 / 8
    EXPECT_EQ(bytes[index_header::duplicates], 1);
    EXPECT_EQ(bytes[index_header::key_type], KEY_BINARY_RECNO);
    const uint8_t node[19] = {2, 0,    0,    0,   0,   0, 1, 'A',  'B', 0,
                              0, 0x00, 0x02, 'A', 'B', 0, 0, 0x01, 0x07};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 147),
              std::vector<uint8_t>(node, node + 19));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128 + 121, bytes.begin() + 128 + 127),
              std::vector<uint8_t>(6, 0xFF));
}

TEST_F(IndexFileTest, UpdateFlagIsWrittenBeforeTheFirstChangeAndClearedAtClose) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    EXPECT_EQ(read_file(path())[index_header::update_flag], 0);
    blk_seam::reset();
    ASSERT_EQ(add(number_key(1, 4), 1), 0);
    std::vector<uint8_t> open_bytes = read_file(path());
    EXPECT_EQ(open_bytes[index_header::update_flag], 0xFF);
    EXPECT_EQ(get_u16(&open_bytes[index_header::root_node]), 0);  // counters wait for close
    for (int v = 2; v <= 5; ++v) ASSERT_EQ(add(number_key(uint32_t(v), 4), uint16_t(v)), 0);
    EXPECT_EQ(blk_seam::write_count(), 1u);  // the header; the leaf stays in the pool
    ASSERT_EQ(idx_close(0, 0), 0);
    std::vector<uint8_t> closed = read_file(path());
    EXPECT_EQ(closed[index_header::update_flag], 0);
    EXPECT_EQ(get_i16(&closed[index_header::key_count]), 5);
    EXPECT_EQ(get_u16(&closed[index_header::root_node]), 1);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    EXPECT_EQ(idx_key_count(0), 5);
    expect_sound();
}

// The header that marks the index as changed is durable before any node
// reaches the disk, and at close every node is durable before the clean header.
TEST_F(IndexFileTest, FlaggedHeaderIsDurableBeforeTheNodesAndCleanHeaderAfterThem) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    int16_t handle = control()->handle;
    blk_seam::start_log();
    add_numbers(60, 4);  // splits in a pool of 3: nodes are written while adding
    size_t while_adding = blk_seam::log().size();
    ASSERT_EQ(idx_close(0, 0), 0);

    // H = header write, N = node write, S = sync.
    std::string seen;
    for (const blk_seam::Event& e : blk_seam::log()) {
        EXPECT_EQ(e.handle, handle);
        seen += e.kind == blk_seam::Event::sync ? 'S' : e.block_no == 0 ? 'H' : 'N';
    }
    std::string adding = seen.substr(0, while_adding);
    std::string closing = seen.substr(while_adding);
    EXPECT_EQ(adding.substr(0, 2), "HS");
    EXPECT_EQ(adding.find_first_not_of('N', 2), std::string::npos) << adding;
    EXPECT_GT(adding.size(), 2u);
    ASSERT_GE(closing.size(), 3u);
    EXPECT_EQ(closing.substr(closing.size() - 3), "SHS");
    EXPECT_EQ(closing.find_first_not_of('N'), closing.size() - 3) << closing;

    // An index that was not changed is closed without a write or a sync.
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    EXPECT_EQ(idx_find_equal(0, number_key(30, 4).data()), 30);
    blk_seam::start_log();
    ASSERT_EQ(idx_close(0, 0), 0);
    EXPECT_TRUE(blk_seam::log().empty());
}

TEST_F(IndexFileTest, FailedHeaderWriteLeavesTheIndexUnchanged) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(add(number_key(1, 4), 1), WRITE_ERR);
    EXPECT_EQ(control()->update_flag, 0);
    EXPECT_EQ(control()->root_node, 0);
    EXPECT_EQ(control()->key_count, 0);
    ASSERT_EQ(add(number_key(1, 4), 1), 0);  // the next change marks the header
    EXPECT_EQ(read_file(path())[index_header::update_flag], 0xFF);
}

TEST_F(IndexFileTest, OpenRefusesDamagedOrUnclosedFiles) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    std::vector<uint8_t> good = read_file(path());
    struct Case {
        const char* what;
        int offset;
        uint8_t value;
        int16_t status;
    } cases[] = {
        {"left open", index_header::update_flag, 0xFF, IFLAG_ERR},
        {"signature", index_header::signature, 0x12, ISIG_ERR},
        {"key length", index_header::key_length, 49, KLEN_ERR},
        {"node size", index_header::node_size + 1, 0x01, NSIZE_ERR},  // 0x0180
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        bad[size_t(c.offset)] = c.value;
        write_file(path(), bad);
        EXPECT_EQ(idx_open(0, path().c_str(), 0), c.status);
        EXPECT_EQ(io_status(), c.status);
        EXPECT_NE(control()->open_flag, OPEN_FLAG_OPEN);
    }
    write_file(path(), std::vector<uint8_t>(good.begin(), good.begin() + 100));
    EXPECT_EQ(idx_open(0, path().c_str(), 0), READ_ERR);
    EXPECT_EQ(idx_open(0, dir_.file("MISSING.DAT").c_str(), 0), IOPEN_ERR);
    write_file(path(), good);
    EXPECT_EQ(idx_open(2, path().c_str(), 0), INUM_ERR);
    EXPECT_EQ(idx_open(-1, path().c_str(), 0), INUM_ERR);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    EXPECT_EQ(idx_open(0, path().c_str(), 0), IOPENED_ERR);
    EXPECT_EQ(idx_create(0, path().c_str(), 4, 0, 0), IOPENED_ERR);
}

// What MENDALL does with an index the open refuses for its update flag: open it
// for repair, start an empty tree in it, build the new tree and close it; or,
// when the repair fails, leave it closed and flagged.
TEST_F(IndexFileTest, RepairRestartsARefusedIndexAsAnEmptyFlaggedTree) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(40, 4);  // a tree of several leaves
    ASSERT_EQ(idx_close(0, 0), 0);
    std::vector<uint8_t> flagged = read_file(path());
    flagged[index_header::update_flag] = 0xFF;  // as a run cut short leaves it
    write_file(path(), flagged);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), IFLAG_ERR);

    ASSERT_EQ(idx_open_for_repair(0, path().c_str()), 0);
    IndexFileControl* entry = idx_repair_control(0);
    ASSERT_EQ(entry, control());
    EXPECT_NE(entry->open_flag, OPEN_FLAG_OPEN);
    ASSERT_EQ(idx_read_header(entry), 0);
    EXPECT_GT(entry->last_node, 1);
    ASSERT_EQ(idx_restart_tree(0), 0);
    EXPECT_EQ(entry->open_flag, OPEN_FLAG_OPEN);
    EXPECT_EQ(entry->current_node, 0);
    EXPECT_EQ(idx_key_count(0), 0);
    std::vector<uint8_t> restarted = read_file(path());
    EXPECT_EQ(restarted[index_header::update_flag], 0xFF);
    EXPECT_EQ(get_u16(&restarted[index_header::root_node]), 0);
    EXPECT_EQ(get_u16(&restarted[index_header::last_node]), 0);
    EXPECT_EQ(get_i16(&restarted[index_header::key_count]), 0);
    Key found(4, 0);
    EXPECT_EQ(idx_first(0, found.data()), 0);

    Key keys;
    const uint16_t records[] = {7, 9};
    for (uint32_t v : {5u, 6u}) {
        Key k = number_key(v, 4);
        keys.insert(keys.end(), k.begin(), k.end());
    }
    ASSERT_EQ(idx_bulk_build(0, keys.data(), records, 2), 0);
    reopen();
    EXPECT_EQ(idx_key_count(0), 2);
    EXPECT_EQ(idx_first(0, found.data()), 7);
    EXPECT_EQ(found, number_key(5, 4));
    expect_sound();

    // A repair that fails: the entry closed, nothing written, the file still flagged.
    ASSERT_EQ(idx_restart_tree(0), 0);
    idx_abandon(0);
    EXPECT_EQ(idx_control(0), nullptr);
    EXPECT_EQ(io_status(), INOPEN_ERR);
    EXPECT_EQ(read_file(path())[index_header::update_flag], 0xFF);
    EXPECT_EQ(idx_repair_control(2), nullptr);
    EXPECT_EQ(idx_restart_tree(2), INUM_ERR);
}

// Capacities come from the header; ones that its node size and key length do
// not give would address slots beyond the node, and a key length below one
// byte (or two, with duplicates) would divide by zero or write before the key.
TEST_F(IndexFileTest, OpenRefusesHeadersWhoseNodeArithmeticDoesNotHold) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    ASSERT_EQ(add(number_key(1, 4), 1), 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    std::vector<uint8_t> good = read_file(path());
    struct Case {
        const char* what;
        int offset;
        int16_t value;
        bool duplicates, left_open;
        int16_t status;
    } cases[] = {
        {"key length 0", index_header::key_length, 0, false, false, KLEN_ERR},
        {"key length -2", index_header::key_length, -2, false, false, KLEN_ERR},
        {"key length 1 with duplicates", index_header::key_length, 1, true, false, KLEN_ERR},
        {"branch capacity too large", index_header::branch_capacity, 21, false, false, NSIZE_ERR},
        {"leaf capacity too large", index_header::leaf_capacity, 200, false, false, NSIZE_ERR},
        {"leaf capacity too small", index_header::leaf_capacity, 1, false, false, NSIZE_ERR},
        {"node size 0", index_header::node_size, 0, false, false, NSIZE_ERR},
        {"node size negative", index_header::node_size, -128, false, false, NSIZE_ERR},
        {"node size below its capacities", index_header::node_size, 64, false, false, NSIZE_ERR},
        {"key too long for the node", index_header::key_length, 40, false, false, NSIZE_ERR},
        // A file left open is reported as such, whatever else its header says.
        {"left open, capacity too large", index_header::branch_capacity, 21, false, true,
         IFLAG_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        put_u16(&bad[size_t(c.offset)], uint16_t(c.value));
        if (c.duplicates) bad[index_header::duplicates] = 1;
        if (c.left_open) bad[index_header::update_flag] = 0xFF;
        write_file(path(), bad);
        EXPECT_EQ(idx_open(0, path().c_str(), 0), c.status);
        EXPECT_NE(control()->open_flag, OPEN_FLAG_OPEN);
    }
    write_file(path(), good);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    EXPECT_EQ(idx_find_equal(0, number_key(1, 4).data()), 1);
}

// The entry stays open after a failed header write; it must not keep the
// position of the index it held before.
// A header with two faults is judged by the first in one order, and the open
// reports the verdict it acted on: MENDALL repairs by that verdict, crvcheck
// reports by it, so the order and the repair of each fault are fixed here.
TEST_F(IndexFileTest, HeaderFaultsAreJudgedInOneOrderWithTheirRepair) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    const std::vector<uint8_t> good = read_file(path());
    using F = IndexHeaderFault;
    using R = IndexHeaderRepair;
    struct Change {
        int offset;
        int16_t value;
    };
    // The open's failure says what it found (a header refused for its capacities
    // is not said to have too large a node size).
    struct Case {
        const char* what;
        Change first, second;
        F fault;
        R repair;
        int16_t status;
        const char* detail;
    } cases[] = {
        {"node size above the limit before the signature",
         {index_header::node_size, 0x180}, {index_header::signature, 0x12},
         F::node_size_above_limit, R::remake, NSIZE_ERR,
         "has the node size 384 in its header, above the 128 bytes that the node units of "
         "CRV.P allow"},
        {"signature before the key length", {index_header::signature, 0x12},
         {index_header::key_length, 49}, F::foreign_signature, R::reconcile, ISIG_ERR,
         "is not an index file of this record manager: its signature word is 0x0012, not "
         "0x0011"},
        {"key length before the update flag", {index_header::key_length, 0},
         {index_header::update_flag, 0xFF}, F::key_length_outside, R::remake, KLEN_ERR,
         "has the key length 0 in its header, below 1"},
        {"update flag before the capacities", {index_header::update_flag, 0xFF},
         {index_header::leaf_capacity, 7}, F::left_open, R::reconcile, IFLAG_ERR, ""},
        {"key of one byte with duplicates", {index_header::key_length, 1},
         {index_header::duplicates, 1}, F::key_below_tail, R::remake, KLEN_ERR,
         "has the key length 1 in its header, below the 2 bytes of a record number that "
         "every key of an index with duplicates ends in"},
        {"capacities", {index_header::branch_capacity, 21}, {index_header::branch_capacity, 21},
         F::capacities_differ, R::remake, NSIZE_ERR,
         "has capacities in its header that are not the ones its node size and key length "
         "give"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        for (const Change& change : {c.first, c.second}) {
            if (change.offset == index_header::update_flag ||
                change.offset == index_header::duplicates)
                bad[size_t(change.offset)] = uint8_t(change.value);
            else
                put_u16(&bad[size_t(change.offset)], uint16_t(change.value));
        }
        const IndexHeaderVerdict judged =
            judge_index_header(decode_index_header(bad.data()), idx_node_size(1));
        EXPECT_EQ(judged.fault, c.fault);
        EXPECT_EQ(judged.repair, c.repair);
        write_file(path(), bad);
        IndexHeaderVerdict opened{};
        EXPECT_EQ(idx_open_judged(0, path().c_str(), 0, &opened), c.status);
        EXPECT_EQ(opened.fault, c.fault);
        EXPECT_EQ(opened.repair, c.repair);
        EXPECT_STREQ(rm_io_failure().detail, c.detail);
    }
    write_file(path(), good);
    IndexHeaderVerdict opened{F::left_open, R::reconcile};
    ASSERT_EQ(idx_open_judged(0, path().c_str(), 0, &opened), 0);
    EXPECT_EQ(opened.fault, F::none);
}

TEST_F(IndexFileTest, CreateWhoseHeaderWriteFailsHasNoPosition) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(60, 4);
    ASSERT_EQ(idx_find_equal(0, number_key(55, 4).data()), 55);
    ASSERT_EQ(idx_close(0, 0), 0);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(idx_create(0, path(1).c_str(), 4, KEY_BINARY, 0), WRITE_ERR);
    ASSERT_EQ(control()->open_flag, OPEN_FLAG_OPEN);
    uint8_t out[4];
    EXPECT_EQ(idx_next(0, out), 0);
    EXPECT_EQ(io_status(), 0);
}

TEST_F(IndexFileTest, IndexLeftOpenIsRefusedByTheNextOpen) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    ASSERT_EQ(add(number_key(7, 4), 7), 0);
    EXPECT_EQ(idx_open(1, path().c_str(), 0), IFLAG_ERR);
}

TEST_F(IndexFileTest, LargerNodesNeedEnoughNodeUnits) {
    start(3, 8);
    create(20, KEY_STRING, 0);
    add_numbers(60, 20);
    ASSERT_EQ(idx_close(0, 0), 0);
    stop();
    start(3, 4);
    EXPECT_EQ(idx_open(0, path().c_str(), 0), NSIZE_ERR);
    stop();
    start(3, 16);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    EXPECT_EQ(control()->node_size, 1024);
    for (int v = 61; v <= 200; ++v) ASSERT_EQ(add(number_key(uint32_t(v), 20), uint16_t(v)), 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    EXPECT_EQ(read_file(path()).size() % 1024, 0u);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    test_support::TreeScan scan = test_support::check_tree(0);
    EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
    EXPECT_EQ(scan.keys.size(), 200u);
}

TEST_F(IndexFileTest, OperationsOnClosedOrUnknownFiles) {
    start(3, 1);
    EXPECT_EQ(idx_close(0, 0), INOPEN_ERR);
    EXPECT_EQ(idx_close(5, 0), INUM_ERR);
    EXPECT_EQ(idx_control(0), nullptr);
    EXPECT_EQ(io_status(), INOPEN_ERR);
    EXPECT_EQ(idx_key_count(-3), 0);
    EXPECT_EQ(io_status(), INUM_ERR);
    EXPECT_EQ(add(number_key(1, 4), 1), INOPEN_ERR);
    EXPECT_EQ(idx_delete_key(0, number_key(1, 4).data(), 1), INOPEN_ERR);
    EXPECT_EQ(idx_find_equal(1, number_key(1, 4).data()), 0);
    EXPECT_EQ(io_status(), INOPEN_ERR);
}

TEST_F(IndexFileTest, CloseStopsAtAFailedWriteBackWithTheEntryClosed) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(3, 4);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(idx_close(0, 0), WRITE_ERR);
    EXPECT_NE(control()->open_flag, OPEN_FLAG_OPEN);
    EXPECT_EQ(read_file(path())[index_header::update_flag], 0xFF);
    // Nothing of the failed file stays in the pool: a new index in the same
    // entry sees only its own nodes, and the old file gets no late write.
    for (int16_t k = 0; k < rm.buffer_count; ++k) EXPECT_EQ(rm.buffers[k].owner_file, -1) << k;
    std::vector<uint8_t> failed = read_file(path());
    ASSERT_EQ(idx_create(0, path(1).c_str(), 4, KEY_BINARY, 0), 0);
    ASSERT_EQ(add(number_key(9, 4), 9), 0);
    EXPECT_EQ(idx_find_equal(0, number_key(2, 4).data()), 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    ASSERT_EQ(idx_open(0, path(1).c_str(), 0), 0);
    test_support::TreeScan scan = test_support::check_tree(0);
    EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
    EXPECT_EQ(scan.records, std::vector<uint16_t>{9});
    EXPECT_EQ(read_file(path()), failed);
}

TEST_F(IndexFileTest, CompareKeysInTheOrderOfTheKeyType) {
    start(3, 1);
    IndexFileControl c{};
    struct Case {
        uint8_t type;
        Key a, b;
        int16_t expected;
    } cases[] = {
        {KEY_BINARY, {0x00, 0x01}, {0xFF, 0x00}, 1},
        {KEY_STRING, {0x00, 0x01}, {0xFF, 0x00}, -0xFF},
        {KEY_STRING, {0x41, 0x42}, {0x41, 0x62}, 0x42 - 0x62},
        {KEY_STRING, {0x41, 0x42}, {0x41, 0x42}, 0},
        {KEY_BINARY_RECNO, {0x01, 0x00, 0x00, 0x05}, {0x00, 0x01, 0x00, 0x03}, -1},
        {KEY_BINARY_RECNO, {0x05, 0x00, 0x00, 0x02}, {0x05, 0x00, 0x01, 0x01}, -1},
        {KEY_BINARY_RECNO, {0x05, 0x00, 0x02, 0x01}, {0x05, 0x00, 0x01, 0x09}, 1},
        {KEY_BINARY, {0x05, 0x00, 0x02, 0x01}, {0x05, 0x00, 0x01, 0x09}, 0x01 - 0x09},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(k.type) << " expected " << k.expected);
        c.key_type = k.type;
        c.key_length = int16_t(k.a.size());
        EXPECT_EQ(idx_compare_keys(k.a.data(), k.b.data(), &c), k.expected);
        EXPECT_EQ(idx_compare_keys(k.b.data(), k.a.data(), &c), -k.expected);
    }
    c.key_type = 3;
    EXPECT_FATAL(idx_compare_keys(cases[0].a.data(), cases[0].b.data(), &c), 113);
}

// Pool order after loading nodes into a fresh pool: every stamp is 0, so the
// later buffer wins each tie and the pool fills from its end.
TEST_F(IndexFileTest, VictimIsTheLeastRecentlyUsedBufferLaterWinningTies) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(60, 4);  // several leaves
    reopen();
    ASSERT_NE(node(1), nullptr);
    ASSERT_NE(node(2), nullptr);
    ASSERT_NE(node(3), nullptr);
    EXPECT_EQ(rm.buffers[2].node_number, 1);
    EXPECT_EQ(rm.buffers[1].node_number, 2);
    EXPECT_EQ(rm.buffers[0].node_number, 3);
    blk_seam::reset();
    ASSERT_NE(node(1), nullptr);  // a hit: no transfer, node 2 is now the oldest
    EXPECT_EQ(blk_seam::transfer_count(), 0u);
    ASSERT_NE(node(4), nullptr);
    EXPECT_EQ(blk_seam::read_count(), 1u);
    EXPECT_EQ(rm.buffers[1].node_number, 4);
    // Equal stamps: the later buffer is taken.
    rm.buffers[0].use_stamp = 7;
    rm.buffers[1].use_stamp = 9;
    rm.buffers[2].use_stamp = 7;
    ASSERT_NE(node(5), nullptr);
    EXPECT_EQ(rm.buffers[2].node_number, 5);
    EXPECT_EQ(rm.buffers[0].node_number, 3);
}

TEST_F(IndexFileTest, UseClockWrapShiftsTheStamps) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(60, 4);
    reopen();
    ASSERT_NE(node(1), nullptr);  // buffer 2
    ASSERT_NE(node(2), nullptr);  // buffer 1
    // Buffer 0 stays free with stamp 0, which the shift leaves alone.
    rm.buffers[1].use_stamp = 9;
    rm.buffers[2].use_stamp = 5;
    rm.use_clock = 0xFFFF;
    ASSERT_NE(node(2), nullptr);  // wraps: s = 5, m = 4
    EXPECT_EQ(rm.buffers[2].use_stamp, 1);
    EXPECT_EQ(rm.buffers[0].use_stamp, 0);
    EXPECT_EQ(rm.buffers[1].use_stamp, uint16_t(0 - 4));
    EXPECT_EQ(rm.use_clock, uint16_t(0 - 4));

    // With the smallest stamp at 1 nothing can shift: the clock restarts at 0
    // and the touched buffer gets stamp 0, so it is the next victim.
    ASSERT_NE(node(3), nullptr);  // into the free buffer 0
    rm.buffers[0].use_stamp = 40;
    rm.buffers[1].use_stamp = 1;
    rm.buffers[2].use_stamp = 30;
    rm.use_clock = 0xFFFF;
    ASSERT_NE(node(1), nullptr);  // buffer 2
    EXPECT_EQ(rm.use_clock, 0);
    EXPECT_EQ(rm.buffers[2].use_stamp, 0);
    EXPECT_EQ(rm.buffers[1].use_stamp, 1);
    EXPECT_EQ(rm.buffers[0].use_stamp, 40);
    ASSERT_NE(node(4), nullptr);
    EXPECT_EQ(rm.buffers[2].node_number, 4);
    EXPECT_EQ(rm.buffers[2].use_stamp, 1);
}

TEST_F(IndexFileTest, FailedNodeReadLeavesNoValidLookingBuffer) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(60, 4);
    reopen();
    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(node(2), nullptr);
    EXPECT_EQ(io_status(), READ_ERR);
    for (int16_t k = 0; k < rm.buffer_count; ++k) {
        EXPECT_FALSE(rm.buffers[k].owner_file == 0 && rm.buffers[k].node_number == 2) << k;
    }
    blk_seam::reset();
    NodeBuffer* buffer = node(2);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(blk_seam::read_count(), 1u);  // read again, not taken from the failed buffer
    EXPECT_GT(buffer->entry_count, 0);
    EXPECT_EQ(buffer->leaf_flag, 1);

    blk_seam::fail_transfer(1, blk_seam::Fault::seek);
    EXPECT_EQ(idx_find_equal(0, number_key(59, 4).data()), 0);
    EXPECT_EQ(io_status(), SEEK_ERR);
    EXPECT_EQ(idx_find_equal(0, number_key(59, 4).data()), 59);
}

TEST_F(IndexFileTest, FailedWriteBackKeepsTheVictimDirty) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(60, 4);  // leaves many dirty buffers in the pool
    int dirty_before = 0;
    for (int16_t k = 0; k < rm.buffer_count; ++k) dirty_before += rm.buffers[k].dirty_flag == NODE_DIRTY;
    ASSERT_GT(dirty_before, 0);
    // Find a node that is not in the pool and whose victim is dirty.
    NodeBuffer* victim = &rm.buffers[0];
    for (int16_t k = 0; k < rm.buffer_count; ++k)
        if (rm.buffers[k].use_stamp <= victim->use_stamp) victim = &rm.buffers[k];
    victim->dirty_flag = NODE_DIRTY;
    uint16_t held = victim->node_number;
    uint16_t missing = 0;
    for (uint16_t n = 1; n <= control()->last_node && missing == 0; ++n) {
        bool in_pool = false;
        for (int16_t k = 0; k < rm.buffer_count; ++k)
            in_pool = in_pool || rm.buffers[k].node_number == n;
        if (!in_pool) missing = n;
    }
    ASSERT_NE(missing, 0);
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(node(missing), nullptr);
    EXPECT_EQ(io_status(), WRITE_ERR);
    EXPECT_EQ(victim->dirty_flag, NODE_DIRTY);
    EXPECT_EQ(victim->node_number, held);
    EXPECT_EQ(victim->owner_file, 0);
    ASSERT_EQ(idx_close(0, 0), 0);
    ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    expect_sound();
}

TEST_F(IndexFileTest, FatalMisuseOfNodes) {
    start(3, 1);
    create(6, KEY_STRING, 1, 0);
    create(6, KEY_STRING, 0, 1);
    ASSERT_EQ(add(text_key("AAAA", 6), 1, 0, 0), 0);
    ASSERT_EQ(add(text_key("AAAA", 6), 1, 0, 1), 0);
    EXPECT_FATAL(idx_slot_child(node(1, 0), 1), 209);
    EXPECT_FATAL(idx_node_set_count(node(1, 1), -1), 216);
    EXPECT_FATAL(idx_move_entries(node(1, 0), node(1, 1), 1, 1, 1, 0), 217);
    // A dirty node while the header is not marked as changed.
    EXPECT_FATAL(
        {
            control(1)->update_flag = 0;
            idx_close(1, 0);
        },
        206);
}

TEST_F(IndexFileTest, MoveEntriesCopiesInEitherDirection) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(5, 4);
    NodeBuffer* leaf = node(1);
    // Shift slots 2..5 one place right within the node: needs the backward copy.
    idx_move_entries(leaf, leaf, 0, 3, 6, -1);
    for (int16_t slot = 3; slot <= 6; ++slot) {
        EXPECT_EQ(idx_slot_record(leaf, slot), slot - 1);
        EXPECT_EQ(Key(idx_slot_address(leaf, slot), idx_slot_address(leaf, slot) + 4),
                  number_key(uint32_t(slot - 1), 4));
    }
    // And back down with the forward copy.
    idx_move_entries(leaf, leaf, 1, 2, 5, 1);
    for (int16_t slot = 1; slot <= 5; ++slot) EXPECT_EQ(idx_slot_record(leaf, slot), slot);
    idx_move_entries(leaf, leaf, 1, 3, 2, 0);  // last below first: nothing
    EXPECT_EQ(idx_slot_record(leaf, 3), 3);
}

}  // namespace
}  // namespace index_test
