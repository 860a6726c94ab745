// Tree-invariant checker for index files: walks an open index through the node
// pool and reports every broken B-link invariant it finds (empty list = sound),
// together with the leaf keys in order so tests can compare them with a model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct TreeScan {
    std::vector<std::string> findings;       // empty when the tree is sound
    std::vector<std::vector<uint8_t>> keys;  // leaf keys, left to right
    std::vector<uint16_t> records;           // their record numbers
    int levels = 0;                          // 0 for an empty index
    int nodes = 0;                           // nodes reachable from the root
    int leaves = 0;
};

// Checks key order inside every node under the index's key type, high keys
// (a leaf's high key is at least its keys and below the keys to its right; a
// branch entry's key is its child's high key; the rightmost node of each level
// has an all-0xFF high key), right and left links, one depth for all leaves,
// entry counts within the capacities, and key_count against the leaf keys.
TreeScan check_tree(int16_t file);

// Compares two keys the way the key type orders them; written independently
// of the engine so that it can check the engine's order.
int compare_keys(const uint8_t* a, const uint8_t* b, int key_length, int key_type);

}  // namespace test_support
