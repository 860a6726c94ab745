// Damaged index files: links that run in a circle or point past last_node,
// nodes that claim more entries than fit. Every search, walk, insertion and
// deletion must stop with a status or a fatal error, never loop or overrun.
#include <cstring>
#include <functional>

#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

using test_support::read_file;
using test_support::write_file;

constexpr int KEY = 4;          // KEY_BINARY keys in 128-byte nodes:
constexpr int ENTRY = KEY + 2;  // 20 slots, a leaf holds 19 keys
constexpr int LEAF_HIGH_KEY = node_layout::entries + 19 * ENTRY + 2;

struct Patch {
    uint16_t node;
    int offset;
    uint16_t value;
};

class IndexDamageTest : public IndexTest {
   protected:
    // Keys 2, 4, ... 2 * count with record numbers 1 .. count.
    void build(int count) {
        start(3, 1);
        create(KEY, KEY_BINARY, 0);
        for (int v = 1; v <= count; ++v) ASSERT_EQ(add(even(v), uint16_t(v)), 0);
    }
    static Key even(int v) { return number_key(uint32_t(2 * v), KEY); }

    // The leaves under a root of one branch level, left to right.
    std::vector<uint16_t> leaves() {
        std::vector<uint16_t> out;
        NodeBuffer* root = node(control()->root_node);
        for (int16_t slot = 1; slot <= root->entry_count; ++slot)
            out.push_back(idx_slot_child(root, slot));
        return out;
    }
    static int child_offset(int slot) { return node_layout::entries + (slot - 1) * ENTRY; }

    // Closes the index cleanly, changes 16-bit words of nodes on disk and
    // opens it again: the damage comes from the file, as it would.
    void damage(std::initializer_list<Patch> patches) {
        ASSERT_EQ(idx_close(0, 0), 0);
        std::vector<uint8_t> bytes = read_file(path());
        for (const Patch& p : patches)
            put_u16(&bytes[size_t(p.node) * 128 + size_t(p.offset)], p.value);
        write_file(path(), bytes);
        ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
    }

    // Steps until a step gives 0 or `limit` steps were taken; the count of
    // records the walk gave, the first included.
    static int walk(uint16_t first, const std::function<uint16_t()>& step, int limit = 100000) {
        int given = 0;
        for (uint16_t r = first; r != 0 && given < limit; r = step()) ++given;
        return given;
    }
    uint16_t forward_walk_length() {
        uint8_t out[KEY];
        return uint16_t(walk(idx_first(0, out), [&] { return idx_next(0, out); }));
    }
    uint16_t backward_walk_length() {
        uint8_t out[KEY];
        return uint16_t(walk(idx_last(0, out), [&] { return idx_prev(0, out); }));
    }
};

// A ring of leaves whose links agree both ways passes every link check, so
// only the length of the walk can tell it from a sound chain.
TEST_F(IndexDamageTest, WalksAroundARingOfLeavesEndWithALinkError) {
    build(60);
    std::vector<uint16_t> l = leaves();
    ASSERT_GE(l.size(), 5u);
    damage({{l.back(), node_layout::right_link, l.front()},
            {l.front(), node_layout::left_link, l.back()}});
    int forward = forward_walk_length();
    EXPECT_EQ(io_status(), LINK_ERR);
    EXPECT_GE(forward, 60);
    EXPECT_LE(forward, 60 + 19 * int(control()->last_node));
    uint8_t out[KEY];
    EXPECT_EQ(idx_next(0, out), 0);  // stays at the damage, not a silent end
    EXPECT_EQ(io_status(), LINK_ERR);

    int backward = backward_walk_length();
    EXPECT_EQ(io_status(), LINK_ERR);
    EXPECT_GE(backward, 60);
    EXPECT_LE(backward, 60 + 19 * int(control()->last_node));

    // An at-least search for a key above every key goes right along the ring.
    EXPECT_EQ(idx_find_ge(0, even(100).data(), out), 0);
    EXPECT_EQ(io_status(), LINK_ERR);
    EXPECT_EQ(out[0], 0);
}

TEST_F(IndexDamageTest, WalksEndAtALinkPastLastNode) {
    build(60);
    std::vector<uint16_t> l = leaves();
    uint16_t wild = uint16_t(control()->last_node + 1);
    damage({{l[1], node_layout::right_link, wild}, {l[3], node_layout::left_link, wild}});
    EXPECT_EQ(forward_walk_length(), 20);  // the first two leaves
    EXPECT_EQ(io_status(), LINK_ERR);
    // Six leaves of ten keys: from the end of the fifth back through the fourth.
    uint8_t out[KEY];
    EXPECT_EQ(walk(idx_find_equal(0, even(50).data()), [&] { return idx_prev(0, out); }), 20);
    EXPECT_EQ(io_status(), LINK_ERR);
}

// Emptied leaves are passed over inside one call: a ring of them must not
// keep that call going.
TEST_F(IndexDamageTest, RingOfEmptyLeavesEndsEachCallWithALinkError) {
    build(60);
    for (int v = 1; v <= 60; ++v) ASSERT_EQ(idx_delete_key(0, even(v).data(), uint16_t(v)), 0);
    std::vector<uint16_t> l = leaves();
    damage({{l.back(), node_layout::right_link, l.front()},
            {l.front(), node_layout::left_link, l.back()}});
    uint8_t out[KEY];
    struct Call {
        const char* what;
        std::function<uint16_t()> call;
    } calls[] = {
        {"first", [&] { return idx_first(0, out); }},
        {"last", [&] { return idx_last(0, out); }},
        {"find_ge", [&] { return idx_find_ge(0, even(1).data(), out); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        out[0] = 0x55;
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(io_status(), LINK_ERR);
        EXPECT_EQ(out[0], 0);
    }
}

// The rightmost leaf's high key lowered below its keys: moving right would
// follow right link 0 and read the header as a node.
TEST_F(IndexDamageTest, MovingRightPastTheRightmostLeafIsALinkError) {
    build(60);
    uint16_t last = leaves().back();
    damage({{last, LEAF_HIGH_KEY, 1}, {last, LEAF_HIGH_KEY + 2, 0}});
    EXPECT_EQ(idx_find_equal(0, even(60).data()), 0);
    EXPECT_EQ(io_status(), LINK_ERR);
    EXPECT_EQ(add(even(61), 61), LINK_ERR);
    EXPECT_EQ(idx_delete_key(0, even(60).data(), 60), LINK_ERR);
    EXPECT_EQ(control()->key_count, 60);
    EXPECT_EQ(control()->update_flag, 0);
    EXPECT_EQ(idx_find_equal(0, even(1).data()), 1);  // the other leaves still serve
}

// A child pointer back to the root makes every descent a cycle; one past
// last_node names no node of the tree. Each descent stops with its fatal error.
TEST_F(IndexDamageTest, DescentThroughACycleOrAWildChildIsFatal) {
    struct Case {
        const char* what;
        bool to_root;
    } cases[] = {{"child is the root", true}, {"child past last_node", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(60);
        uint16_t root = control()->root_node;
        int16_t count = node(root)->entry_count;
        uint16_t child = c.to_root ? root : uint16_t(control()->last_node + 1);
        damage({{root, child_offset(1), child}, {root, child_offset(count), child}});
        Key k = even(1);
        uint8_t out[KEY];
        EXPECT_FATAL(idx_find_equal(0, k.data()), 215);
        EXPECT_FATAL(add(number_key(1, KEY), 99), 219);
        EXPECT_FATAL(idx_delete_key(0, k.data(), 1), 221);
        EXPECT_FATAL(idx_first(0, out), 212);
        EXPECT_FATAL(idx_last(0, out), 213);
        stop();
    }
}

// A branch node without entries has no child for any key: each descent that
// reaches it stops with its own fatal error.
TEST_F(IndexDamageTest, DescentThroughABranchNodeWithoutEntriesIsFatal) {
    build(60);
    damage({{control()->root_node, node_layout::entry_count, 0}});
    EXPECT_FATAL(idx_find_equal(0, even(1).data()), 214);
    EXPECT_FATAL(add(number_key(1, KEY), 99), 218);
    EXPECT_FATAL(idx_delete_key(0, even(1).data(), 1), 220);
}

TEST_F(IndexDamageTest, NodesClaimingMoreEntriesThanFitAreNotRead) {
    struct Case {
        const char* what;
        bool leaf;
        uint16_t count;
    } cases[] = {
        {"leaf with 20 keys", true, 20},
        {"leaf with 32767 keys", true, 0x7FFF},
        {"branch node with 21 entries", false, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(60);
        uint16_t target = c.leaf ? leaves().front() : control()->root_node;
        damage({{target, node_layout::entry_count, c.count}});
        uint8_t out[KEY];
        EXPECT_EQ(idx_find_equal(0, even(1).data()), 0);
        EXPECT_EQ(io_status(), READ_ERR);
        EXPECT_EQ(idx_first(0, out), 0);
        EXPECT_EQ(io_status(), READ_ERR);
        EXPECT_EQ(add(number_key(1, KEY), 99), READ_ERR);
        EXPECT_EQ(idx_delete_key(0, even(1).data(), 1), READ_ERR);
        EXPECT_EQ(control()->key_count, 60);
        for (int16_t k = 0; k < rm.buffer_count; ++k)
            EXPECT_FALSE(rm.buffers[k].owner_file == 0 && rm.buffers[k].node_number == target);
        stop();
    }
}

// idx_last reads the last slot of a node; a count below 1 in the rightmost
// branch node, or below 0 in a leaf, would put that slot before the node.
TEST_F(IndexDamageTest, LastStopsAtCountsThatLeaveNoLastSlot) {
    build(60);
    uint16_t last_leaf = leaves().back();
    uint16_t root = control()->root_node;
    uint8_t out[KEY];
    damage({{last_leaf, node_layout::entry_count, 0xFFFF}});
    EXPECT_FATAL(idx_last(0, out), 211);
    damage({{last_leaf, node_layout::entry_count, 10}, {root, node_layout::entry_count, 0}});
    EXPECT_FATAL(idx_last(0, out), 213);
}

// A split sends its separator up; when the parent's high key is damaged the
// move right can end on a branch node without entries, which has no slot for
// it (slot 0 lies before the node).
TEST_F(IndexDamageTest, SplitWhoseParentHasNoEntriesIsFatal) {
    build(29);  // leaf 1: 2..20, leaf 2: 22..58 (full), root 3
    ASSERT_EQ(control()->root_node, 3);
    ASSERT_EQ(leaves(), (std::vector<uint16_t>{1, 2}));
    damage({{1, node_layout::entry_count, 0},
            {1, node_layout::leaf_flag, 0},  // and byte 7, which no live entry uses
            {3, node_layout::right_link, 1},
            {3, child_offset(2) + 2, 30},
            {3, child_offset(2) + 4, 0}});
    // 21 descends to leaf 2 (21 <= 30); its split sends 38 up, above 30.
    EXPECT_FATAL(add(number_key(21, KEY), 99), 218);
}

}  // namespace
}  // namespace index_test
