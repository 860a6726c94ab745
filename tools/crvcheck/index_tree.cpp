// The tree walk of the index check: from the root, node layout, entry counts, key
// order by key type, high keys against the parent entries, right and left links
// level by level and one depth for all leaves. The nodes are read in one
// transfer; a text is made only for a finding.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/crvcheck/index_tree.h"

namespace check {

// Every node the walk can reach lies within nodes 0 to max_node, which lie within
// the file: they are read in one transfer. When that read fails, each node is
// read on its own, so that a node that cannot be read is reported as before.
void TreeWalk::load_nodes() {
    const std::size_t bytes = (std::size_t(g_.max_node) + 1) * std::size_t(g_.node_size);
    if (nodes_image_.size() < bytes) nodes_image_.resize(bytes);
    nodes_read_ = file_.read(0, bytes, nodes_image_.data());
    entries_.nodes = nodes_image_.data();
}

bool TreeWalk::read_node(uint32_t node, std::size_t count, uint8_t* out) const {
    const std::size_t at = std::size_t(node) * std::size_t(g_.node_size);
    if (nodes_read_) {
        std::memcpy(out, nodes_image_.data() + at, count);
        return true;
    }
    return file_.read(at, count, out);
}

bool TreeWalk::enter(const Visit& v) {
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
    if (visited_[v.node]) {
        report_.add("node_reached_twice",
                    "node " + num(long(v.node)) +
                        " is reached twice in the tree (again from node " + num(long(v.parent)) +
                        ")",
                    repair_);
        return false;
    }
    visited_[v.node] = 1;
    uint8_t* node = nodes_image_.data() + std::size_t(v.node) * std::size_t(g_.node_size);
    if (!nodes_read_ &&
        !file_.read(uint64_t(v.node) * uint64_t(g_.node_size), std::size_t(g_.node_size), node)) {
        report_.add("node_link", "node " + num(long(v.node)) + " cannot be read", repair_);
        return false;
    }
    node_ = node;
    ++nodes_;
    return true;
}

void TreeWalk::run(uint16_t root) {
    stack_.push_back(Visit{root, 0, {}, {}, 0, 0});
    while (!stack_.empty()) {
        Visit v = std::move(stack_.back());
        stack_.pop_back();
        if (!enter(v)) continue;
        int count = int16_t(get_u16(node_ + node_layout::entry_count));
        uint8_t leaf_flag = node_[node_layout::leaf_flag];
        if (leaf_flag > 1) {
            report_.add("leaf_flag",
                        where(v) + ": leaf flag is " + num(leaf_flag) + ", neither leaf nor branch",
                        repair_);
            continue;
        }
        bool leaf = leaf_flag == 1;
        if (levels_.size() <= v.depth) levels_.resize(v.depth + 1);
        levels_[v.depth].push_back(v.node);
        int capacity = leaf ? g_.leaf_capacity - 1 : g_.branch_capacity;
        int least = leaf ? 0 : 1;
        if (count < least || count > capacity) {
            report_.add("entry_count",
                        where(v) + ": entry_count " + num(count) + " is outside " + num(least) +
                            " to " + num(capacity),
                        repair_);
            continue;
        }
        const uint8_t* high_key = leaf ? slot_key(g_.leaf_capacity, true) : slot_key(count, false);
        check_keys(v, count, leaf, high_key);
        check_high_key(v, high_key);
        if (leaf) {
            if (leaf_depth_ < 0) {
                leaf_depth_ = int(v.depth);
            } else if (leaf_depth_ != int(v.depth) && !depth_reported_) {
                depth_reported_ = true;
                report_.add("leaf_depth",
                            "leaves lie at different depths (" + num(leaf_depth_ + 1) + " and " +
                                num(long(v.depth) + 1) + " levels, node " + num(long(v.node)) + ")",
                            repair_);
            }
            for (int i = 1; i <= count; ++i) {
                entries_.key_at.push_back(uint32_t(slot_key(i, true) - entries_.nodes));
                entries_.records.push_back(slot_record(i, true));
                entries_.node_numbers.push_back(uint16_t(v.node));
            }
            continue;
        }
        if (get_u16(node_ + node_layout::left_link) != 0)
            report_.add("left_link", where(v) + ": a branch node with a left link", repair_);
        for (int i = count; i >= 1; --i) {
            const uint8_t* k = slot_key(i, false);
            Key lower = i > 1 ? Key(slot_key(i - 1, false), slot_key(i - 1, false) + g_.key_length)
                              : v.lower;
            stack_.push_back(Visit{slot_pointer(i), v.depth + 1, std::move(lower),
                                   Key(k, k + g_.key_length), v.node, i});
        }
    }
    check_levels();
}

void TreeWalk::check_keys(const Visit& v, int count, bool leaf, const uint8_t* high_key) {
    bool ascending = true;
    for (int i = 2; i <= count; ++i) {
        if (compare(slot_key(i - 1, leaf), slot_key(i, leaf)) >= 0) {
            report_.add("key_order",
                        where(v) + ": the key in slot " + num(i) + " does not sort above slot " +
                            num(i - 1),
                        repair_);
            ascending = false;
            break;
        }
    }
    // Keys that ascend all lie within the parent's range when the first lies
    // above its lower bound and the last not above its upper one: then no key
    // needs comparing with the bounds on its own.
    const bool first_above_lower =
        count == 0 || v.lower.empty() || compare(slot_key(1, leaf), v.lower.data()) > 0;
    const bool last_within_upper =
        count == 0 || v.upper.empty() || compare(slot_key(count, leaf), v.upper.data()) <= 0;
    if (!(ascending && first_above_lower && last_within_upper)) check_key_range(v, count, leaf);
    if (leaf && count > 0 && compare(slot_key(count, true), high_key) > 0)
        report_.add("high_key", where(v) + ": the high key sorts below the keys of the leaf",
                    repair_);
}

void TreeWalk::check_key_range(const Visit& v, int count, bool leaf) {
    for (int i = 1; i <= count; ++i) {
        const uint8_t* k = slot_key(i, leaf);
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
}

void TreeWalk::check_high_key(const Visit& v, const uint8_t* high_key) {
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
    if (!std::equal(v.upper.begin(), v.upper.end(), high_key))
        report_.add("high_key",
                    where(v) + ": the high key differs from its entry in node " +
                        num(long(v.parent)) + " slot " + num(v.parent_slot),
                    repair_);
}

// Right links join each level left to right, ending in 0; leaves also link left.
void TreeWalk::check_levels() {
    for (const auto& level : levels_) {
        for (std::size_t k = 0; k < level.size(); ++k) {
            uint32_t expected_right = k + 1 < level.size() ? level[k + 1] : 0;
            uint32_t expected_left = k > 0 ? level[k - 1] : 0;
            uint8_t head[node_layout::entries] = {};
            if (!read_node(level[k], sizeof head, head)) continue;
            uint16_t right = get_u16(head + node_layout::right_link);
            uint16_t left = get_u16(head + node_layout::left_link);
            bool leaf = head[node_layout::leaf_flag] == 1;
            if (right != expected_right)
                report_.add("right_link",
                            "node " + num(long(level[k])) + ": right link is " + num(right) +
                                ", the next node on its level is " + num(long(expected_right)),
                            repair_);
            if (leaf && left != expected_left)
                report_.add("left_link",
                            "node " + num(long(level[k])) + ": left link is " + num(left) +
                                ", the previous leaf is " + num(long(expected_left)),
                            repair_);
        }
    }
}

}  // namespace check
