// Record-layer test helpers: return the layer to its program-start state between
// tests in one process, close whatever a failed open left open, and list the
// entries an index holds so that tests can compare them with a model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Record layer tables as a fresh program run sees them: no current records,
// locking off, index lists and key layouts zero.
void reset_record_layer();

// Closes every data and index file still open and stops the engine, printing
// nothing; used after opens that failed part-way.
void close_everything();

struct IndexEntry {
    std::vector<uint8_t> key;  // key_length bytes, as the index stores it
    uint16_t record_no;
    bool operator==(const IndexEntry&) const = default;
    bool operator<(const IndexEntry& other) const {
        return key != other.key ? key < other.key : record_no < other.record_no;
    }
};

// Every entry of an open index in key order, walked with idx_first / idx_next.
std::vector<IndexEntry> index_entries(int16_t key);

// Bytes of a string, padded with NUL bytes (or cut) to width.
std::vector<uint8_t> padded(const std::string& text, size_t width);

}  // namespace test_support
