// Index deletion: entries shifted down inside the leaf, leaves emptied and kept
// (retrieval passes over them, later keys go back into them), refusals and
// failures that leave the index unchanged, and the delete-by-key-only form.
#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

using test_support::read_file;

class IndexDeleteTest : public IndexTest {
   protected:
    // 128-byte nodes, 4-byte binary keys: 19 keys per leaf.
    void start_small(int16_t duplicates = 0) {
        start(3, 1);
        create(4, KEY_BINARY, duplicates);
    }
    Key slot_key(NodeBuffer* buffer, int16_t slot) {
        uint8_t* p = idx_slot_address(buffer, slot);
        return Key(p, p + control()->key_length);
    }
    // The leaves from left to right with the numbers of their keys.
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> leaves() {
        std::vector<std::pair<uint16_t, std::vector<uint32_t>>> out;
        uint16_t number = control()->root_node;
        while (node(number)->leaf_flag == 0) number = idx_slot_child(node(number), 1);
        for (; number != 0; number = node(number)->right_link) {
            std::vector<uint32_t> keys;
            for (int16_t slot = 1; slot <= node(number)->entry_count; ++slot) {
                Key k = slot_key(node(number), slot);
                keys.push_back(uint32_t(k[0] | k[1] << 8 | k[2] << 16 | k[3] << 24));
            }
            out.emplace_back(number, keys);
        }
        return out;
    }
    std::vector<uint16_t> walk_forward() {
        std::vector<uint16_t> records;
        uint8_t out[KEY_BUFFER_SIZE];
        for (uint16_t r = idx_first(0, out); r != 0; r = idx_next(0, out)) records.push_back(r);
        EXPECT_EQ(io_status(), 0);
        return records;
    }
    std::vector<uint16_t> walk_backward() {
        std::vector<uint16_t> records;
        uint8_t out[KEY_BUFFER_SIZE];
        for (uint16_t r = idx_last(0, out); r != 0; r = idx_prev(0, out))
            records.insert(records.begin(), r);
        EXPECT_EQ(io_status(), 0);
        return records;
    }
};

TEST_F(IndexDeleteTest, EntriesAboveTheDeletedOneMoveDown) {
    for (int16_t duplicates : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "duplicates " << duplicates);
        start_small(duplicates);
        auto key = [&](uint16_t v) {
            Key k = number_key(v, 4);
            if (duplicates == 1) k[2] = k[3] = 0;  // value bytes only; the engine appends v
            return k;
        };
        for (uint16_t v = 1; v <= 5; ++v) ASSERT_EQ(add(key(v), v), 0);
        NodeBuffer* leaf = node(1);
        Key high = slot_key(leaf, control()->leaf_capacity);
        ASSERT_EQ(idx_delete_key(0, key(1).data(), 1), 0);
        ASSERT_EQ(leaf->entry_count, 4);
        for (int16_t slot = 1; slot <= 4; ++slot) {
            EXPECT_EQ(idx_slot_record(leaf, slot), slot + 1);
            Key expected = key(uint16_t(slot + 1));
            if (duplicates == 1) idx_append_record_number(expected.data(), control(), slot + 1);
            EXPECT_EQ(slot_key(leaf, slot), expected);
        }
        // The last entry goes without moving anything; its bytes stay behind.
        ASSERT_EQ(idx_delete_key(0, key(5).data(), 5), 0);
        EXPECT_EQ(leaf->entry_count, 3);
        EXPECT_EQ(idx_slot_record(leaf, 4), 5);
        EXPECT_EQ(slot_key(leaf, control()->leaf_capacity), high);
        EXPECT_EQ(control()->key_count, 3);
        expect_sound();
        stop();
    }
}

TEST_F(IndexDeleteTest, DeletingTheOnlyKeyKeepsTheEmptyRootLeaf) {
    start_small();
    ASSERT_EQ(add(number_key(7, 4), 7), 0);
    ASSERT_EQ(idx_delete_key(0, number_key(7, 4).data(), 7), 0);
    EXPECT_EQ(control()->root_node, 1);
    EXPECT_EQ(control()->key_count, 0);
    EXPECT_EQ(node(1)->entry_count, 0);
    reopen();
    uint8_t out[KEY_BUFFER_SIZE];
    Key probe = number_key(7, 4);
    EXPECT_EQ(idx_find_equal(0, probe.data()), 0);
    EXPECT_EQ(idx_find_ge(0, probe.data(), out), 0);
    EXPECT_EQ(idx_find_gt(0, probe.data(), out), 0);
    EXPECT_EQ(idx_find_lt(0, probe.data(), out), 0);
    EXPECT_EQ(idx_first(0, out), 0);
    EXPECT_EQ(idx_last(0, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(io_status(), 0);
    EXPECT_EQ(idx_delete_key(0, probe.data(), 7), NOKEY_ERR);
    // The next key goes into the empty leaf, not into a new root.
    ASSERT_EQ(add(number_key(9, 4), 9), 0);
    EXPECT_EQ(control()->root_node, 1);
    EXPECT_EQ(control()->last_node, 1);
    EXPECT_EQ(node(1)->entry_count, 1);
    EXPECT_EQ(idx_first(0, out), 9);
    expect_sound();
}

// Emptied leaves, two side by side at the left end, in the middle and at the
// right end, stay in the tree; every retrieval passes over them, before and
// after a close, and keys that belong there go back into them.
TEST_F(IndexDeleteTest, EmptiedLeavesArePassedOverAndRefilled) {
    start_small();
    add_numbers(120, 4);  // ascending middle splits: leaves of 10 keys
    auto before = leaves();
    ASSERT_GE(before.size(), 10u);
    uint16_t last_node = control()->last_node;
    std::vector<size_t> emptied = {0, 1, 4, 5, before.size() - 2, before.size() - 1};
    std::vector<bool> gone(121, false);
    for (size_t i : emptied) {
        for (uint32_t v : before[i].second) {
            ASSERT_EQ(idx_delete_key(0, number_key(v, 4).data(), uint16_t(v)), 0) << v;
            gone[v] = true;
        }
    }
    std::vector<uint16_t> remaining;
    for (uint16_t v = 1; v <= 120; ++v)
        if (!gone[v]) remaining.push_back(v);

    uint8_t out[KEY_BUFFER_SIZE];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "in the pool" : "after reopening");
        EXPECT_EQ(walk_forward(), remaining);
        EXPECT_EQ(walk_backward(), remaining);
        EXPECT_EQ(control()->last_node, last_node);
        EXPECT_EQ(leaves().size(), before.size());
        for (size_t i : emptied) EXPECT_EQ(node(before[i].first)->entry_count, 0);
        // Searches that start inside an empty leaf's range.
        uint32_t inside = before[4].second[2];
        EXPECT_EQ(idx_find_ge(0, number_key(inside, 4).data(), out), before[6].second[0]);
        EXPECT_EQ(idx_find_lt(0, number_key(inside, 4).data(), out), before[3].second.back());
        EXPECT_EQ(idx_find_gt(0, number_key(inside, 4).data(), out), before[6].second[0]);
        EXPECT_EQ(idx_find_lt(0, number_key(before[2].second[0], 4).data(), out), 0);
        EXPECT_EQ(idx_find_ge(0, number_key(before.back().second[0], 4).data(), out), 0);
        EXPECT_EQ(idx_find_lt(0, number_key(200, 4).data(), out), remaining.back());
        expect_sound();
        reopen();
    }

    // A key of an emptied leaf's range goes back into that leaf.
    uint32_t back = before[5].second[1];
    ASSERT_EQ(add(number_key(back, 4), uint16_t(back)), 0);
    EXPECT_EQ(node(before[5].first)->entry_count, 1);
    EXPECT_EQ(control()->last_node, last_node);
    EXPECT_EQ(idx_find_lt(0, number_key(back, 4).data(), out), before[3].second.back());
    EXPECT_EQ(idx_next(0, out), back);
    expect_sound();
}

TEST_F(IndexDeleteTest, RefusedDeletionsLeaveTheIndexUnchanged) {
    start(3, 1);
    create(4, KEY_BINARY, 0, 0);
    create(4, KEY_BINARY, 1, 1);
    EXPECT_EQ(idx_delete_key(0, number_key(5, 4).data(), 5), NOKEY_ERR);  // empty index
    add_numbers(40, 4, 0, 0);
    add_numbers(40, 4, 0, 1);
    reopen(0);
    reopen(1);
    blk_seam::reset();
    Key k5 = number_key(5, 4);
    struct Case {
        const char* what;
        int16_t file;
        uint32_t key;
        uint16_t record;
        int16_t status;
    } cases[] = {
        {"key not stored", 0, 500, 500, NOKEY_ERR},
        {"wrong record number", 0, 5, 6, KEYREC_ERR},
        // With duplicates the record number is part of the key.
        {"duplicates, another record number", 1, 5, 6, NOKEY_ERR},
        {"unknown file", 7, 5, 5, INUM_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idx_delete_key(c.file, number_key(c.key, 4).data(), c.record), c.status);
        EXPECT_EQ(io_status(), c.status);
    }
    EXPECT_EQ(idx_delete_unique_key(0, number_key(500, 4).data()), 0);
    EXPECT_EQ(io_status(), NOKEY_ERR);
    // On an index with duplicates deletion by key alone is refused unread.
    EXPECT_EQ(blk_seam::write_count(), 0u);
    uint32_t reads = blk_seam::read_count();
    EXPECT_EQ(idx_delete_unique_key(1, k5.data()), 0);
    EXPECT_EQ(io_status(), DUPDEL_ERR);
    EXPECT_EQ(blk_seam::read_count(), reads);
    for (int16_t f : {0, 1}) {
        EXPECT_EQ(control(f)->key_count, 40);
        EXPECT_EQ(control(f)->update_flag, 0);
        ASSERT_EQ(idx_close(f, 0), 0);
    }
    EXPECT_EQ(idx_delete_key(0, k5.data(), 5), INOPEN_ERR);
    EXPECT_EQ(idx_delete_unique_key(0, k5.data()), 0);
    EXPECT_EQ(io_status(), INOPEN_ERR);
}

TEST_F(IndexDeleteTest, DeleteByKeyReturnsTheRecordNumber) {
    start_small();
    for (uint32_t v = 1; v <= 60; ++v) ASSERT_EQ(add(number_key(v, 4), uint16_t(1000 + v)), 0);
    for (uint32_t v = 60; v >= 1; v -= 3) {
        ASSERT_EQ(idx_delete_unique_key(0, number_key(v, 4).data()), 1000 + v) << v;
        EXPECT_EQ(io_status(), 0);
        EXPECT_EQ(idx_find_equal(0, number_key(v, 4).data()), 0);
    }
    EXPECT_EQ(control()->key_count, 40);
    EXPECT_EQ(idx_delete_unique_key(0, number_key(60, 4).data()), 0);
    EXPECT_EQ(io_status(), NOKEY_ERR);
    expect_sound();
}

// After a reopen the pool is cold: a deletion reads the root, then the leaf,
// then writes the flagged header before it changes the leaf.
TEST_F(IndexDeleteTest, FailedTransfersLeaveTheIndexUnchanged) {
    struct Case {
        uint32_t transfer;
        blk_seam::Fault fault;
        int16_t status;
    } cases[] = {
        {1, blk_seam::Fault::seek, SEEK_ERR},
        {2, blk_seam::Fault::short_read, READ_ERR},
        {3, blk_seam::Fault::short_write, WRITE_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "transfer " << c.transfer);
        start_small();
        add_numbers(30, 4);
        reopen();
        blk_seam::fail_transfer(c.transfer, c.fault);
        EXPECT_EQ(idx_delete_key(0, number_key(25, 4).data(), 25), c.status);
        EXPECT_EQ(control()->key_count, 30);
        EXPECT_EQ(control()->update_flag, 0);
        // A short write may leave part of the flagged header on disk, which
        // errs on the safe side; failed reads leave the file untouched.
        if (c.fault != blk_seam::Fault::short_write) {
            EXPECT_EQ(read_file(path())[index_header::update_flag], 0);
        }
        EXPECT_EQ(idx_find_equal(0, number_key(25, 4).data()), 25);
        ASSERT_EQ(idx_delete_key(0, number_key(25, 4).data(), 25), 0);
        EXPECT_EQ(idx_find_equal(0, number_key(25, 4).data()), 0);
        expect_sound();
        stop();
    }
}

}  // namespace
}  // namespace index_test
