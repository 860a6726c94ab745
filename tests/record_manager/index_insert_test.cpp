// Index insertion: the first root, leaf and branch splits in each split mode,
// duplicate handling, refusals that leave the index unchanged, node numbers
// running out, and damaged trees met on the way down.
#include <cstdio>
#include <cstring>

#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

class IndexInsertTest : public IndexTest {
   protected:
    // Node size 512 with 20-byte keys: 22 slots in leaves and branch nodes.
    void start_wide() {
        start(3, 4);
        create(20, KEY_STRING, 0);
    }
    Key slot_key(NodeBuffer* buffer, int16_t slot) {
        uint8_t* p = idx_slot_address(buffer, slot);
        return Key(p, p + control()->key_length);
    }
};

TEST_F(IndexInsertTest, FirstKeyMakesALeafRoot) {
    start_wide();
    ASSERT_EQ(add(text_key("M", 20), 9), 0);
    EXPECT_EQ(control()->root_node, 1);
    EXPECT_EQ(control()->last_node, 1);
    EXPECT_EQ(control()->key_count, 1);
    NodeBuffer* root = node(1);
    EXPECT_EQ(root->leaf_flag, 1);
    EXPECT_EQ(root->entry_count, 1);
    EXPECT_EQ(idx_slot_record(root, 1), 9);
    EXPECT_EQ(slot_key(root, 22), Key(20, 0xFF));
}

struct SplitCase {
    int16_t mode;
    int16_t left, right;
};

TEST_F(IndexInsertTest, LeafSplitPointsOfEachMode) {
    const SplitCase cases[] = {
        {SPLIT_MIDDLE, 11, 11}, {SPLIT_ASCENDING, 18, 4}, {SPLIT_DESCENDING, 4, 18}, {7, 4, 18}};
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "split mode " << c.mode);
        start_wide();
        add_numbers(21, 20, c.mode);
        EXPECT_EQ(control()->last_node, 1);
        ASSERT_EQ(add(number_key(22, 20), 22, c.mode), 0);
        EXPECT_EQ(control()->last_node, 3);
        EXPECT_EQ(control()->root_node, 3);
        NodeBuffer* root = node(3);
        ASSERT_EQ(root->leaf_flag, 0);
        ASSERT_EQ(root->entry_count, 2);
        EXPECT_EQ(idx_slot_child(root, 1), 1);
        EXPECT_EQ(idx_slot_child(root, 2), 2);
        EXPECT_EQ(slot_key(root, 1), number_key(uint32_t(c.left), 20));
        EXPECT_EQ(slot_key(root, 2), Key(20, 0xFF));
        EXPECT_EQ(node(1)->entry_count, c.left);
        EXPECT_EQ(node(2)->entry_count, c.right);
        EXPECT_EQ(slot_key(node(1), 22), number_key(uint32_t(c.left), 20));
        EXPECT_EQ(slot_key(node(2), 22), Key(20, 0xFF));
        EXPECT_EQ(node(2)->left_link, 1);
        EXPECT_EQ(node(1)->right_link, 2);
        expect_sound();
        stop();
    }
}

// An ascending load in split mode 1 leaves every node but the rightmost of
// each level six sevenths full: leaves keep 24 of the 29 entries a split
// sees (28 keys fit), branch nodes 25 of 30.
TEST_F(IndexInsertTest, AscendingLoadInSplitModeOneFillsNodesSixSevenths) {
    start(3, 4);
    create(15, KEY_STRING, 0);
    ASSERT_EQ(control()->branch_capacity, 29);
    const int count = 20000;
    for (int v = 1; v <= count; ++v) {
        char text[16];
        std::snprintf(text, sizeof text, "K%08d", v);
        ASSERT_EQ(add(text_key(text, 15), uint16_t(v), SPLIT_ASCENDING), 0) << v;
    }
    expect_sound();
    // Level by level from the root, along the right links.
    uint16_t first = control()->root_node;
    int levels = 0;
    while (first != 0) {
        ++levels;
        bool leaf = node(first)->leaf_flag == 1;
        int16_t full = leaf ? 24 : 25;
        uint16_t below = leaf ? 0 : idx_slot_child(node(first), 1);
        long keys = 0, nodes = 0;
        for (uint16_t n = first; n != 0; n = node(n)->right_link) {
            ++nodes;
            keys += node(n)->entry_count;
            if (node(n)->right_link != 0) {
                EXPECT_EQ(node(n)->entry_count, full) << "node " << n;
            }
        }
        if (leaf) {
            EXPECT_EQ(keys, count);
            EXPECT_EQ(nodes, (count + full - 1) / full);
        }
        first = below;
    }
    EXPECT_EQ(levels, 4);
}

TEST_F(IndexInsertTest, SplitInTheMiddleOfALevelRelinksTheRightNeighbour) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    // Even keys first, then odd keys into the leftmost leaf until it splits.
    for (uint32_t v = 2; v <= 60; v += 2) ASSERT_EQ(add(number_key(v, 4), uint16_t(v)), 0);
    for (uint32_t v = 1; v <= 21; v += 2) ASSERT_EQ(add(number_key(v, 4), uint16_t(v)), 0);
    expect_sound();
    for (uint32_t v = 1; v <= 21; ++v) EXPECT_EQ(idx_find_equal(0, number_key(v, 4).data()), v);
}

TEST_F(IndexInsertTest, BranchSplitsWhenItsTwentyThirdEntryArrives) {
    start_wide();
    uint16_t first_root = 0;
    int v = 0;
    while (control()->root_node == first_root || first_root == 0) {
        ++v;
        ASSERT_EQ(add(number_key(uint32_t(v), 20), uint16_t(v)), 0);
        if (first_root == 0 && control()->root_node != 1) first_root = control()->root_node;
        ASSERT_LT(v, 1000);
    }
    // The old root held 22 entries; the 23rd split it into 11 and 12.
    NodeBuffer* root = node(control()->root_node);
    ASSERT_EQ(root->entry_count, 2);
    uint16_t left = idx_slot_child(root, 1);
    uint16_t right = idx_slot_child(root, 2);
    EXPECT_EQ(left, first_root);
    Key separator = slot_key(root, 1);
    NodeBuffer* l = node(left);
    EXPECT_EQ(l->entry_count, 11);
    EXPECT_EQ(slot_key(l, 11), separator);
    EXPECT_EQ(l->right_link, right);
    EXPECT_EQ(node(right)->entry_count, 12);
    EXPECT_EQ(node(right)->left_link, 0);
    expect_sound();
}

TEST_F(IndexInsertTest, DuplicateKeysAndRecordNumberZero) {
    start(3, 1);
    create(4, KEY_STRING, 0, 0);
    create(6, KEY_STRING, 1, 1);
    ASSERT_EQ(add(text_key("AB", 4), 5), 0);
    EXPECT_EQ(add(text_key("AB", 4), 6), DUPKEY_ERR);
    EXPECT_EQ(add(text_key("AC", 4), 0), KRECZ_ERR);
    EXPECT_EQ(control()->key_count, 1);

    // With duplicates the record number makes each key unique and orders
    // equal values; only the same value with the same record number collides.
    for (uint16_t r : {700, 3, 0x0102, 40}) ASSERT_EQ(add(text_key("XY", 6), r, 0, 1), 0);
    EXPECT_EQ(add(text_key("XY", 6), 40, 0, 1), DUPKEY_ERR);
    EXPECT_EQ(add(text_key("XA", 6), 999, 0, 1), 0);
    test_support::TreeScan scan = test_support::check_tree(1);
    EXPECT_TRUE(scan.findings.empty());
    EXPECT_EQ(scan.records, (std::vector<uint16_t>{999, 3, 40, 0x0102, 700}));
    EXPECT_EQ(scan.keys[2], (Key{'X', 'Y', 0, 0, 0, 40}));
    EXPECT_EQ(idx_key_count(1), 5);
}

TEST_F(IndexInsertTest, DuplicatesUnderBinaryRecordNumberKeys) {
    start(3, 1);
    create(4, KEY_BINARY_RECNO, 1);
    // Value bytes 0..1 little-endian, then the record number big-endian.
    ASSERT_EQ(add(Key{0x00, 0x01, 0, 0}, 2), 0);
    ASSERT_EQ(add(Key{0xFF, 0x00, 0, 0}, 9), 0);
    ASSERT_EQ(add(Key{0x00, 0x01, 0, 0}, 1), 0);
    test_support::TreeScan scan = test_support::check_tree(0);
    EXPECT_TRUE(scan.findings.empty());
    EXPECT_EQ(scan.records, (std::vector<uint16_t>{9, 1, 2}));
}

TEST_F(IndexInsertTest, NodeNumbersRunningOutLeaveTheIndexUntouched) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(19, 4);  // one full leaf
    // A split would need two nodes (the new leaf and a new root).
    for (uint16_t last : {uint16_t(0xFFFF), uint16_t(0xFFFE)}) {
        SCOPED_TRACE(last);
        control()->last_node = last;
        EXPECT_EQ(add(number_key(100, 4), 100), IFULL_ERR);
        EXPECT_EQ(control()->last_node, last);
        EXPECT_EQ(control()->key_count, 19);
        EXPECT_EQ(idx_find_equal(0, number_key(100, 4).data()), 0);
        EXPECT_EQ(node(1)->entry_count, 19);
        for (uint32_t v = 1; v <= 19; ++v) ASSERT_EQ(idx_find_equal(0, number_key(v, 4).data()), v);
    }
    control()->last_node = 0xFFFD;
    ASSERT_EQ(add(number_key(100, 4), 100), 0);
    EXPECT_EQ(control()->last_node, 0xFFFF);
    EXPECT_EQ(control()->root_node, 0xFFFF);
    EXPECT_EQ(idx_find_equal(0, number_key(100, 4).data()), 100);
    EXPECT_EQ(add(number_key(101, 4), 101), 0);  // fits without a split
    // The very first key of an index needs a node too.
    create(4, KEY_BINARY, 0, 1);
    control(1)->last_node = 0xFFFF;
    EXPECT_EQ(add(number_key(1, 4), 1, 0, 1), IFULL_ERR);
    EXPECT_EQ(control(1)->root_node, 0);
    EXPECT_EQ(control(1)->last_node, 0xFFFF);
    // Refused before the header is marked: the file still reads as closed.
    EXPECT_EQ(control(1)->update_flag, 0);
    EXPECT_EQ(test_support::read_file(path(1))[index_header::update_flag], 0);
}

TEST_F(IndexInsertTest, SplittingNodeIsNotTakenAsItsOwnSiblingsBuffer) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(29, 4);  // leaves 1 (10 keys) and 2 (19 keys, full), root 3
    ASSERT_EQ(control()->root_node, 3);
    ASSERT_EQ(node(2)->entry_count, 19);
    reopen();
    NodeBuffer* leaf1 = node(1);
    NodeBuffer* root = node(3);
    NodeBuffer* leaf2 = node(2);
    // The clock wraps on the last touch of leaf 2 before the split while
    // another buffer has stamp 1: leaf 2 then carries stamp 0, the smallest.
    leaf1->use_stamp = 1;
    root->use_stamp = 100;
    leaf2->use_stamp = 200;
    rm.use_clock = 0xFFFD;
    ASSERT_EQ(add(number_key(30, 4), 30), 0);
    expect_sound();
    for (uint32_t v = 1; v <= 30; ++v) EXPECT_EQ(idx_find_equal(0, number_key(v, 4).data()), v);
    reopen();
    expect_sound();
}

TEST_F(IndexInsertTest, ReadFailureDuringTheDescentReportsTheCode) {
    start(3, 1);
    create(4, KEY_BINARY, 0);
    add_numbers(100, 4);
    reopen();
    blk_seam::fail_transfer(2, blk_seam::Fault::short_read);  // the leaf below the root
    EXPECT_EQ(add(number_key(500, 4), 500), READ_ERR);
    EXPECT_EQ(control()->key_count, 100);
    EXPECT_EQ(control()->update_flag, 0);
    ASSERT_EQ(add(number_key(500, 4), 500), 0);
    expect_sound();
}

struct DamageCase {
    const char* what;
    int16_t insert_code, delete_code, search_code;
    void (*damage)(NodeBuffer* root);
};

TEST_F(IndexInsertTest, DamagedBranchNodesAreFatalOnTheWayDown) {
    const DamageCase cases[] = {
        {"empty branch node", 218, 220, 214, [](NodeBuffer* r) { r->entry_count = 0; }},
        {"child number 0", 219, 221, 215, [](NodeBuffer* r) { idx_slot_set_pointer(r, 1, 0); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        start(3, 1);
        create(4, KEY_BINARY, 0);
        add_numbers(30, 4);
        c.damage(node(control()->root_node));
        Key k = number_key(1, 4);
        EXPECT_FATAL(add(k, 77), c.insert_code);
        EXPECT_FATAL(idx_delete_key(0, k.data(), 1), c.delete_code);
        EXPECT_FATAL(idx_find_equal(0, k.data()), c.search_code);
        control()->update_flag = UPDATE_FLAG_SET;
        stop();
    }
}

// A split sends its separator up and moves right along the parent's level
// when the separator is above the parent's high key. A parent whose right
// link leads into a leaf of an index with duplicates ends there: asking that
// packed leaf for a child pointer is fatal.
TEST_F(IndexInsertTest, SeparatorMovedIntoAPackedLeafIsFatal) {
    start(3, 1);
    create(4, KEY_STRING, 1);  // 2 value bytes and the record number: 30 slots
    auto key = [](uint8_t v) { return Key{0, v, 0, 0}; };
    for (uint8_t v = 1; v <= 30; ++v) ASSERT_EQ(add(key(v), v), 0);
    ASSERT_EQ(control()->root_node, 3);  // leaves 1 (1 .. 15) and 2 (16 .. 30)
    NodeBuffer* root = node(3);
    std::memcpy(idx_slot_address(root, 2), Key{0, 20, 0xFF, 0xFF}.data(), 4);
    root->right_link = 1;
    idx_node_set_count(root, root->entry_count);
    for (uint16_t r = 100; r < 114; ++r) ASSERT_EQ(add(key(17), r), 0);
    ASSERT_EQ(node(2)->entry_count, 29);
    // Split mode 1 keeps 25 of 30: the separator is value 25, above the
    // root's damaged high key (20), so the search for the parent entry moves
    // on through the root's right link into leaf 1 and along to leaf 2.
    EXPECT_FATAL(add(key(17), 114, SPLIT_ASCENDING), 209);
}

}  // namespace
}  // namespace index_test
