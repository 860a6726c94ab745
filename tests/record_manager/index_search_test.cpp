// Index search and sequential retrieval: the node search in each mode, the
// find family around stored keys and at the ends, walks with next and previous,
// the right-link moves of a B-link tree, and damaged trees met on the way.
#include <algorithm>
#include <cstring>

#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

class IndexSearchTest : public IndexTest {
   protected:
    // 128-byte nodes, 4-byte binary keys: 19 keys per leaf, 20 entries per branch.
    void start_small() {
        start(3, 1);
        create(4, KEY_BINARY, 0);
    }
    // Keys 10, 20, ..., count * 10 with record number key / 10.
    void add_tens(int count) {
        for (int v = 1; v <= count; ++v)
            ASSERT_EQ(add(number_key(uint32_t(v * 10), 4), uint16_t(v)), 0) << v;
    }
    void set_slot_key(NodeBuffer* buffer, int16_t slot, const Key& key) {
        std::memcpy(idx_slot_address(buffer, slot), key.data(), key.size());
    }
    Key slot_key(NodeBuffer* buffer, int16_t slot) {
        uint8_t* p = idx_slot_address(buffer, slot);
        return Key(p, p + control()->key_length);
    }
};

TEST_F(IndexSearchTest, NodeSearchInEachMode) {
    start_small();
    add_tens(4);  // one leaf: 10 20 30 40, high key all 0xFF
    NodeBuffer* leaf = node(1);
    using M = NodeSearchMode;
    using O = NodeSearchOutcome;
    struct Case {
        M mode;
        uint32_t key;
        uint16_t right_link;
        O outcome;
        int16_t slot;
        int compare_sign;  // of the last comparison
    } cases[] = {
        {M::locate, 30, 0, O::slot, 3, 0},   {M::locate, 25, 0, O::slot, 3, -1},
        {M::locate, 5, 0, O::slot, 1, -1},   {M::locate, 45, 0, O::none, 5, 1},
        {M::exact, 40, 0, O::slot, 4, 0},    {M::exact, 25, 0, O::none, 3, -1},
        {M::exact, 45, 0, O::none, 5, 1},    {M::at_least, 25, 0, O::slot, 3, -1},
        {M::at_least, 45, 0, O::none, 5, 1}, {M::at_least, 45, 9, O::beyond, 0, 1},
        {M::locate, 45, 9, O::none, 5, 1},   {M::at_least, 10, 9, O::slot, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << int(c.mode) << " key " << c.key << " right " << c.right_link);
        leaf->right_link = c.right_link;
        NodeSearchResult r = idx_search_node(leaf, number_key(c.key, 4).data(), c.mode);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.slot, c.slot);
        EXPECT_EQ((r.compare > 0) - (r.compare < 0), c.compare_sign);
    }
    leaf->right_link = 0;

    // Above the leaf's high key every mode goes beyond.
    set_slot_key(leaf, control()->leaf_capacity, number_key(40, 4));
    for (M mode : {M::locate, M::exact, M::at_least}) {
        NodeSearchResult r = idx_search_node(leaf, number_key(41, 4).data(), mode);
        EXPECT_EQ(r.outcome, O::beyond) << int(mode);
        EXPECT_EQ(r.slot, 0);
        EXPECT_EQ(r.compare, 1);
    }

    // An empty leaf: an at-least search goes on to a right neighbour; otherwise
    // no slot.
    leaf->entry_count = 0;
    for (uint16_t right : {uint16_t(0), uint16_t(9)}) {
        for (M mode : {M::locate, M::exact, M::at_least}) {
            SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " right " << right);
            leaf->right_link = right;
            O expected = mode == M::at_least && right != 0 ? O::beyond : O::none;
            NodeSearchResult r = idx_search_node(leaf, number_key(5, 4).data(), mode);
            EXPECT_EQ(r.outcome, expected);
            EXPECT_EQ(r.slot, 0);
            EXPECT_EQ(r.compare, expected == O::beyond ? 1 : -1);
        }
    }
    leaf->entry_count = 4;
    leaf->right_link = 0;
}

// Out-of-order keys show which slots the search looked at: with four keys it
// bisects once (slot 3) before it scans, with three it scans from slot 1.
TEST_F(IndexSearchTest, FourKeysAreBisectedOnceThreeAreScanned) {
    start_small();
    add_tens(4);
    NodeBuffer* leaf = node(1);
    set_slot_key(leaf, 2, number_key(50, 4));  // 10 50 30 40
    NodeSearchResult r = idx_search_node(leaf, number_key(45, 4).data(), NodeSearchMode::locate);
    EXPECT_EQ(r.outcome, NodeSearchOutcome::none);
    EXPECT_EQ(r.slot, 5);   // 45 > 30 at slot 3, then slot 4 only
    leaf->entry_count = 3;  // 10 50 30
    r = idx_search_node(leaf, number_key(45, 4).data(), NodeSearchMode::locate);
    EXPECT_EQ(r.outcome, NodeSearchOutcome::slot);
    EXPECT_EQ(r.slot, 2);
    set_slot_key(leaf, 2, number_key(20, 4));
    leaf->entry_count = 4;
}

TEST_F(IndexSearchTest, EveryRetrievalOnAnEmptyIndexFindsNothing) {
    start_small();
    Key probe = number_key(10, 4);
    uint8_t out[KEY_BUFFER_SIZE];
    struct Op {
        const char* name;
        uint16_t (*run)(const uint8_t* key, uint8_t* out);
    } ops[] = {
        {"find_equal", [](const uint8_t* k, uint8_t*) { return idx_find_equal(0, k); }},
        {"find_ge", [](const uint8_t* k, uint8_t* o) { return idx_find_ge(0, k, o); }},
        {"find_gt", [](const uint8_t* k, uint8_t* o) { return idx_find_gt(0, k, o); }},
        {"find_lt", [](const uint8_t* k, uint8_t* o) { return idx_find_lt(0, k, o); }},
        {"first", [](const uint8_t*, uint8_t* o) { return idx_first(0, o); }},
        {"last", [](const uint8_t*, uint8_t* o) { return idx_last(0, o); }},
        {"next", [](const uint8_t*, uint8_t* o) { return idx_next(0, o); }},
        {"prev", [](const uint8_t*, uint8_t* o) { return idx_prev(0, o); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        std::memset(out, 0xAA, sizeof out);
        control()->current_node = 0;
        control()->current_slot = 0;
        EXPECT_EQ(op.run(probe.data(), out), 0);
        EXPECT_EQ(io_status(), 0);
        if (std::strcmp(op.name, "find_equal") != 0) {
            EXPECT_EQ(out[0], 0);
        }
        EXPECT_EQ(control()->current_node, 0);
    }
}

// Every stored key, every gap between keys and both ends, across a tree of
// three levels: each search gives the key the order says, and the position it
// leaves continues with the right neighbours in both directions.
TEST_F(IndexSearchTest, FindFamilyAroundEveryKeyAndGap) {
    start_small();
    const int count = 500;
    add_tens(count);
    ASSERT_GE(test_support::check_tree(0).levels, 3);
    uint8_t out[KEY_BUFFER_SIZE];
    auto record_of = [&](int key) { return key >= 10 && key <= count * 10 ? key / 10 : 0; };
    for (int probe = 0; probe <= count * 10 + 10; probe += 5) {
        SCOPED_TRACE(::testing::Message() << "probe " << probe);
        Key k = number_key(uint32_t(probe), 4);
        bool stored = probe % 10 == 0 && record_of(probe) != 0;
        int ge = probe <= 10 ? 10 : (probe + 9) / 10 * 10;
        int gt = probe < 10 ? 10 : (probe / 10 + 1) * 10;
        int lt = probe > count * 10 ? count * 10 : (probe - 1) / 10 * 10;

        EXPECT_EQ(idx_find_equal(0, k.data()), stored ? probe / 10 : 0);
        if (!stored) {
            EXPECT_EQ(control()->current_node, 0);
        }

        EXPECT_EQ(idx_find_ge(0, k.data(), out), record_of(ge));
        if (record_of(ge) != 0) {
            EXPECT_EQ(Key(out, out + 4), number_key(uint32_t(ge), 4));
            EXPECT_EQ(idx_next(0, out), record_of(ge + 10));
            ASSERT_EQ(idx_find_ge(0, k.data(), out), record_of(ge));
            EXPECT_EQ(idx_prev(0, out), record_of(ge - 10));
        } else {
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(control()->current_node, 0);
        }

        EXPECT_EQ(idx_find_gt(0, k.data(), out), record_of(gt));
        if (record_of(gt) != 0) {
            EXPECT_EQ(Key(out, out + 4), number_key(uint32_t(gt), 4));
        }

        EXPECT_EQ(idx_find_lt(0, k.data(), out), record_of(lt));
        if (record_of(lt) != 0) {
            EXPECT_EQ(Key(out, out + 4), number_key(uint32_t(lt), 4));
            EXPECT_EQ(idx_next(0, out), record_of(lt + 10));
        } else {
            EXPECT_EQ(out[0], 0);
        }
        ASSERT_EQ(io_status(), 0);
    }
}

TEST_F(IndexSearchTest, WalksStopAtBothEnds) {
    start_small();
    const int count = 300;
    add_tens(count);
    reopen();  // a pool that starts cold
    uint8_t out[KEY_BUFFER_SIZE];
    ASSERT_EQ(idx_first(0, out), 1);
    EXPECT_EQ(Key(out, out + 4), number_key(10, 4));
    for (int v = 2; v <= count; ++v) ASSERT_EQ(idx_next(0, out), v);
    EXPECT_EQ(Key(out, out + 4), number_key(uint32_t(count * 10), 4));
    EXPECT_EQ(idx_next(0, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(idx_next(0, out), 0);
    EXPECT_EQ(idx_prev(0, out), 0);  // past the end there is no position
    EXPECT_EQ(io_status(), 0);

    ASSERT_EQ(idx_last(0, out), count);
    for (int v = count - 1; v >= 1; --v) ASSERT_EQ(idx_prev(0, out), v);
    EXPECT_EQ(idx_prev(0, out), 0);
    EXPECT_EQ(control()->current_node, 0);
    EXPECT_EQ(idx_prev(0, out), 0);
    EXPECT_EQ(idx_next(0, out), 0);
    EXPECT_EQ(io_status(), 0);

    // A position taken by find_equal continues like any other.
    ASSERT_EQ(idx_find_equal(0, number_key(1000, 4).data()), 100);
    EXPECT_EQ(idx_next(0, out), 101);
    EXPECT_EQ(Key(out, out + 4), number_key(1010, 4));
}

TEST_F(IndexSearchTest, StepBackChecksThatTheLeftLeafLinksBack) {
    start_small();
    add_tens(19);
    ASSERT_EQ(add(number_key(200, 4), 20), 0);  // leaves 1 (10 keys) and 2 (10 keys)
    ASSERT_EQ(control()->root_node, 3);
    uint8_t out[KEY_BUFFER_SIZE];
    ASSERT_EQ(idx_find_equal(0, number_key(110, 4).data()), 11);
    ASSERT_EQ(control()->current_node, 2);
    ASSERT_EQ(control()->current_slot, 1);
    node(1)->right_link = 3;
    EXPECT_EQ(idx_prev(0, out), 0);
    EXPECT_EQ(io_status(), LINK_ERR);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(control()->current_node, 1);  // left on the neighbour
    node(1)->right_link = 2;
    ASSERT_EQ(idx_find_lt(0, number_key(110, 4).data(), out), 10);
    EXPECT_EQ(io_status(), 0);
}

// A B-link search that meets a node whose high key is below the key moves to
// the right neighbour. A root that does not know its second leaf yet (as
// while a split is under way) still leads every operation to the right leaf.
TEST_F(IndexSearchTest, SearchesFollowRightLinksPastAStaleParent) {
    start_small();
    add_tens(20);  // leaves 1 (10 .. 100) and 2 (110 .. 200), root 3
    NodeBuffer* root = node(3);
    ASSERT_EQ(root->entry_count, 2);
    set_slot_key(root, 1, Key(4, 0xFF));
    idx_node_set_count(root, 1);  // the only entry: leaf 1, unbounded
    uint8_t out[KEY_BUFFER_SIZE];
    EXPECT_EQ(idx_find_equal(0, number_key(150, 4).data()), 15);
    EXPECT_EQ(control()->current_node, 2);
    EXPECT_EQ(idx_find_ge(0, number_key(105, 4).data(), out), 11);
    EXPECT_EQ(idx_find_gt(0, number_key(100, 4).data(), out), 11);
    EXPECT_EQ(idx_find_lt(0, number_key(115, 4).data(), out), 11);
    ASSERT_EQ(add(number_key(155, 4), 99), 0);
    EXPECT_EQ(node(2)->entry_count, 11);
    EXPECT_EQ(add(number_key(160, 4), 98), DUPKEY_ERR);
    ASSERT_EQ(idx_delete_key(0, number_key(120, 4).data(), 12), 0);
    EXPECT_EQ(node(2)->entry_count, 10);
    EXPECT_EQ(node(1)->entry_count, 10);
    EXPECT_EQ(idx_find_equal(0, number_key(120, 4).data()), 0);
    EXPECT_EQ(idx_find_equal(0, number_key(155, 4).data()), 99);

    // Leaf 2 splits. Its separator goes to the root entry found for it,
    // which points to leaf 1: that entry now leads to the new leaf and the
    // new entry in front of it keeps leading to leaf 1, so no leaf is lost.
    for (uint32_t v = 111; v <= 119; ++v) ASSERT_EQ(add(number_key(v, 4), uint16_t(v)), 0);
    ASSERT_EQ(node(2)->entry_count, 19);
    ASSERT_EQ(add(number_key(121, 4), 121), 0);
    ASSERT_EQ(control()->last_node, 4);
    NodeBuffer* new_root = node(3);
    ASSERT_EQ(new_root->entry_count, 2);
    EXPECT_EQ(idx_slot_child(new_root, 1), 1);
    EXPECT_EQ(idx_slot_child(new_root, 2), 4);
    std::vector<std::pair<uint32_t, uint16_t>> walked;
    for (uint16_t r = idx_first(0, out); r != 0; r = idx_next(0, out))
        walked.emplace_back(uint32_t(out[0] | out[1] << 8), r);
    ASSERT_EQ(walked.size(), 30u);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    for (const auto& [key, record] : walked)
        EXPECT_EQ(idx_find_equal(0, number_key(key, 4).data()), record) << key;
}

// A walk through a finger finds what idx_find_gt finds, with the same key and
// position, whatever the probes: ascending over every key and gap, going back,
// past a stale parent, through a branch or a leaf whose keys do not ascend, and
// after a deletion the walk's owner tells it of.
TEST_F(IndexSearchTest, AWalkThroughAFingerFindsWhatASearchFinds) {
    start_small();
    add_tens(500);
    ASSERT_GE(test_support::check_tree(0).levels, 3);
    SearchFinger finger;
    const auto same_as_search = [&](uint32_t probe) {
        SCOPED_TRACE(::testing::Message() << "probe " << probe);
        const Key k = number_key(probe, 4);
        uint8_t plain[KEY_BUFFER_SIZE] = {};
        uint8_t walking[KEY_BUFFER_SIZE] = {};
        const uint16_t expected = idx_find_gt(0, k.data(), plain);
        const uint16_t node = control()->current_node;
        const int16_t slot = control()->current_slot;
        EXPECT_EQ(idx_find_gt_walking(0, k.data(), walking, &finger), expected);
        EXPECT_EQ(Key(walking, walking + 4), Key(plain, plain + 4));
        EXPECT_EQ(control()->current_node, node);
        EXPECT_EQ(control()->current_slot, slot);
        EXPECT_EQ(io_status(), 0);
    };
    for (uint32_t probe = 0; probe <= 5010; probe += 5) same_as_search(probe);
    for (uint32_t probe : {4000u, 120u, 125u, 3990u, 10u, 0u, 5000u}) same_as_search(probe);

    // A branch whose keys no longer ascend, and a leaf whose keys do not: the way
    // down and the leaf's slot are then searched, as without a finger.
    const int16_t root = int16_t(control()->root_node);
    NodeBuffer* top = node(uint16_t(root));
    ASSERT_GE(top->entry_count, 3);
    const Key first = slot_key(top, 1);
    set_slot_key(top, 1, slot_key(top, 2));
    set_slot_key(top, 2, first);
    NodeBuffer* leaf = node(1);
    const Key low = slot_key(leaf, 3);
    set_slot_key(leaf, 3, slot_key(leaf, 4));
    set_slot_key(leaf, 4, low);
    finger.forget();
    for (uint32_t probe = 0; probe <= 5010; probe += 5) same_as_search(probe);

    ASSERT_EQ(idx_delete_key(0, number_key(2500, 4).data(), 250), 0);
    finger.forget();
    for (uint32_t probe = 2400; probe <= 2600; probe += 5) same_as_search(probe);
}

TEST_F(IndexSearchTest, AWalkThroughAFingerFollowsRightLinksPastAStaleParent) {
    start_small();
    add_tens(20);  // leaves 1 (10 .. 100) and 2 (110 .. 200), root 3
    NodeBuffer* root = node(3);
    set_slot_key(root, 1, Key(4, 0xFF));
    idx_node_set_count(root, 1);  // the only entry: leaf 1, unbounded
    SearchFinger finger;
    uint8_t out[KEY_BUFFER_SIZE];
    for (uint32_t probe = 0; probe <= 210; probe += 5) {
        const uint16_t expected = idx_find_gt(0, number_key(probe, 4).data(), out);
        EXPECT_EQ(idx_find_gt_walking(0, number_key(probe, 4).data(), out, &finger), expected)
            << probe;
    }
}

// With a cold pool every retrieval reads; a failed read ends it with 0 and
// the block code. find_lt reports the failure of its first search rather than
// going on to the last key.
TEST_F(IndexSearchTest, FailedReadsEndRetrievalWithTheBlockCode) {
    start_small();
    add_tens(300);  // three levels
    static uint8_t out[KEY_BUFFER_SIZE];
    static const Key above_all = number_key(9000, 4);
    struct Case {
        const char* what;
        uint32_t transfer;  // counted from the call
        blk_seam::Fault fault;
        int16_t status;
        uint16_t (*run)();
    } cases[] = {
        {"find_equal", 1, blk_seam::Fault::seek, SEEK_ERR,
         [] { return idx_find_equal(0, number_key(1500, 4).data()); }},
        {"find_ge", 3, blk_seam::Fault::short_read, READ_ERR,
         [] { return idx_find_ge(0, number_key(1505, 4).data(), out); }},
        {"find_gt", 2, blk_seam::Fault::short_read, READ_ERR,
         [] { return idx_find_gt(0, number_key(1500, 4).data(), out); }},
        {"find_lt above every key", 3, blk_seam::Fault::short_read, READ_ERR,
         [] { return idx_find_lt(0, above_all.data(), out); }},
        {"first", 3, blk_seam::Fault::seek, SEEK_ERR, [] { return idx_first(0, out); }},
        {"last", 2, blk_seam::Fault::short_read, READ_ERR, [] { return idx_last(0, out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        blk_seam::reset();
        blk_seam::fail_transfer(c.transfer, c.fault);
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(io_status(), c.status);
        if (std::strcmp(c.what, "find_equal") != 0) {
            EXPECT_EQ(out[0], 0);
        }
        EXPECT_NE(c.run(), 0);  // the same call again reads what failed
        EXPECT_EQ(io_status(), 0);
    }

    // Stepping into a leaf that is not in the pool: next leaves its position
    // on the right neighbour, so the next call goes on from there.
    reopen();
    ASSERT_EQ(idx_find_equal(0, number_key(100, 4).data()), 10);  // last key of leaf 1
    blk_seam::fail_transfer(1, blk_seam::Fault::short_read);
    EXPECT_EQ(idx_next(0, out), 0);
    EXPECT_EQ(io_status(), READ_ERR);
    EXPECT_EQ(idx_next(0, out), 11);
    reopen();
    ASSERT_EQ(idx_find_equal(0, number_key(110, 4).data()), 11);  // first key of leaf 2
    blk_seam::fail_transfer(1, blk_seam::Fault::seek);
    EXPECT_EQ(idx_prev(0, out), 0);
    EXPECT_EQ(io_status(), SEEK_ERR);
}

NodeBuffer* index0_node(uint16_t number) {
    return idx_node_get(number, &rm.index_files[0]);
}

struct FatalCase {
    const char* what;
    int16_t code;
    void (*damage)();
    uint16_t (*run)();
};

TEST_F(IndexSearchTest, DamagedTreesAreFatalToRetrieval) {
    static uint8_t out[KEY_BUFFER_SIZE];
    static const Key key = number_key(150, 4);
    const FatalCase cases[] = {
        {"negative entry count in a branch node", 207, [] { index0_node(3)->entry_count = -1; },
         [] { return idx_find_equal(0, key.data()); }},
        {"negative entry count in a leaf", 207, [] { index0_node(2)->entry_count = -1; },
         [] { return idx_find_ge(0, key.data(), out); }},
        {"previous leaf with a negative count", 211,
         [] {
             ASSERT_EQ(idx_find_equal(0, number_key(110, 4).data()), 11);
             index0_node(1)->entry_count = -1;
         },
         [] { return idx_prev(0, out); }},
        {"first child number 0", 212, [] { idx_slot_set_pointer(index0_node(3), 1, 0); },
         [] { return idx_first(0, out); }},
        {"last child number 0", 213, [] { idx_slot_set_pointer(index0_node(3), 2, 0); },
         [] { return idx_last(0, out); }},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.what);
        start_small();
        add_tens(20);
        ASSERT_EQ(control()->root_node, 3);
        c.damage();
        EXPECT_FATAL(c.run(), c.code);
        stop();
    }
}

}  // namespace
}  // namespace index_test
