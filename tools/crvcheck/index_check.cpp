// Index file check: the header against CRV.P and its own capacities, the tree
// walked from the root (node layout, entry counts, key order by key type, high
// keys against the parent entries, right and left links level by level, one
// depth for all leaves, key_count), then every key against the data file.
// The nodes are read in one transfer and the keys kept in flat arrays; a text is
// made only for a finding.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/open_failure.h"
#include "tools/crvcheck/check_model.h"
#include "tools/raw/key_order.h"
#include "tools/raw/raw_file.h"

namespace check {
namespace {

using Key = std::vector<uint8_t>;

// The keys of the leaves in the order the walk met them: entry i has its key at
// keys[i * key_length], its record number and the node it lies in.
struct LeafEntries {
    std::size_t key_length = 0;
    std::vector<uint8_t> keys;
    std::vector<uint16_t> records;
    std::vector<uint16_t> nodes;

    std::size_t size() const { return records.size(); }
    const uint8_t* key(std::size_t i) const { return keys.data() + i * key_length; }
};

// The tree as the walk needs it: node geometry from the header, with the
// capacities recomputed so that no slot address leaves the node.
struct Geometry {
    int node_size, key_length, key_type;
    bool packed;  // leaves of an index with duplicates hold keys without pointer words
    int leaf_capacity, branch_capacity;
    uint32_t max_node;
};

class TreeWalk {
   public:
    TreeWalk(const raw::RawFile& file, const Geometry& g, Repair repair, FileReport& report)
        : file_(file), g_(g), repair_(repair), report_(report), visited_(g.max_node + 1, 0) {
        entries_.key_length = std::size_t(g.key_length);
        load_nodes();
    }

    void run(uint16_t root);
    long leaf_keys() const { return long(entries_.size()); }
    long nodes_reached() const { return nodes_; }
    int depth() const { return leaf_depth_ < 0 ? 0 : leaf_depth_ + 1; }
    const LeafEntries& entries() const { return entries_; }

   private:
    struct Visit {
        uint32_t node;
        uint32_t depth;
        Key lower;  // keys must sort above it (empty: no bound)
        Key upper;  // the parent's entry key, which must be the node's high key (empty: root)
        uint32_t parent;
        int parent_slot;
    };

    const uint8_t* slot_key(int slot, bool leaf) const {
        bool packed = leaf && g_.packed;
        return node_.data() + idx_slot_offset(slot, g_.key_length, packed) +
               (packed ? 0 : RECORD_NUMBER_BYTES);
    }
    uint16_t slot_pointer(int slot) const {
        return get_u16(node_.data() + idx_slot_offset(slot, g_.key_length, false));
    }
    uint16_t slot_record(int slot, bool leaf) const {
        if (!(leaf && g_.packed)) return slot_pointer(slot);
        const uint8_t* k = slot_key(slot, leaf);
        return get_record_tail(k + g_.key_length - RECORD_NUMBER_BYTES);
    }
    int compare(const uint8_t* a, const uint8_t* b) const {
        return raw::compare_keys(a, b, g_.key_length, g_.key_type);
    }
    std::string where(const Visit& v) const { return "node " + num(long(v.node)); }

    void load_nodes();
    bool read_node(uint32_t node, std::size_t count, uint8_t* out) const;
    bool enter(const Visit& v);
    void check_keys(const Visit& v, int count, bool leaf, const uint8_t* high_key);
    void check_high_key(const Visit& v, const uint8_t* high_key);
    void check_levels();

    const raw::RawFile& file_;
    Geometry g_;
    Repair repair_;
    FileReport& report_;
    std::vector<uint8_t> visited_;
    std::vector<uint8_t> nodes_image_;  // nodes 0 to max_node as read, empty when the read failed
    std::vector<uint8_t> node_;
    std::vector<Visit> stack_;
    std::vector<std::vector<uint32_t>> levels_;
    LeafEntries entries_;
    long nodes_ = 0;
    int leaf_depth_ = -1;
    bool depth_reported_ = false;
};

// Every node the walk can reach lies within nodes 0 to max_node, which lie within
// the file: they are read in one transfer. When that read fails, each node is
// read on its own, so that a node that cannot be read is reported as before.
void TreeWalk::load_nodes() {
    const std::size_t bytes = (std::size_t(g_.max_node) + 1) * std::size_t(g_.node_size);
    nodes_image_.resize(bytes);
    if (!file_.read(0, bytes, nodes_image_.data())) nodes_image_.clear();
}

bool TreeWalk::read_node(uint32_t node, std::size_t count, uint8_t* out) const {
    const std::size_t at = std::size_t(node) * std::size_t(g_.node_size);
    if (!nodes_image_.empty()) {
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
    node_.assign(std::size_t(g_.node_size), 0);
    if (!read_node(v.node, node_.size(), node_.data())) {
        report_.add("node_link", "node " + num(long(v.node)) + " cannot be read", repair_);
        return false;
    }
    ++nodes_;
    return true;
}

void TreeWalk::run(uint16_t root) {
    stack_.push_back(Visit{root, 0, {}, {}, 0, 0});
    while (!stack_.empty()) {
        Visit v = std::move(stack_.back());
        stack_.pop_back();
        if (!enter(v)) continue;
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
                const uint8_t* k = slot_key(i, true);
                entries_.keys.insert(entries_.keys.end(), k, k + g_.key_length);
                entries_.records.push_back(slot_record(i, true));
                entries_.nodes.push_back(uint16_t(v.node));
            }
            continue;
        }
        if (get_u16(node_.data() + node_layout::left_link) != 0)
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
    if (leaf && count > 0 && compare(slot_key(count, true), high_key) > 0)
        report_.add("high_key", where(v) + ": the high key sorts below the keys of the leaf",
                    repair_);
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

// The key of a record as the record layer assembles it into key (room for
// MAX_KEY_LENGTH bytes and the record number); false for a suppressed null key.
bool build_key(const raw::IndexGroup& g, const uint8_t* record, uint16_t record_no, uint8_t* key) {
    std::size_t n = 0;
    for (const raw::Segment& s : g.segments) {
        std::memcpy(key + n, record + s.offset, std::size_t(s.length));
        n += std::size_t(s.length);
    }
    if (g.suppress_null == 1) {
        bool all_null = true;
        for (std::size_t i = 0; i < n; ++i) all_null = all_null && key[i] == uint8_t(g.null_byte);
        if (all_null) return false;
    }
    if (g.duplicates == 1) put_record_tail(key + n, record_no);
    return true;
}

std::size_t built_key_length(const raw::IndexGroup& g) {
    std::size_t n = g.duplicates == 1 ? RECORD_NUMBER_BYTES : 0;
    for (const raw::Segment& s : g.segments) n += std::size_t(s.length);
    return n;
}

// The records' keys, and how often a matching leaf key names each record.
struct DataKeys {
    std::size_t length = 0;
    std::vector<uint8_t> keys;     // record r's key at keys[r * length]
    std::vector<uint8_t> keyed;    // 1 when record r is live and its key is not suppressed
    std::vector<uint32_t> found;   // leaf keys that match record r's key
    std::size_t keyed_count = 0;

    const uint8_t* key(uint32_t r) const { return keys.data() + std::size_t(r) * length; }
};

DataKeys build_data_keys(const raw::IndexGroup& g, const DataImage& data) {
    DataKeys d;
    d.length = built_key_length(g);
    const std::size_t records = std::size_t(data.last_record) + 1;
    d.keys.assign(records * d.length, 0);
    d.keyed.assign(records, 0);
    d.found.assign(records, 0);
    uint8_t key[MAX_KEY_LENGTH + RECORD_NUMBER_BYTES + 256];
    for (uint32_t r = data.first_record; r <= data.last_record; ++r) {
        if (!data.live(r) || d.length > sizeof key ||
            !build_key(g, data.record(r), uint16_t(r), key))
            continue;
        std::memcpy(d.keys.data() + std::size_t(r) * d.length, key, d.length);
        d.keyed[r] = 1;
        ++d.keyed_count;
    }
    return d;
}

// Each record's key against the leaves, in the order of the records' keys: a key
// that several records share, a record without a key, a record with several.
void check_records_keyed(const DataKeys& d, const DataImage& data, const std::string& data_name,
                         Repair repair, FileReport& report) {
    std::vector<uint32_t> order;
    order.reserve(d.keyed_count);
    for (uint32_t r = data.first_record; r <= data.last_record; ++r)
        if (d.keyed[r]) order.push_back(r);
    // Records of equal keys stay in record order, the lower number first.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(d.key(a), d.key(b), d.length) < 0;
    });
    for (std::size_t i = 0; i < order.size();) {
        std::size_t group_end = i + 1;
        while (group_end < order.size() &&
               std::memcmp(d.key(order[i]), d.key(order[group_end]), d.length) == 0)
            ++group_end;
        const uint32_t r = order[i];
        if (group_end - i > 1) {
            report.add("shared_key",
                       "records " + num(r) + " and " + num(order[i + 1]) +
                           " have the same key, which an index without duplicates holds once",
                       Repair::none);
        } else if (d.found[r] == 0) {
            report.add("key_missing", "record " + num(r) + " of " + data_name + " has no key",
                       repair);
        } else if (d.found[r] > 1) {
            report.add("key_duplicate", "record " + num(long(r)) + " has " +
                                            num(long(d.found[r])) + " keys",
                       repair);
        }
        i = group_end;
    }
}

void check_against_data(const raw::IndexGroup& g, int key_type, const LeafEntries& entries,
                        const DataImage& data, const std::string& data_name, Repair repair,
                        FileReport& report) {
    DataKeys d = build_data_keys(g, data);
    // When every leaf key matches its record, the leaf keys ascend strictly in the
    // index's order and every keyed record is matched, no two records share a key
    // and each has exactly one: the per-record pass has nothing to find.
    bool all_matched = true;
    bool ascending = true;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const uint16_t record = entries.records[i];
        const auto at = [&] { return "key in node " + num(entries.nodes[i]); };
        if (i > 0 && ascending &&
            raw::compare_keys(entries.key(i - 1), entries.key(i), int(entries.key_length),
                              key_type) >= 0)
            ascending = false;
        if (!data.in_range(record)) {
            report.add("key_outside",
                       at() + " points to record " + num(record) +
                           ", which is not a record of " + data_name,
                       repair);
        } else if (!data.live(record)) {
            report.add("key_released", at() + " points to released record " + num(record),
                       repair);
        } else if (!d.keyed[record]) {
            report.add("null_key", at() + " is the suppressed null key of record " + num(record),
                       repair);
        } else if (d.length != entries.key_length ||
                   std::memcmp(d.key(record), entries.key(i), d.length) != 0) {
            report.add("key_mismatch",
                       at() + " points to record " + num(record) + " but does not match its key",
                       repair);
        } else {
            ++d.found[record];
            ++matched;
            continue;
        }
        all_matched = false;
    }
    if (all_matched && ascending && matched == d.keyed_count) return;
    check_records_keyed(d, data, data_name, repair, report);
}

}  // namespace

void check_keys_taken_in(const raw::IndexGroup& g, const DataImage& data,
                         FileReport& report) {
    if (!data.usable || g.duplicates == 1 || data.rebuilt_last_record <= data.last_record) return;
    const std::size_t length = built_key_length(g);
    uint8_t key[MAX_KEY_LENGTH + RECORD_NUMBER_BYTES + 256];
    if (length == 0 || length > sizeof key) return;
    // The keys in one flat array, as the records' keys are kept for the index
    // check, and the records in the order of their keys.
    std::vector<uint8_t> keys;
    std::vector<uint32_t> records;
    for (uint32_t r = data.first_record; r <= data.rebuilt_last_record; ++r) {
        if (!data.live_after_rebuild(r) || !build_key(g, data.record(r), uint16_t(r), key))
            continue;
        keys.insert(keys.end(), key, key + length);
        records.push_back(r);
    }
    const auto key_of = [&](std::size_t i) { return keys.data() + i * length; };
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::memcmp(key_of(a), key_of(b), length) < 0;
    });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const uint32_t first = records[order[i]], second = records[order[i + 1]];
        if (std::memcmp(key_of(order[i]), key_of(order[i + 1]), length) != 0 ||
            std::max(first, second) <= data.last_record)
            continue;
        report.add("shared_key",
                   "records " + num(first) + " and " + num(second) +
                       " will have the same key once MENDALL's rebuild counts the records after "
                       "last_record, and an index without duplicates holds it once",
                   Repair::none);
    }
}

namespace {

struct HeaderVerdict {
    bool walkable = false;
    bool comparable = false;  // the keys have the layout CRV.P describes
    bool rebuild_due = false;
};

// The header as the programs' index open judges it (judge_index_header): a
// header it refuses for its node size, key length or capacities is made again
// from CRV.P by MENDALL without a question; one refused for its update flag is
// read and reconciled with CRV.P. A foreign signature was reported before.
HeaderVerdict check_header(const IndexHeaderFields& h, const raw::ParamSet& set,
                           const raw::IndexGroup& g, FileReport& report) {
    HeaderVerdict v;
    int node_size = idx_node_size(set.node_units);
    const IndexHeaderVerdict judged = judge_index_header(h, node_size);
    switch (judged.fault) {
        case IndexHeaderFault::none:
        case IndexHeaderFault::foreign_signature:
            break;
        case IndexHeaderFault::node_size_above_limit:
            report.add("node_size",
                       "node size " + num(h.node_size) + " is larger than CRV.P's " +
                           num(node_size) + "; MENDALL rebuilds the index from CRV.P",
                       Repair::plain);
            break;
        case IndexHeaderFault::key_length_outside:
            report.add("key_length",
                       "key length " + num(h.key_length) + " is outside 1 to " +
                           num(MAX_KEY_LENGTH) + "; MENDALL rebuilds the index from CRV.P",
                       Repair::plain);
            break;
        case IndexHeaderFault::left_open:
            report.add(
                "update_flag",
                "update flag is " + num(h.update_flag) + ": the index was changed and not closed",
                Repair::plain);
            break;
        case IndexHeaderFault::key_below_tail:
        case IndexHeaderFault::capacities_differ:
            report.add("capacity",
                       "capacities are " + num(h.leaf_capacity) + " (leaf) and " +
                           num(h.branch_capacity) +
                           " (branch), which node size and key length do not give; MENDALL "
                           "rebuilds the index from CRV.P",
                       Repair::plain);
            break;
    }
    if (judged.fault != IndexHeaderFault::none) v.rebuild_due = true;
    if (judged.repair == IndexHeaderRepair::remake) return v;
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
    if (idx_branch_capacity(h.node_size, h.key_length) < MIN_BRANCH_ENTRIES) {
        report.add("geometry", "the key length is too long for the node size", Repair::none);
        return v;
    }
    v.walkable = true;
    v.comparable = h.key_length == g.key_length && (h.duplicates == 1) == (g.duplicates == 1);
    return v;
}

}  // namespace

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
    // A file that does not begin with the engine's signature may be no index at
    // all (a text, another program's file): MENDALL rewrites it only on a yes to
    // the question that names it. An empty file holds nothing to lose.
    uint8_t word[2] = {0, 0};
    const bool word_read = f.size() >= 2 && f.read(0, 2, word);
    if (f.size() > 0 && (!word_read || get_u16(word) != ENGINE_SIGNATURE)) {
        report.add("signature",
                   (word_read ? "signature " + hex16(get_u16(word)) : std::string("no signature")) +
                       " is not this record manager's " + hex16(ENGINE_SIGNATURE) +
                       ": the file may be no index; MENDALL asks before it overwrites it (answer "
                       "yes only if it is this set's index)",
                   Repair::operator_answer);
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
    IndexHeaderFields h = decode_index_header(head);
    HeaderVerdict hv = check_header(h, set, group, report);
    report.figures.push_back({"key_count", h.key_count});
    if (!hv.walkable) return report;

    // A file cut short of the nodes its header counts is rebuilt by MENDALL unasked.
    uint64_t file_nodes = f.size() / uint64_t(h.node_size);
    const bool cut_short = file_nodes == 0 || h.last_node > file_nodes - 1;
    bool rebuild_due = hv.rebuild_due || h.key_count == 0 || data.rebuild_due || cut_short;
    Repair repair = rebuild_due ? Repair::plain : Repair::forced;
    uint32_t max_node = h.last_node;
    if (cut_short) {
        report.add("last_node",
                   "last_node " + num(h.last_node) + " lies beyond the end of the file (" +
                       num(long(file_nodes)) + " nodes with the header)",
                   repair);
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
    if (h.root_node != 0) walk.run(h.root_node);
    if (walk.leaf_keys() != h.key_count)
        report.add("key_count",
                   "key_count is " + num(h.key_count) + ", the leaves hold " +
                       num(walk.leaf_keys()) + " keys",
                   repair);
    report.figures.push_back({"leaf_keys", walk.leaf_keys()});
    report.figures.push_back({"nodes", walk.nodes_reached()});
    report.figures.push_back({"depth", walk.depth()});
    if (hv.comparable && data.usable)
        check_against_data(group, h.key_type, walk.entries(), data, data_name, repair, report);
    return report;
}

}  // namespace check
