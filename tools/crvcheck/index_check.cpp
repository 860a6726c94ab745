// Index file check: the header against CRV.P and its own capacities
// (judge_index_header), then the tree walked from the root (index_tree.cpp),
// key_count against the leaves, and every key against the data file
// (index_keys.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/open_failure.h"
#include "tools/crvcheck/check_model.h"
#include "tools/crvcheck/index_tree.h"
#include "tools/raw/raw_file.h"

namespace check {
namespace {

// All three start false, so an early return from check_header means the tree is not walked.
// rebuild_due makes the later findings Repair::plain instead of Repair::forced.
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
                            const RecordKeys& keys, const std::string& data_name,
                            std::vector<uint8_t>& buffer) {
    FileReport report;
    report.name = group.path;
    report.kind = "index";
    report.number = group.key_number;

    raw::RawFile f;
    raw::OpenResult opened = f.open_in(dir, group.path);
    if (opened == raw::OpenResult::missing) {
        if (const std::string directory = missing_directory_of_last_open(); !directory.empty())
            report.add("missing",
                       "the index file does not exist, nor does the directory " + directory +
                           " that CRV.P puts it in: MENDALL cannot create it there (make the "
                           "directory, or correct CRV.P)",
                       Repair::none);
        else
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
    TreeWalk walk(f, g, repair, report, buffer);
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
        check_against_data(keys, h.key_type, walk.entries(), data, data_name, repair, report);
    return report;
}

}  // namespace check
