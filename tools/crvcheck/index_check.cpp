// Index file check: the header against CRV.P and its own capacities, the tree
// walked from the root (node layout, entry counts, key order by key type, high
// keys against the parent entries, right and left links level by level, one
// depth for all leaves, key_count), then every key against the data file.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/open_failure.h"
#include "tools/crvcheck/check_model.h"
#include "tools/raw/key_order.h"
#include "tools/raw/raw_file.h"

namespace check {
namespace {

struct IndexHeader {
    uint16_t signature;
    // Signed, so a damaged size with its top bit set turns negative and fails the lower bounds in
    // check_header.
    int16_t leaf_capacity, branch_capacity, key_length, node_size;
    uint16_t root_node, last_node;
    uint16_t key_count;  // a 16-bit count: an index can hold up to 65535 keys
    uint8_t update_flag, key_type, duplicates;
};

IndexHeader decode_header(const uint8_t* p) {
    using namespace index_header;
    // Filled by position: the order here must follow the order of the fields in IndexHeader.
    return IndexHeader{get_u16(p + signature),
                       int16_t(get_u16(p + leaf_capacity)),
                       int16_t(get_u16(p + branch_capacity)),
                       int16_t(get_u16(p + key_length)),
                       int16_t(get_u16(p + node_size)),
                       get_u16(p + root_node),
                       get_u16(p + last_node),
                       get_u16(p + key_count),
                       p[update_flag],
                       p[key_type],
                       p[duplicates]};
}

using Key = std::vector<uint8_t>;

// Owns a copy of the key, because the walk reuses one node buffer and the entries are compared
// with the data file after the walk. The node number serves the messages.
struct LeafEntry {
    Key key;
    uint16_t record;
    uint16_t node;
};

// The tree as the walk needs it: node geometry from the header, with the
// capacities recomputed so that no slot address leaves the node.
struct Geometry {
    int node_size, key_length, key_type;
    bool packed;  // leaves of an index with duplicates hold keys without pointer words
    // The last leaf slot holds the leaf's high key, so a leaf has room for leaf_capacity - 1
    // entries.
    int leaf_capacity, branch_capacity;
    uint32_t max_node;
};

// Walks the tree depth first with a stack of its own, so a deep or damaged tree can't exhaust the
// call stack. One node at a time sits in node_; what outlives it is copied to stack_, levels_ and
// entries_. The results add up, so an object serves one run, and the file and the report must
// outlive it.
class TreeWalk {
   public:
    // visited_ is sized from g_, which works because g_ is declared before it and so is
    // initialised first.
    TreeWalk(const raw::RawFile& file, const Geometry& g, Repair repair, FileReport& report)
        : file_(file), g_(g), repair_(repair), report_(report), visited_(g.max_node + 1, 0) {}

    void run(uint16_t root);
    long leaf_keys() const { return long(entries_.size()); }
    long nodes_reached() const { return nodes_; }
    // Levels counted from 1: a root that is itself a leaf gives 1, and a tree in which no leaf was
    // accepted gives 0.
    int depth() const { return leaf_depth_ < 0 ? 0 : leaf_depth_ + 1; }
    const std::vector<LeafEntry>& entries() const { return entries_; }

   private:
    // A node waiting to be read, with the range its keys must keep to: above lower, up to and
    // including upper. Both bounds are copies, as the parent's bytes are gone by the time the node
    // is read.
    struct Visit {
        uint32_t node;
        uint32_t depth;
        Key lower;  // keys must sort above it (empty: no bound)
        Key upper;  // the parent's entry key, which must be the node's high key (empty: root)
        uint32_t parent;
        int parent_slot;
    };

    // Slots count from 1. An unpacked slot starts with its pointer word, which is skipped here; a
    // packed one starts with the key. The result points into node_ and is good until enter loads
    // the next node.
    const uint8_t* slot_key(int slot, bool leaf) const {
        bool packed = leaf && g_.packed;
        return node_.data() + idx_slot_offset(slot, g_.key_length, packed) +
               (packed ? 0 : RECORD_NUMBER_BYTES);
    }
    // Valid for unpacked slots: a child node in a branch, a record number in a leaf.
    uint16_t slot_pointer(int slot) const {
        return get_u16(node_.data() + idx_slot_offset(slot, g_.key_length, false));
    }
    uint16_t slot_record(int slot, bool leaf) const {
        if (!(leaf && g_.packed)) return slot_pointer(slot);
        const uint8_t* k = slot_key(slot, leaf);
        // Packed leaves have no pointer word, but their keys end in the record number, high byte
        // first: 0x01 0x2C is record 300. build_key appends it in the same order. check_header
        // lets no key shorter than 2 bytes come here with duplicates.
        return uint16_t((k[g_.key_length - 2] << 8) | k[g_.key_length - 1]);
    }
    int compare(const uint8_t* a, const uint8_t* b) const {
        return raw::compare_keys(a, b, g_.key_length, g_.key_type);
    }
    std::string where(const Visit& v) const { return "node " + num(long(v.node)); }

    bool enter(const Visit& v);
    void check_keys(const Visit& v, int count, bool leaf, const uint8_t* high_key);
    void check_high_key(const Visit& v, const uint8_t* high_key);
    void check_levels();

    const raw::RawFile& file_;
    Geometry g_;
    Repair repair_;
    FileReport& report_;
    std::vector<uint8_t> visited_;
    std::vector<uint8_t> node_;
    std::vector<Visit> stack_;
    std::vector<std::vector<uint32_t>> levels_;
    std::vector<LeafEntry> entries_;
    long nodes_ = 0;
    int leaf_depth_ = -1;
    bool depth_reported_ = false;
};

// Loads the node into node_, or reports why it can't and returns false; the caller then drops the
// whole subtree below it.
bool TreeWalk::enter(const Visit& v) {
    // Node 0 is the header's place, so it is no valid target. The upper bound also guards the
    // index into visited_.
    if (v.node == 0 || v.node > g_.max_node) {
        std::string from = v.parent == 0
                               ? "root_node"
                               : "node " + num(long(v.parent)) + " slot " + num(v.parent_slot);
        report_.add("node_link",
                    from + " points to node " + num(long(v.node)) +
                        ", which is not a node of the index (last node " + num(long(g_.max_node)) +
                        ")",
                    repair_);
        return false;
    }
    // Ends the walk on links that lead back up the tree, and keeps the keys of a node with two
    // parents from being collected twice.
    if (visited_[v.node]) {
        report_.add("node_reached_twice",
                    "node " + num(long(v.node)) +
                        " is reached twice in the tree (again from node " + num(long(v.parent)) +
                        ")",
                    repair_);
        return false;
    }
    // Marked before the read, so a node that can't be read is not tried again through a second
    // link.
    visited_[v.node] = 1;
    node_.assign(std::size_t(g_.node_size), 0);
    // Nodes lie at multiples of the node size: with 512 bytes, node 3 starts at 1536.
    if (!file_.read(uint64_t(v.node) * uint64_t(g_.node_size), node_.size(), node_.data())) {
        report_.add("node_link", "node " + num(long(v.node)) + " cannot be read", repair_);
        return false;
    }
    // Counts nodes that could be read, including those that later fail the leaf flag or entry
    // count test.
    ++nodes_;
    return true;
}

void TreeWalk::run(uint16_t root) {
    // Parent 0 marks the root, which no child can claim because enter refuses node 0. Its empty
    // bounds leave its keys unrestricted.
    stack_.push_back(Visit{root, 0, {}, {}, 0, 0});
    while (!stack_.empty()) {
        Visit v = std::move(stack_.back());
        stack_.pop_back();
        if (!enter(v)) continue;
        // Read as signed, so a stored 0xFFFF becomes -1 and falls below the least count.
        int count = int16_t(get_u16(node_.data() + node_layout::entry_count));
        uint8_t leaf_flag = node_[node_layout::leaf_flag];
        if (leaf_flag > 1) {
            report_.add("leaf_flag",
                        where(v) + ": leaf flag is " + num(leaf_flag) + ", neither leaf nor branch",
                        repair_);
            continue;
        }
        bool leaf = leaf_flag == 1;
        if (levels_.size() <= v.depth) levels_.resize(v.depth + 1);
        // Recorded before the entry count is judged, so a node with a bad count still takes its
        // place among its neighbours when check_levels compares links.
        levels_[v.depth].push_back(v.node);
        int capacity = leaf ? g_.leaf_capacity - 1 : g_.branch_capacity;
        // A branch needs an entry, because its last entry serves as its high key. An empty leaf is
        // accepted.
        int least = leaf ? 0 : 1;
        // Must precede all slot access: count is used for slot addresses below, and this bound
        // keeps them inside the node.
        if (count < least || count > capacity) {
            report_.add("entry_count",
                        where(v) + ": entry_count " + num(count) + " is outside " + num(least) +
                            " to " + num(capacity),
                        repair_);
            continue;
        }
        // A leaf has its high key in the fixed slot leaf_capacity, however few entries it holds; a
        // branch has it in its last used slot.
        const uint8_t* high_key = leaf ? slot_key(g_.leaf_capacity, true) : slot_key(count, false);
        check_keys(v, count, leaf, high_key);
        check_high_key(v, high_key);
        if (leaf) {
            // The first leaf reached sets the depth the others are held to. One finding is enough,
            // since a single misplaced subtree can hold many leaves.
            if (leaf_depth_ < 0) {
                leaf_depth_ = int(v.depth);
            } else if (leaf_depth_ != int(v.depth) && !depth_reported_) {
                depth_reported_ = true;
                report_.add("leaf_depth",
                            "leaves lie at different depths (" + num(leaf_depth_ + 1) + " and " +
                                num(long(v.depth) + 1) + " levels, node " + num(long(v.node)) + ")",
                            repair_);
            }
            // Leaves are reached left to right, so entries_ follows the order of the leaves in the
            // tree.
            for (int i = 1; i <= count; ++i) {
                const uint8_t* k = slot_key(i, true);
                entries_.push_back(
                    LeafEntry{Key(k, k + g_.key_length), slot_record(i, true), uint16_t(v.node)});
            }
            continue;
        }
        if (get_u16(node_.data() + node_layout::left_link) != 0)
            report_.add("left_link", where(v) + ": a branch node with a left link", repair_);
        // Pushed from right to left so that the leftmost child is popped first, and its subtree is
        // finished before the next child. check_levels depends on this order.
        for (int i = count; i >= 1; --i) {
            const uint8_t* k = slot_key(i, false);
            // Each child takes the key before its own entry as lower bound, and the first inherits
            // the node's. Entries 10, 20, 30 under a lower bound of 5 give the ranges above 5 to
            // 10, above 10 to 20 and above 20 to 30.
            Key lower = i > 1 ? Key(slot_key(i - 1, false), slot_key(i - 1, false) + g_.key_length)
                              : v.lower;
            stack_.push_back(Visit{slot_pointer(i), v.depth + 1, std::move(lower),
                                   Key(k, k + g_.key_length), v.node, i});
        }
    }
    // Waits for the end of the walk, because a node's right neighbour may hang under another
    // parent and is not known earlier.
    check_levels();
}

void TreeWalk::check_keys(const Visit& v, int count, bool leaf, const uint8_t* high_key) {
    // Equal neighbours are an error too. In an index with duplicates the record number is part of
    // the key, so even there no two keys should be equal. The first slip ends the loop, as one
    // stray key can upset several pairs.
    for (int i = 2; i <= count; ++i) {
        if (compare(slot_key(i - 1, leaf), slot_key(i, leaf)) >= 0) {
            report_.add("key_order",
                        where(v) + ": the key in slot " + num(i) + " does not sort above slot " +
                            num(i - 1),
                        repair_);
            break;
        }
    }
    for (int i = 1; i <= count; ++i) {
        const uint8_t* k = slot_key(i, leaf);
        // The lower bound is the left neighbour's high key and belongs to that neighbour, so
        // equality fails here, while a key equal to the upper bound passes.
        bool below = !v.lower.empty() && compare(k, v.lower.data()) <= 0;
        bool above = !v.upper.empty() && compare(k, v.upper.data()) > 0;
        if (below || above) {
            report_.add("key_range",
                        where(v) + ": the key in slot " + num(i) +
                            " lies outside the range its parent entry gives",
                        repair_);
            break;
        }
    }
    // Comparing the last key is enough when the keys ascend. It may equal the high key. In a
    // branch the two are the same slot, so the test is left to leaves.
    if (leaf && count > 0 && compare(slot_key(count, true), high_key) > 0)
        report_.add("high_key", where(v) + ": the high key sorts below the keys of the leaf",
                    repair_);
}

void TreeWalk::check_high_key(const Visit& v, const uint8_t* high_key) {
    // The root has no parent entry to match; its high key has to be the highest byte pattern, so
    // that any key finds a place below it.
    if (v.parent == 0) {
        for (int i = 0; i < g_.key_length; ++i) {
            if (high_key[i] != 0xFF) {
                report_.add("high_key", "root " + where(v) + ": the high key is not all 0xFF bytes",
                            repair_);
                return;
            }
        }
        return;
    }
    // Compared byte for byte instead of by key type, so every differing byte counts. upper holds
    // key_length bytes, as it was copied from a parent slot.
    if (!std::equal(v.upper.begin(), v.upper.end(), high_key))
        report_.add("high_key",
                    where(v) + ": the high key differs from its entry in node " +
                        num(long(v.parent)) + " slot " + num(v.parent_slot),
                    repair_);
}

// Right links join each level left to right, ending in 0; leaves also link left.
void TreeWalk::check_levels() {
    // For a level of nodes 4, 7, 9, node 7 must link right to 9 and left to 4, the right link of 9
    // must be 0, and the left link of 4 must be 0 if it is a leaf.
    for (const auto& level : levels_) {
        for (std::size_t k = 0; k < level.size(); ++k) {
            uint32_t expected_right = k + 1 < level.size() ? level[k + 1] : 0;
            uint32_t expected_left = k > 0 ? level[k - 1] : 0;
            // The links and the leaf flag lie ahead of the entries, so this much of each node is
            // read again, not the whole node.
            std::vector<uint8_t> head(node_layout::entries, 0);
            if (!file_.read(uint64_t(level[k]) * uint64_t(g_.node_size), head.size(), head.data()))
                continue;
            uint16_t right = get_u16(head.data() + node_layout::right_link);
            uint16_t left = get_u16(head.data() + node_layout::left_link);
            bool leaf = head[node_layout::leaf_flag] == 1;
            if (right != expected_right)
                report_.add("right_link",
                            "node " + num(long(level[k])) + ": right link is " + num(right) +
                                ", the next node on its level is " + num(long(expected_right)),
                            repair_);
            // Branches are left out because run has already reported any left link they carry.
            if (leaf && left != expected_left)
                report_.add("left_link",
                            "node " + num(long(level[k])) + ": left link is " + num(left) +
                                ", the previous leaf is " + num(long(expected_left)),
                            repair_);
        }
    }
}

// The key of a record as the record layer assembles it; false for a suppressed null key.
bool build_key(const raw::IndexGroup& g, const uint8_t* record, uint16_t record_no, Key& key) {
    // Emptied first, so the caller can use one Key for all records.
    key.clear();
    // The segments are joined in the order CRV.P lists them: lengths 4 and 2 make 6 bytes, and an
    // index with duplicates adds 2 for the record number.
    for (const raw::Segment& s : g.segments)
        key.insert(key.end(), record + s.offset, record + s.offset + s.length);
    // Tested before the record number is appended; its bytes would otherwise hide a key that is
    // all null bytes.
    if (g.suppress_null == 1) {
        bool all_null = true;
        for (uint8_t b : key) all_null = all_null && b == uint8_t(g.null_byte);
        if (all_null) return false;
    }
    if (g.duplicates == 1) {
        // High byte first, as slot_record reads it: record 300 ends in 0x01 0x2C.
        key.push_back(uint8_t(record_no >> 8));
        key.push_back(uint8_t(record_no & 0xFF));
    }
    return true;
}

// Compares both ways: each leaf entry against the key its record should have, then each expected
// key against the entries found. Needs a usable image and an index whose key length and duplicate
// flag agree with CRV.P, or whole keys could not be compared.
void check_against_data(const raw::IndexGroup& g, const std::vector<LeafEntry>& entries,
                        const DataImage& data, const std::string& data_name, Repair repair,
                        FileReport& report) {
    // The same keys twice: by record to judge an entry, by key to find records that share one.
    std::map<uint32_t, Key> expected;
    std::map<Key, std::vector<uint32_t>> by_key;
    Key key;
    for (uint32_t r = data.first_record; r <= data.last_record; ++r) {
        // Released records and suppressed null keys are left out, so neither is later reported as
        // missing from the index.
        if (!data.live(r) || !build_key(g, data.record(r), uint16_t(r), key)) continue;
        expected[r] = key;
        by_key[key].push_back(r);
    }
    // Counts entries that pass every test below, per record.
    std::map<uint32_t, int> found;
    for (const LeafEntry& e : entries) {
        std::string at = "key in node " + num(e.node);
        // The tests build on each other: a record number must be in range before live looks at the
        // record, and a live record absent from expected can then be nothing but a suppressed null
        // key.
        if (!data.in_range(e.record)) {
            report.add("key_outside",
                       at + " points to record " + num(e.record) + ", which is not a record of " +
                           data_name,
                       repair);
        } else if (!data.live(e.record)) {
            report.add("key_released", at + " points to released record " + num(e.record), repair);
        } else if (expected.find(e.record) == expected.end()) {
            report.add("null_key", at + " is the suppressed null key of record " + num(e.record),
                       repair);
        } else if (expected[e.record] != e.key) {
            report.add("key_mismatch",
                       at + " points to record " + num(e.record) + " but does not match its key",
                       repair);
        } else {
            ++found[e.record];
        }
    }
    for (const auto& [k, records] : by_key) {
        int indexed = 0;
        for (uint32_t r : records) indexed += found[r];
        // With duplicates the record number makes each key unique, so this arises in an index
        // without them. The clash lies in the records, not in the index, hence Repair::none. The
        // message names the first two records even if more share the key, and the tests for
        // missing and repeated keys are skipped for all of them.
        if (records.size() > 1) {
            report.add("shared_key",
                       "records " + num(records[0]) + " and " + num(records[1]) +
                           " have the same key, which an index without duplicates holds once",
                       Repair::none);
            continue;
        }
        uint32_t r = records[0];
        // A record whose entry had the wrong key was not counted in found, so it gets this finding
        // besides key_mismatch.
        if (found[r] == 0)
            report.add("key_missing", "record " + num(r) + " of " + data_name + " has no key",
                       repair);
        else if (found[r] > 1)
            report.add("key_duplicate", "record " + num(r) + " has " + num(found[r]) + " keys",
                       repair);
    }
}

// The capacities the node size and key length give, as the index layer makes them:
// a key of at least its record-number bytes with duplicates, room for 3 branch
// entries, and the stored capacities equal to the computed ones.
bool capacities_fit(const IndexHeader& h) {
    if (h.key_length < (h.duplicates == 1 ? RECORD_NUMBER_BYTES : 1)) return false;
    const int32_t branch = idx_branch_capacity(h.node_size, h.key_length);
    if (branch < MIN_BRANCH_ENTRIES) return false;
    // Exact equality is asked for: a stored capacity smaller than the computed one is refused as
    // well.
    return h.branch_capacity == branch &&
           h.leaf_capacity == idx_leaf_capacity(h.node_size, h.key_length, h.duplicates == 1);
}

// All three start false, so an early return from check_header means the tree is not walked.
// rebuild_due makes the later findings Repair::plain instead of Repair::forced.
struct HeaderVerdict {
    bool walkable = false;
    bool comparable = false;  // the keys have the layout CRV.P describes
    bool rebuild_due = false;
};

// The header as the programs' index open judges it, test by test in its order:
// a header it refuses for its node size, key length or capacities is made again
// from CRV.P by MENDALL without a question; one refused for its signature or its
// update flag is read and reconciled with CRV.P.
HeaderVerdict check_header(const IndexHeader& h, const raw::ParamSet& set, const raw::IndexGroup& g,
                           FileReport& report) {
    HeaderVerdict v;
    int node_size = idx_node_size(set.node_units);
    // A node size smaller than CRV.P's passes here and becomes a question to the operator further
    // down.
    if (h.node_size > node_size) {
        report.add("node_size",
                   "node size " + num(h.node_size) + " is larger than CRV.P's " + num(node_size) +
                       "; MENDALL rebuilds the index from CRV.P",
                   Repair::plain);
        v.rebuild_due = true;
        return v;
    }
    // The first of these tests that fails hides the ones after it. After a bad signature or a set
    // update flag the function still goes on to compare with CRV.P, while a bad key length or
    // capacity returns at once.
    if (h.signature != ENGINE_SIGNATURE) {
        report.add("signature",
                   "signature " + hex16(h.signature) + " is not " + hex16(ENGINE_SIGNATURE),
                   Repair::plain);
        v.rebuild_due = true;
    } else if (h.key_length < 1 || h.key_length > MAX_KEY_LENGTH) {
        report.add("key_length",
                   "key length " + num(h.key_length) + " is outside 1 to " + num(MAX_KEY_LENGTH) +
                       "; MENDALL rebuilds the index from CRV.P",
                   Repair::plain);
        v.rebuild_due = true;
        return v;
    } else if (h.update_flag != 0) {
        report.add(
            "update_flag",
            "update flag is " + num(h.update_flag) + ": the index was changed and not closed",
            Repair::plain);
        v.rebuild_due = true;
    } else if (!capacities_fit(h)) {
        report.add("capacity",
                   "capacities are " + num(h.leaf_capacity) + " (leaf) and " +
                       num(h.branch_capacity) +
                       " (branch), which node size and key length do not give; MENDALL "
                       "rebuilds the index from CRV.P",
                   Repair::plain);
        v.rebuild_due = true;
        return v;
    }
    // Larger sizes have returned above, so a difference here means the header's node size is the
    // smaller one.
    if (h.node_size != node_size)
        report.add("node_size",
                   "node size is " + num(h.node_size) + " in the header, " + num(node_size) +
                       " in CRV.P; MENDALL asks which to use",
                   Repair::operator_answer);
    if (h.key_length != g.key_length)
        report.add("key_length",
                   "key length is " + num(h.key_length) + " in the header, " + num(g.key_length) +
                       " in CRV.P; MENDALL asks which to use",
                   Repair::operator_answer);
    // The stored byte is taken as signed for the comparison and the message: 0xFF counts as -1.
    if (int8_t(h.key_type) != g.key_type)
        report.add("key_type",
                   "key type is " + num(int8_t(h.key_type)) + " in the header, " + num(g.key_type) +
                       " in CRV.P; MENDALL asks which to use",
                   Repair::operator_answer);
    if (int8_t(h.duplicates) != g.duplicates)
        report.add("duplicates",
                   "duplicate flag is " + num(int8_t(h.duplicates)) + " in the header, " +
                       num(g.duplicates) + " in CRV.P; MENDALL asks which to use",
                   Repair::operator_answer);
    // Repeats the key length limits because a bad signature skips them above. With duplicates the
    // key needs at least 2 bytes, since slot_record reads the record number from its last two.
    bool sizes_valid = h.node_size >= NODE_UNIT_BYTES && h.node_size % NODE_UNIT_BYTES == 0 &&
                       h.key_length >= 1 && h.key_length <= MAX_KEY_LENGTH && h.key_type <= 2 &&
                       !(h.duplicates == 1 && h.key_length < 2);
    // Such a value always differs from CRV.P's, so MENDALL asks about it, and
    // answered yes it takes CRV.P's and rebuilds the index.
    if (!sizes_valid) {
        report.add("geometry",
                   "node size, key length or key type cannot describe an index; MENDALL repairs "
                   "it when it is told to use CRV.P's values",
                   Repair::operator_answer);
        return v;
    }
    // capacities_fit makes this test as well, but it isn't reached after a bad signature or a set
    // update flag. It follows the size tests so that the capacity is computed from sizes that make
    // sense.
    if (idx_branch_capacity(h.node_size, h.key_length) < MIN_BRANCH_ENTRIES) {
        report.add("geometry", "the key length is too long for the node size", Repair::none);
        return v;
    }
    // The walk uses the header's own sizes, so an index that disagrees with CRV.P can still be
    // checked as a tree.
    v.walkable = true;
    // Node size and key type may differ without harm here: neither changes which bytes make up a
    // key.
    v.comparable = h.key_length == g.key_length && (h.duplicates == 1) == (g.duplicates == 1);
    return v;
}

}  // namespace

// Runs after check_data_file, whose image it takes: the image's rebuild_due affects how findings
// are classed, and its usable flag decides whether keys are compared with records.
FileReport check_index_file(const std::string& dir, const raw::ParamSet& set,
                            const raw::IndexGroup& group, const DataImage& data,
                            const std::string& data_name) {
    FileReport report;
    report.name = group.path;
    report.kind = "index";
    report.number = group.key_number;

    raw::RawFile f;
    raw::OpenResult opened = f.open_in(dir, group.path);
    if (opened == raw::OpenResult::missing) {
        report.add("missing", "the index file does not exist; MENDALL creates and fills it",
                   Repair::plain);
        return report;
    }
    if (opened != raw::OpenResult::ok) {
        report.unreadable = true;
        report.add("unreadable",
                   "the index file cannot be read: " +
                       platform::describe_open_failure(platform::last_open_failure()),
                   Repair::none);
        return report;
    }
    uint8_t head[HEADER_BLOCK_SIZE];
    if (!f.read(0, HEADER_BLOCK_SIZE, head)) {
        report.add("short_header",
                   "the file is " + num(long(f.size())) +
                       " bytes, too short for its header; MENDALL rebuilds it from CRV.P",
                   Repair::plain);
        return report;
    }
    IndexHeader h = decode_header(head);
    HeaderVerdict hv = check_header(h, set, group, report);
    // Added before the early return, so the report shows the stored count even when the tree can't
    // be walked.
    report.figures.push_back({"key_count", h.key_count});
    if (!hv.walkable) return report;

    // A file cut short of the nodes its header counts is rebuilt by MENDALL unasked.
    uint64_t file_nodes = f.size() / uint64_t(h.node_size);
    // The header takes the place of node 0. With nodes of 512 bytes a file of 5200 holds 10,
    // numbered 0 to 9, so last_node 10 is cut short. The test for 0 comes first because file_nodes
    // - 1 would wrap around.
    const bool cut_short = file_nodes == 0 || h.last_node > file_nodes - 1;
    // A stored key_count of 0 counts as a rebuild too, and so does a rebuild of the data file,
    // whatever state the index is in.
    bool rebuild_due = hv.rebuild_due || h.key_count == 0 || data.rebuild_due || cut_short;
    Repair repair = rebuild_due ? Repair::plain : Repair::forced;
    uint32_t max_node = h.last_node;
    if (cut_short) {
        report.add("last_node",
                   "last_node " + num(h.last_node) + " lies beyond the end of the file (" +
                       num(long(file_nodes)) + " nodes with the header)",
                   repair);
        // Lowered to the last node present, so links past the end of the file are reported by
        // enter as bad links. With 0, enter refuses every node.
        max_node = file_nodes > 0 ? uint32_t(file_nodes - 1) : 0;
    }
    Geometry g{h.node_size,
               h.key_length,
               h.key_type,
               h.duplicates == 1,
               idx_leaf_capacity(h.node_size, h.key_length, h.duplicates == 1),
               idx_branch_capacity(h.node_size, h.key_length),
               max_node};
    TreeWalk walk(f, g, repair, report);
    // Root 0 is an empty tree: nothing is walked, leaf_keys stays 0, and key_count must agree with
    // that.
    if (h.root_node != 0) walk.run(h.root_node);
    // Subtrees the walk had to drop add no keys, so damage higher up usually shows here as well.
    if (walk.leaf_keys() != h.key_count)
        report.add("key_count",
                   "key_count is " + num(h.key_count) + ", the leaves hold " +
                       num(walk.leaf_keys()) + " keys",
                   repair);
    report.figures.push_back({"leaf_keys", walk.leaf_keys()});
    report.figures.push_back({"nodes", walk.nodes_reached()});
    report.figures.push_back({"depth", walk.depth()});
    // Without a loaded image or with another key layout, every entry could look wrong, so the
    // comparison is left out and the findings about the tree stand alone.
    if (hv.comparable && data.usable)
        check_against_data(group, walk.entries(), data, data_name, repair, report);
    return report;
}

}  // namespace check
