// The index rebuild against its reference: adding each batch, sorted by the batch
// area's quicksort, key by key to the index. Repeated keys inside one batch, across
// batches and both at once must give the same transcript (the same records
// rejected at the same places among the progress marks) and the same index.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "record_manager/record_manager.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_checker.h"

namespace {

using namespace mendall_fixtures;
using Key = std::vector<uint8_t>;

// Byte 0 of a record is its deleted mark, so the key starts at byte 1. The CRV.P text written in
// the test repeats these lengths and must change with them.
constexpr int RECORD_LENGTH = 20, KEY_LENGTH = 10, KEY_AT = 1;
// The header takes the whole records that cover 128 bytes: (20 + 127) / 20 = 7, so records 0 to 6
// are header and data starts at record 7.
constexpr int HEADER_RECORDS = (RECORD_LENGTH + 127) / RECORD_LENGTH;
// Each entry takes its key and 4 more bytes: 24000 / 14 = 1714, less one. The transcript check
// below searches for this number as literal text.
constexpr int BATCH = 24000 / (KEY_LENGTH + 4) - 1;  // 1713

struct Entry {
    Key key;
    uint16_t record;
};

// The quicksort and the reference map both order by this, so "equal" means the same thing when
// sorting and when rejecting.
int compare(const Key& a, const Key& b) {
    return test_support::compare_keys(a.data(), b.data(), KEY_LENGTH, KEY_STRING);
}

// The batch area's quicksort: the middle entry's key is the pivot, the smaller
// part by recursion, the larger by the loop.
void quicksort(std::vector<int>& order, const std::vector<Entry>& batch, int low, int high) {
    // Only order is rearranged; batch stays put. The exact steps matter because the sort is not
    // stable: among equal keys, the one that ends up first is accepted and the others are
    // rejected, so a library sort could name other records.
    while (low < high) {
        const Key pivot = batch[size_t(order[size_t((low + high) / 2)])].key;
        int i = low, j = high;
        // Both scans stop at keys equal to the pivot, so equal entries are swapped too. Three
        // equal keys in order 0, 1, 2 become 2, 1, 0, and entry 2 is the one that gets indexed.
        while (i <= j) {
            while (compare(batch[size_t(order[size_t(i)])].key, pivot) < 0) ++i;
            while (compare(batch[size_t(order[size_t(j)])].key, pivot) > 0) --j;
            // When i equals j the swap changes nothing, but both indexes still move past each
            // other and the loop ends.
            if (i <= j) std::swap(order[size_t(i++)], order[size_t(j--)]);
        }
        // Recursing into the smaller part at most halves the range each time, which keeps the
        // depth logarithmic even for badly split batches.
        if (j - low < high - i) {
            quicksort(order, batch, low, j);
            low = i;
        } else {
            quicksort(order, batch, i, high);
            high = j;
        }
    }
}

struct Reference {
    std::string marks;  // from the batch size line to the completion line
    std::vector<Entry> index;
};

// What adding each sorted batch key by key gives, from the data file's records.
Reference reference(const std::vector<uint8_t>& file) {
    std::vector<Entry> all;
    // Starts behind the header records and takes complete records only; a partial one at the end
    // of the file is left out.
    for (size_t r = HEADER_RECORDS; (r + 1) * RECORD_LENGTH <= file.size(); ++r) {
        const uint8_t* record = file.data() + r * RECORD_LENGTH;
        // A released record has no key to index and takes no place in a batch.
        if (record[0] == 0xFF) continue;
        all.push_back({Key(record + KEY_AT, record + KEY_AT + KEY_LENGTH), uint16_t(r)});
    }
    Reference ref;
    auto less = [](const Key& a, const Key& b) { return compare(a, b) < 0; };
    std::map<Key, uint16_t, decltype(less)> index(less);
    // Counts across batches and is not reset: batch 1 ends at 1713 with 13 marks, so the next mark
    // comes at 1792, the 79th entry of batch 2.
    int loaded = 0;
    for (size_t first = 0, number = 1; first < all.size(); first += BATCH, ++number) {
        const std::vector<Entry> batch(all.begin() + long(first),
                                       all.begin() + long(std::min(all.size(), first + BATCH)));
        std::vector<int> order(batch.size());
        for (size_t e = 0; e < order.size(); ++e) order[e] = int(e);
        quicksort(order, batch, 0, int(order.size()) - 1);
        for (int e : order) {
            // emplace leaves an existing key alone, so the first record inserted keeps it, whether
            // the repeat comes from this batch or an earlier one.
            if (!index.emplace(batch[size_t(e)].key, batch[size_t(e)].record).second)
                ref.marks += "\nDuplicate key rejected for record #" +
                             std::to_string(batch[size_t(e)].record) + "\n";
            // Rejected entries count as well, and a mark due on one follows its rejection message.
            if (++loaded % 128 == 0) ref.marks += "i";
        }
        ref.marks += " B" + std::to_string(number) + " ";
    }
    // The map yields ascending keys, the order in which the tree scan is compared.
    for (const auto& [key, record] : index) ref.index.push_back({key, record});
    return ref;
}

// If either marker is missing, the whole text is returned behind "(missing) ", so the failed
// comparison prints the transcript.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    const size_t end = text.find(to, start);
    if (start == std::string::npos || end == std::string::npos) return "(missing) " + text;
    return text.substr(start + from.size(), end - start - from.size());
}

TEST(MendallIndexRebuild, RepeatedKeysGiveTheDecisionsOfKeyByKeyInsertion) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> copies;  // record i gets the key of record j
    };
    // The numbers count data records from 0. Batch 1 takes 0 to 1712, batch 2 takes 1713 to 3425,
    // and batch 3 starts at 3426.
    const Case cases[] = {
        {"no key repeated", {}},
        {"three copies in the first batch", {{40, 7}, {900, 7}, {1500, 7}}},
        {"a key of batch 1 again in batches 2 and 3", {{2000, 100}, {4000, 100}, {4001, 100}}},
        {"a key first in batch 2, twice more there and once in batch 3",
         {{2100, 1900}, {3000, 1900}, {3600, 1900}}},
        {"keys from every batch repeated everywhere",
         {{8, 3700}, {1800, 3700}, {3701, 3700}, {20, 9}, {2500, 9}, {2501, 2500}, {3999, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        test_support::ScopedCwd cwd(dir.path());
        test_support::write_text("CRV.P",
                                 "10 1 4 1 0\nKEYED.DAT 20 1\n0 KEYED.IDX 10 0 0 0 0 1\n1 10\n");
        build_keyed_file(4000, RECORD_LENGTH, KEY_LENGTH);
        // Copies are applied in list order, so {2501, 2500} after {2500, 9} also passes on the key
        // of 9.
        for (const auto& [to, from] : c.copies) {
            // Turns a data record's position into its record number: 40 becomes 47, whose key lies
            // at byte 47 * 20 + 1 = 941.
            const int r_to = HEADER_RECORDS + to, r_from = HEADER_RECORDS + from;
            std::vector<uint8_t> key(KEY_LENGTH);
            for (int b = 0; b < KEY_LENGTH; ++b)
                key[size_t(b)] = peek("KEYED.DAT", uint32_t(r_from * RECORD_LENGTH + KEY_AT + b));
            poke("KEYED.DAT", uint32_t(r_to * RECORD_LENGTH + KEY_AT), key);
        }
        // Taken before the run, so the expected result comes from the same bytes the program is
        // about to read.
        const Reference ref = reference(test_support::read_file("KEYED.DAT"));

        const auto result = test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:N"},
                                                      dir.path(), "");
        ASSERT_TRUE(result.out.ends_with("\nEnd Of Rebuild.\n")) << result.out;
        EXPECT_EQ(between(result.out, "with Batch Size = 1713.\n", "\nIndex file rebuild complete"),
                  ref.marks);

        // The same four numbers that begin the CRV.P header line above.
        ASSERT_EQ(rm_start(10, 1, 4, 1), 0);
        ASSERT_EQ(idx_open(0, "KEYED.IDX", 0), 0);
        const test_support::TreeScan scan = test_support::check_tree(0);
        EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
        // The loop below indexes both lists by i, so a difference in size has to end the test
        // here.
        ASSERT_EQ(scan.keys.size(), ref.index.size());
        for (size_t i = 0; i < scan.keys.size(); ++i) {
            ASSERT_EQ(scan.keys[i], ref.index[i].key) << i;
            // Equal keys alone would not show which of several copies was kept; the record number
            // does.
            ASSERT_EQ(scan.records[i], ref.index[i].record) << i;
        }
        EXPECT_EQ(idx_close(0, 0), 0);
        rm_stop();
    }
}

}  // namespace
