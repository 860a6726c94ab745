// Tree-invariant checker: copies each node out of the pool as soon as it is
// read (later reads may reuse the buffer), decodes it from the node image at
// the layout's offsets, and checks the whole tree level by level.
#include "tests/support/tree_checker.h"

#include <map>
#include <optional>
#include <set>

#include "engine.h"

namespace test_support {

namespace {

using Key = std::vector<uint8_t>;

// keys[i] and pointers[i] both describe slot i + 1, so the two vectors stay equally long. high is
// filled for leaves only and stays empty in a branch node.
struct NodeCopy {
    uint16_t number = 0;
    int leaf_flag = 0;
    int count = 0;
    uint16_t right = 0;
    uint16_t left = 0;
    std::vector<Key> keys;
    std::vector<uint16_t> pointers;  // child or record numbers
    Key high;                        // a leaf's high key (slot leaf_capacity)
};

std::string hex(const Key& key) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Serves for one run: run() moves scan_ out at the end. visit() has to come first, because
// check_levels() and check_count() judge what it gathered in levels_, nodes_ and scan_.
class Checker {
   public:
    explicit Checker(IndexFileControl* control) : c_(control) {}

    TreeScan run() {
        // Root 0 means that there are no nodes to walk, so a key_count other than 0 is the one
        // thing left to report.
        if (c_->root_node == 0) {
            if (c_->key_count != 0) note("empty index with key_count " + num(c_->key_count));
            return std::move(scan_);
        }
        // The right edge of the tree is bounded by a key of 0xFF bytes; the left edge has no
        // bound, hence the nullopt.
        Key all_ff(size_t(c_->key_length), 0xFF);
        visit(c_->root_node, 0, std::nullopt, all_ff, true);
        check_levels();
        check_count();
        return std::move(scan_);
    }

   private:
    static std::string num(long v) { return std::to_string(v); }
    void note(const std::string& s) { scan_.findings.push_back(s); }
    int cmp(const Key& a, const Key& b) const {
        return compare_keys(a.data(), b.data(), c_->key_length, c_->key_type);
    }

    // Returns false, with a finding noted, when the node cannot be decoded; visit() then leaves
    // out the node and everything below it.
    bool read(uint16_t number, NodeCopy* out) {
        NodeBuffer* buffer = idx_node_get(number, c_);
        if (buffer == nullptr) {
            note("node " + num(number) + ": read failed with " + num(io_status()));
            return false;
        }
        out->number = number;
        out->leaf_flag = buffer->leaf_flag;
        out->count = buffer->entry_count;
        out->right = buffer->right_link;
        out->left = buffer->left_link;
        bool leaf = buffer->leaf_flag == 1;
        bool packed = leaf && c_->duplicates == 1;
        int capacity = leaf ? c_->leaf_capacity : c_->branch_capacity;
        if (buffer->capacity != capacity || buffer->packed != (packed ? 1 : 0))
            note("node " + num(number) + ": buffer kind does not match its leaf flag");
        // A leaf gives up its last slot to the high key, so it holds at most capacity - 1 entries.
        // A branch needs at least one, since visit() takes keys.back() from it.
        int limit = leaf ? capacity - 1 : capacity;
        if (out->count < (leaf ? 0 : 1) || out->count > limit) {
            note("node " + num(number) + ": entry count " + num(out->count) + " outside 0.." +
                 num(limit));
            return false;
        }
        int kl = c_->key_length;
        // Slots count from 1. An unpacked slot starts with the record number and the key follows;
        // a packed slot starts with the key itself.
        auto key_at = [&](int slot) {
            const uint8_t* p = buffer->image + idx_slot_offset(slot, kl, packed) +
                               (packed ? 0 : RECORD_NUMBER_BYTES);
            return Key(p, p + kl);
        };
        for (int slot = 1; slot <= out->count; ++slot) {
            const uint8_t* p = buffer->image + idx_slot_offset(slot, kl, packed);
            out->keys.push_back(key_at(slot));
            // A packed leaf has no separate record number: it is the last two key bytes, high byte
            // first, so 0x01 0x2C gives 300.
            out->pointers.push_back(packed ? uint16_t((p[kl - 2] << 8) | p[kl - 1]) : get_u16(p));
        }
        // The high key has a fixed place in slot capacity, however few entries the leaf holds.
        if (leaf) out->high = key_at(capacity);
        return true;
    }

    // Walks depth first, children from left to right, so levels_ and scan_.keys fill in tree
    // order. Each key must lie above lower and at or below upper; no lower means the left edge.
    void visit(uint16_t number, int depth, const std::optional<Key>& lower, const Key& upper,
               bool rightmost) {
        std::string where = "node " + num(number) + ": ";
        if (number == 0 || number > c_->last_node) {
            note(where + "number outside 1..last_node " + num(c_->last_node));
            return;
        }
        // A number seen before ends the descent here; without this a pointer back to an ancestor
        // would recurse without end.
        if (!seen_.insert(number).second) {
            note(where + "reached twice");
            return;
        }
        NodeCopy node;
        if (!read(number, &node)) return;
        ++scan_.nodes;
        if (int(levels_.size()) <= depth) levels_.resize(size_t(depth) + 1);
        levels_[size_t(depth)].push_back(number);
        // The copy is kept because the sibling links can be judged only once the whole level is
        // known.
        nodes_[number] = node;
        if (rightmost && node.right != 0) note(where + "rightmost node has a right link");

        for (size_t i = 1; i < node.keys.size(); ++i) {
            // Equal neighbours count as out of order too. Index i is slot i + 1, so a fault
            // between keys[0] and keys[1] is reported at slot 2.
            if (cmp(node.keys[i - 1], node.keys[i]) >= 0)
                note(where + "keys out of order at slot " + num(long(i) + 1));
        }
        for (size_t i = 0; i < node.keys.size(); ++i) {
            if (lower && cmp(node.keys[i], *lower) <= 0)
                note(where + "key " + hex(node.keys[i]) + " not above the left neighbour's bound");
            if (cmp(node.keys[i], upper) > 0)
                note(where + "key " + hex(node.keys[i]) + " above the bound " + hex(upper));
        }

        if (node.leaf_flag == 1) {
            // The first leaf reached, the leftmost one, sets the depth that all later leaves must
            // share.
            if (leaf_depth_ < 0) leaf_depth_ = depth;
            if (depth != leaf_depth_) note(where + "leaf at depth " + num(depth));
            // This compares the bytes for equality, not through cmp(): the high key must be an
            // exact copy of the bound handed down by the parent.
            if (node.high != upper)
                note(where + "high key " + hex(node.high) + " differs from its bound " +
                     hex(upper));
            for (size_t i = 0; i < node.keys.size(); ++i) {
                if (node.pointers[i] == 0) note(where + "record number 0");
                scan_.keys.push_back(node.keys[i]);
                scan_.records.push_back(node.pointers[i]);
            }
            ++scan_.leaves;
            return;
        }
        // Leaves have returned by now, so a flag other than 0 is invalid and its pointers are not
        // followed as children.
        if (node.leaf_flag != 0) {
            note(where + "leaf flag " + num(node.leaf_flag));
            return;
        }
        if (node.left != 0) note(where + "branch node with a left link");
        if (node.keys.back() != upper)
            note(where + "last entry key " + hex(node.keys.back()) + " differs from its bound " +
                 hex(upper));
        // Each entry key is the upper bound of its own child and the lower bound of the next.
        // Entries 10, 20, 30 with no lower bound give the children the ranges up to 10, above 10
        // to 20, and above 20 to 30.
        std::optional<Key> child_lower = lower;
        for (size_t i = 0; i < node.keys.size(); ++i) {
            bool last = i + 1 == node.keys.size();
            visit(node.pointers[i], depth + 1, child_lower, node.keys[i], rightmost && last);
            child_lower = node.keys[i];
        }
    }

    // Derives the expected links from the visiting order: in a level 4, 7, 9, node 7 must link
    // right to 9 and, if a leaf, left to 4. The ends expect 0. A branch's left link was already
    // checked in visit().
    void check_levels() {
        scan_.levels = int(levels_.size());
        for (size_t depth = 0; depth < levels_.size(); ++depth) {
            const auto& level = levels_[depth];
            for (size_t j = 0; j < level.size(); ++j) {
                const NodeCopy& node = nodes_[level[j]];
                uint16_t expected_right = j + 1 < level.size() ? level[j + 1] : 0;
                if (node.right != expected_right)
                    note("node " + num(node.number) + ": right link " + num(node.right) +
                         ", expected " + num(expected_right));
                if (node.leaf_flag == 1) {
                    uint16_t expected_left = j > 0 ? level[j - 1] : 0;
                    if (node.left != expected_left)
                        note("node " + num(node.number) + ": left link " + num(node.left) +
                             ", expected " + num(expected_left));
                }
            }
        }
    }

    void check_count() {
        // key_count is a signed 16-bit word, so the leaf total is narrowed the same way before
        // comparing: 32768 keys become -32768, which is a match and not an error.
        int16_t in_leaves = int16_t(uint16_t(scan_.keys.size()));
        if (in_leaves != c_->key_count)
            note("key_count " + num(c_->key_count) + " but " + num(long(scan_.keys.size())) +
                 " keys in the leaves");
    }

    IndexFileControl* c_;
    TreeScan scan_;
    std::set<uint16_t> seen_;
    std::map<uint16_t, NodeCopy> nodes_;
    std::vector<std::vector<uint16_t>> levels_;
    // Stays -1 until the first leaf is reached.
    int leaf_depth_ = -1;
};

}  // namespace

// Only the sign of the result matters. Bytes compare as unsigned values, and string keys are
// decided by the first differing byte from the left.
int compare_keys(const uint8_t* a, const uint8_t* b, int key_length, int key_type) {
    auto diff = [&](int i) { return int(a[i]) - int(b[i]); };
    if (key_type == KEY_STRING) {
        for (int i = 0; i < key_length; ++i)
            if (diff(i) != 0) return diff(i);
        return 0;
    }
    // The number part is stored low byte first, so it is compared from its last byte down: 00 01
    // (256) ranks above FF 00 (255). Types other than string and binary end in two more bytes,
    // which break a tie from left to right; for a binary key that second loop is empty.
    int number_bytes = key_type == KEY_BINARY ? key_length : key_length - 2;
    for (int i = number_bytes - 1; i >= 0; --i)
        if (diff(i) != 0) return diff(i);
    for (int i = number_bytes; i < key_length; ++i)
        if (diff(i) != 0) return diff(i);
    return 0;
}

// An index that is not open yields a finding instead of a crash, so a test that expects no
// findings fails with a readable reason.
TreeScan check_tree(int16_t file) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) {
        TreeScan scan;
        scan.findings.push_back("index " + std::to_string(file) + " is not open");
        return scan;
    }
    return Checker(control).run();
}

}  // namespace test_support
