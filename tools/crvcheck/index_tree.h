// The parts of the index check that walk the tree and compare its keys with the
// data file: the tree walk (index_tree.cpp) and the comparison of the leaf keys
// with the records (index_keys.cpp), which check_index_file (index_check.cpp)
// runs after the header check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/crvcheck/check_model.h"
#include "tools/raw/key_order.h"
#include "tools/raw/raw_file.h"

namespace check {

using Key = std::vector<uint8_t>;

// The keys of the leaves in the order the walk met them: entry i has its key at
// key(i), in the image of the nodes the walk read, its record number and the
// node it lies in.
struct LeafEntries {
    std::size_t key_length = 0;
    const uint8_t* nodes = nullptr;  // the image of the nodes
    std::vector<uint32_t> key_at;    // offsets of the keys in it
    std::vector<uint16_t> records;
    std::vector<uint16_t> node_numbers;

    std::size_t size() const { return records.size(); }
    const uint8_t* key(std::size_t i) const { return nodes + key_at[i]; }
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
    // nodes_image is the space the nodes are read into, kept from index to index.
    TreeWalk(const raw::RawFile& file, const Geometry& g, Repair repair, FileReport& report,
             std::vector<uint8_t>& nodes_image)
        : file_(file),
          g_(g),
          repair_(repair),
          report_(report),
          visited_(g.max_node + 1, 0),
          nodes_image_(nodes_image) {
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
        return node_ + idx_slot_offset(slot, g_.key_length, packed) +
               (packed ? 0 : RECORD_NUMBER_BYTES);
    }
    uint16_t slot_pointer(int slot) const {
        return get_u16(node_ + idx_slot_offset(slot, g_.key_length, false));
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
    void check_key_range(const Visit& v, int count, bool leaf);
    void check_high_key(const Visit& v, const uint8_t* high_key);
    void check_levels();

    const raw::RawFile& file_;
    Geometry g_;
    Repair repair_;
    FileReport& report_;
    std::vector<uint8_t> visited_;
    // Nodes 0 to max_node: read in one transfer (nodes_read_), or else each node
    // the walk enters as it enters it.
    std::vector<uint8_t>& nodes_image_;
    bool nodes_read_ = false;
    const uint8_t* node_ = nullptr;  // the node entered last, in nodes_image_
    std::vector<Visit> stack_;
    std::vector<std::vector<uint32_t>> levels_;
    LeafEntries entries_;
    long nodes_ = 0;
    int leaf_depth_ = -1;
    bool depth_reported_ = false;
};

// Every leaf key against the record it names, then, where that does not show
// the index sound, every keyed record against the leaves.
void check_against_data(const RecordKeys& keys, int key_type, const LeafEntries& entries,
                        const DataImage& data, const std::string& data_name, Repair repair,
                        FileReport& report);

}  // namespace check
