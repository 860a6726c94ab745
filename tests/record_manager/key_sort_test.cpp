// Sorting keys for a bulk build: for every key type and for keys shorter and
// longer than the 8 bytes the radix pass looks at (and than the words after
// them that runs of equal prefixes are sorted by), idx_sort_entries must give
// the order a stable sort by idx_compare_keys gives, equal keys in the order
// they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine.h"

namespace {

struct SortCase {
    uint8_t key_type;
    int16_t key_length;
};

class KeySortTest : public ::testing::TestWithParam<SortCase> {};

// Keys from a small alphabet over a common stem, so that many share their first
// 8 bytes (and more) and some are equal.
std::vector<uint8_t> make_keys(std::size_t count, std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> keys(count * length);
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < length; ++i) {
            const bool stem = i < length / 2 && random() % 4 != 0;
            keys[k * length + i] = stem ? uint8_t(0x41 + i) : uint8_t(random() % 3 * 0x7F);
        }
    }
    return keys;
}

TEST_P(KeySortTest, OrdersAsTheIndexComparesAndKeepsEqualKeysInTheirOrder) {
    const SortCase c = GetParam();
    IndexFileControl control{};
    control.key_type = c.key_type;
    control.key_length = c.key_length;
    const std::size_t length = std::size_t(c.key_length);
    // More entries than one index can hold take the sort's other path.
    for (std::size_t count : {std::size_t(2), std::size_t(700), std::size_t(70000)}) {
        SCOPED_TRACE(count);
        const std::vector<uint8_t> keys = make_keys(count, length, unsigned(count + length));
        std::vector<uint32_t> expected(count);
        std::iota(expected.begin(), expected.end(), 0u);
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
            return idx_compare_keys(keys.data() + a * length, keys.data() + b * length,
                                    &control) < 0;
        });
        std::vector<uint32_t> entries(count);
        std::iota(entries.begin(), entries.end(), 0u);
        idx_sort_entries(&control, keys.data(), &entries);
        EXPECT_EQ(entries, expected);
        // Entries in order already, equal keys among them, stay as they are.
        std::vector<uint32_t> again = entries;
        idx_sort_entries(&control, keys.data(), &again);
        EXPECT_EQ(again, expected);

        // A list of some entries only, given in reverse: the same order among them.
        std::vector<uint32_t> some, some_expected;
        for (uint32_t e : expected)
            if (e % 3 == 0) some_expected.push_back(e);
        for (uint32_t e = uint32_t(count); e-- > 0;)
            if (e % 3 == 0) some.push_back(e);
        idx_sort_entries(&control, keys.data(), &some);
        std::vector<uint32_t> some_stable = some_expected;
        // Equal keys came in reverse here, so they stay reversed among themselves.
        std::stable_sort(some_stable.begin(), some_stable.end(), [&](uint32_t a, uint32_t b) {
            const int16_t order = idx_compare_keys(keys.data() + a * length,
                                                   keys.data() + b * length, &control);
            return order < 0 || (order == 0 && a > b);
        });
        EXPECT_EQ(some, some_stable);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyTypesAndLengths, KeySortTest,
                         ::testing::Values(SortCase{KEY_STRING, 1}, SortCase{KEY_STRING, 15},
                                           SortCase{KEY_STRING, 26}, SortCase{KEY_STRING, 48},
                                           SortCase{KEY_BINARY, 2},
                                           SortCase{KEY_BINARY, 12},
                                           SortCase{KEY_BINARY_RECNO, 6},
                                           SortCase{KEY_BINARY_RECNO, 14}));

}  // namespace
