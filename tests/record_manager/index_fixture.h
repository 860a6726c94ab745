// Shared fixture of the index tests: an engine started with a chosen pool and
// node size, index files in a fresh temporary directory, and key builders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record_manager/block_io_seam.h"
#include "engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_checker.h"

// The fatal-error message goes to standard output; the death test watches
// standard error, so the child sends its output there.
#define EXPECT_FATAL(statement, code) \
    EXPECT_EXIT(                      \
        {                             \
            dup2(2, 1);               \
            statement;                \
        },                            \
        ::testing::ExitedWithCode(2), "Fatal error #" + std::to_string(code) + "\\.")

namespace index_test {

using Key = std::vector<uint8_t>;

// Little-endian number of the given width (the order of KEY_BINARY).
inline Key number_key(uint32_t value, int length) {
    Key key(size_t(length), 0);
    for (int i = 0; i < length && i < 4; ++i) key[size_t(i)] = uint8_t(value >> (8 * i));
    return key;
}

// Text padded with NULs (the order of KEY_STRING).
inline Key text_key(const std::string& text, int length) {
    Key key(size_t(length), 0);
    for (size_t i = 0; i < text.size() && i < key.size(); ++i) key[i] = uint8_t(text[i]);
    return key;
}

class IndexTest : public ::testing::Test {
   protected:
    void TearDown() override { stop(); }

    void start(int16_t buffers, int16_t node_units, int16_t index_files = 2) {
        blk_seam::reset();
        ASSERT_EQ(rm_start(buffers, index_files, node_units, 0), 0);
        started_ = true;
    }
    void stop() {
        if (!started_) return;
        blk_seam::reset();
        for (int16_t f = 0; f < rm_index_file_count(); ++f) {
            if (rm.index_files[f].open_flag == OPEN_FLAG_OPEN) idx_close(f, 0);
        }
        rm_stop();
        started_ = false;
    }
    std::string path(int16_t file = 0) const {
        return dir_.file("INDEX" + std::to_string(file) + ".DAT");
    }
    void create(int16_t key_length, int16_t key_type, int16_t duplicates, int16_t file = 0) {
        ASSERT_EQ(idx_create(file, path(file).c_str(), key_length, key_type, duplicates), 0);
    }
    void reopen(int16_t file = 0) {
        ASSERT_EQ(idx_close(file, 0), 0);
        ASSERT_EQ(idx_open(file, path(file).c_str(), 0), 0);
    }
    IndexFileControl* control(int16_t file = 0) { return &rm.index_files[file]; }
    int16_t add(const Key& key, uint16_t record, int16_t split_mode = 0, int16_t file = 0) {
        return idx_add_key(file, key.data(), record, split_mode);
    }
    // Adds keys 1..count (as numbers) with record number = key, in order.
    void add_numbers(int count, int length, int16_t split_mode = 0, int16_t file = 0) {
        for (int v = 1; v <= count; ++v)
            ASSERT_EQ(add(number_key(uint32_t(v), length), uint16_t(v), split_mode, file), 0)
                << "key " << v;
    }
    void expect_sound(int16_t file = 0) {
        test_support::TreeScan scan = test_support::check_tree(file);
        EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
    }
    NodeBuffer* node(uint16_t number, int16_t file = 0) {
        return idx_node_get(number, control(file));
    }

    test_support::TempDir dir_;
    bool started_ = false;
};

}  // namespace index_test
