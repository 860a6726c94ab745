// Index bulk build: trees made at once from sorted keys, for every key type, with
// and without duplicates, from empty to several levels; their fill level by level,
// one write per run of nodes and none where the file holds the run already,
// refusals that leave the index as it was, a failed write that leaves it flagged,
// and ordinary insertion and deletion afterwards.
#include <algorithm>
#include <random>
#include <set>

#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

struct Entries {
    std::vector<uint8_t> keys;  // one after another, as the index stores them
    std::vector<uint16_t> records;
};

// count distinct keys in the order of the key type, from a fixed seed. With
// duplicates the values repeat (a small alphabet) and each key ends in its record
// number, high byte first; without, every key has a record number of its own.
Entries sorted_entries(int count, int16_t key_length, int16_t key_type, bool duplicates,
                       uint32_t seed) {
    std::mt19937 random(seed);
    const int value_bytes = duplicates ? key_length - 2 : key_length;
    const auto less = [&](const Key& a, const Key& b) {
        return test_support::compare_keys(a.data(), b.data(), key_length, key_type) < 0;
    };
    std::set<Key, decltype(less)> keys(less);
    std::vector<uint16_t> numbers(65535);
    for (int i = 0; i < 65535; ++i) numbers[size_t(i)] = uint16_t(i + 1);
    std::shuffle(numbers.begin(), numbers.end(), random);
    std::map<Key, uint16_t> record_of;
    for (int i = 0; int(keys.size()) < count; ++i) {
        Key key(size_t(key_length), 0);
        for (int b = 0; b < value_bytes; ++b)
            key[size_t(b)] = uint8_t(duplicates ? 'A' + random() % 3 : random() % 256);
        const uint16_t record = numbers[size_t(i) % numbers.size()];
        if (duplicates) {
            key[size_t(key_length - 2)] = uint8_t(record >> 8);
            key[size_t(key_length - 1)] = uint8_t(record & 0xFF);
        }
        if (keys.insert(key).second) record_of[key] = record;
    }
    Entries entries;
    for (const Key& key : keys) {
        entries.keys.insert(entries.keys.end(), key.begin(), key.end());
        entries.records.push_back(record_of[key]);
    }
    return entries;
}

class IndexBulkTest : public IndexTest {
   protected:
    int16_t build(const Entries& e, int16_t file = 0) {
        return idx_bulk_build(file, e.keys.data(), e.records.data(), uint32_t(e.records.size()));
    }
    Key key_at(const Entries& e, size_t i) const {
        const size_t length = size_t(control()->key_length);
        return Key(e.keys.begin() + long(i * length), e.keys.begin() + long((i + 1) * length));
    }
    IndexFileControl* control() const { return &rm.index_files[0]; }

    // Every node but the rightmost of its level holds what a split in mode 1 leaves
    // in the left node; the rightmost holds at least one entry and no more.
    void expect_levels_filled() {
        const int16_t leaf_full = int16_t(control()->leaf_capacity * 6 / 7);
        const int16_t branch_full = int16_t((control()->branch_capacity + 1) * 6 / 7);
        for (uint16_t first = control()->root_node; first != 0;) {
            const bool leaf = node(first)->leaf_flag == 1;
            const int16_t full = leaf ? leaf_full : branch_full;
            const uint16_t below = leaf ? 0 : idx_slot_child(node(first), 1);
            for (uint16_t n = first; n != 0; n = node(n)->right_link) {
                if (node(n)->right_link != 0) {
                    EXPECT_EQ(node(n)->entry_count, full) << "node " << n;
                } else {
                    EXPECT_GE(node(n)->entry_count, 1) << "node " << n;
                    EXPECT_LE(node(n)->entry_count, full) << "node " << n;
                }
            }
            first = below;
        }
    }
};

struct ShapeCase {
    int16_t node_units;
    int16_t key_length;
    int16_t key_type;
    bool duplicates;
    int count;
};

TEST_F(IndexBulkTest, TreeHoldsTheKeysInOrderAndIsSoundAtEverySize) {
    std::vector<ShapeCase> cases;
    for (int16_t type : {KEY_STRING, KEY_BINARY, KEY_BINARY_RECNO}) {
        for (bool duplicates : {false, true}) {
            // 128-byte nodes with 6-byte keys: leaves of 15 or 20 slots, branch
            // nodes of 15: 0, one leaf, a full leaf and one key more, and four levels.
            for (int count : {0, 1, 12, 13, 17, 18, 9000}) cases.push_back({1, 6, type, duplicates, count});
            cases.push_back({4, 26, type, duplicates, 3000});
        }
    }
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "units " << c.node_units << " key length "
                                          << c.key_length << " type " << c.key_type
                                          << " duplicates " << c.duplicates << " count "
                                          << c.count);
        start(3, c.node_units);
        create(c.key_length, c.key_type, c.duplicates ? 1 : 0);
        const Entries e = sorted_entries(c.count, c.key_length, c.key_type, c.duplicates,
                                         uint32_t(c.count + c.key_type));
        ASSERT_EQ(build(e), 0);
        EXPECT_EQ(control()->key_count, c.count);
        EXPECT_EQ(control()->root_node, control()->last_node);
        reopen();  // what the file holds, not what the pool kept
        test_support::TreeScan scan = test_support::check_tree(0);
        EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
        ASSERT_EQ(scan.keys.size(), size_t(c.count));
        for (size_t i = 0; i < scan.keys.size(); ++i) {
            ASSERT_EQ(scan.keys[i], key_at(e, i)) << "key " << i;
            ASSERT_EQ(scan.records[i], e.records[i]) << "key " << i;
        }
        EXPECT_EQ(scan.nodes, control()->last_node);
        expect_levels_filled();
        for (size_t i = 0; i < e.records.size(); i += 97)
            EXPECT_EQ(idx_find_equal(0, key_at(e, i).data()), e.records[i]) << "key " << i;
        stop();
    }
}

// The flagged header and its sync first, then every node once in ascending runs
// of as many nodes as one write moves, nothing read; the close syncs the nodes
// before the clean header.
TEST_F(IndexBulkTest, EachNodeIsWrittenOnceInRunsAfterTheFlaggedHeader) {
    start(3, 4);
    create(15, KEY_STRING, 0);
    const Entries e = sorted_entries(20000, 15, KEY_STRING, false, 7);
    blk_seam::reset();
    blk_seam::start_log();
    ASSERT_EQ(build(e), 0);
    const uint32_t nodes = control()->last_node;
    const uint32_t per_run = BLK_RUN_WRITE_MAX / 512;
    ASSERT_GT(nodes, 2 * per_run);
    EXPECT_EQ(blk_seam::read_count(), 0u);
    const std::vector<blk_seam::Event> log = blk_seam::log();
    ASSERT_EQ(log.size(), 2 + (nodes + per_run - 1) / per_run);
    EXPECT_EQ(log[0].kind, blk_seam::Event::write);
    EXPECT_EQ(log[0].block_no, 0u);
    EXPECT_EQ(log[1].kind, blk_seam::Event::sync);
    for (size_t i = 2; i < log.size(); ++i) {
        EXPECT_EQ(log[i].kind, blk_seam::Event::write);
        EXPECT_EQ(log[i].block_no, 1 + (i - 2) * per_run);
    }
    ASSERT_EQ(idx_close(0, 0), 0);
    ASSERT_EQ(blk_seam::log().size(), log.size() + 3);
    EXPECT_EQ(blk_seam::log()[log.size()].kind, blk_seam::Event::sync);
    EXPECT_EQ(blk_seam::log()[log.size() + 1].block_no, 0u);
}

// Keys picked from the caller's arrays through a list of entries make the tree
// the same keys make when they lie in order: built over it, nothing differs and
// nothing is written. The record checks go through the list too.
TEST_F(IndexBulkTest, KeysPickedThroughEntriesMakeTheSameTree) {
    start(3, 4);
    create(18, KEY_STRING, 1);
    const Entries e = sorted_entries(5000, 18, KEY_STRING, true, 31);
    ASSERT_EQ(build(e), 0);
    reopen();

    // The same keys scattered among others that are left out.
    const std::size_t length = 18, count = e.records.size();
    std::vector<uint32_t> place(count);
    for (std::size_t i = 0; i < count; ++i) place[i] = uint32_t(2 * (count - 1 - i) + 1);
    std::vector<uint8_t> keys(2 * count * length, 0x7A);
    std::vector<uint16_t> records(2 * count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(e.keys.begin() + long(i * length), length, keys.begin() + long(place[i] * length));
        records[place[i]] = e.records[i];
    }
    uint32_t written = 1;
    ASSERT_EQ(idx_bulk_build_of_entries(0, keys.data(), records.data(), place.data(),
                                        uint32_t(count), &written),
              0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(uint32_t(uint16_t(control()->key_count)), count);
    reopen();
    expect_sound();

    records[place[7]] = uint16_t(records[place[7]] ^ 1);  // no longer the key's tail
    EXPECT_EQ(idx_bulk_build_of_entries(0, keys.data(), records.data(), place.data(),
                                        uint32_t(count)),
              KEYREC_ERR);
}

// Built again from the same keys, the tree is already in the file: its runs are
// read and compared, none written. Built from keys that differ only at the end,
// the runs before the first difference are kept and the rest written, after a
// sync of the flag its caller set.
TEST_F(IndexBulkTest, RunsTheFileHoldsAlreadyAreComparedNotWritten) {
    start(3, 4);
    create(15, KEY_STRING, 0);
    Entries e = sorted_entries(20000, 15, KEY_STRING, false, 23);
    uint32_t written = 0;
    ASSERT_EQ(idx_bulk_build(0, e.keys.data(), e.records.data(), 20000, &written), 0);
    const uint32_t nodes = control()->last_node;
    EXPECT_EQ(written, nodes);
    reopen();

    const uint32_t per_run = BLK_RUN_WRITE_MAX / 512;
    const uint32_t runs = (nodes + per_run - 1) / per_run;
    blk_seam::reset();
    blk_seam::start_log();
    ASSERT_EQ(idx_bulk_build(0, e.keys.data(), e.records.data(), 20000, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(blk_seam::read_count(), runs);
    ASSERT_EQ(blk_seam::log().size(), 2u);  // the flagged header and its sync
    EXPECT_EQ(control()->last_node, nodes);
    reopen();
    expect_sound();

    e.records.back() = uint16_t(e.records.back() ^ 0x4000);  // the last leaf differs
    control()->update_flag = UPDATE_FLAG_SET;                // flagged by the caller, unsynced
    ASSERT_EQ(idx_write_header(control()), 0);
    blk_seam::reset();
    blk_seam::start_log();
    ASSERT_EQ(idx_bulk_build(0, e.keys.data(), e.records.data(), 20000, &written), 0);
    const auto& log = blk_seam::log();
    const uint32_t leaves = (20000 + 23) / 24;  // the last leaf lies in the run of node `leaves`
    const uint32_t kept_runs = (leaves - 1) / per_run;
    EXPECT_EQ(written, nodes - kept_runs * per_run);
    ASSERT_EQ(log.size(), 1 + (runs - kept_runs));
    EXPECT_EQ(log[0].kind, blk_seam::Event::sync);
    EXPECT_EQ(log[1].block_no, 1 + kept_runs * per_run);
    reopen();
    test_support::TreeScan scan = test_support::check_tree(0);
    EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
    EXPECT_EQ(scan.records, e.records);
}

TEST_F(IndexBulkTest, KeysThatCannotMakeATreeAreRefusedAndNothingChanges) {
    struct Refusal {
        const char* what;
        bool duplicates;
        void (*spoil)(Entries&, int16_t key_length);
        int16_t status;
    };
    const Refusal refusals[] = {
        {"two keys swapped", false,
         [](Entries& e, int16_t length) {
             std::swap_ranges(e.keys.begin() + 5 * length, e.keys.begin() + 6 * length,
                              e.keys.begin() + 6 * length);
         },
         DUPKEY_ERR},
        {"a key repeated", false,
         [](Entries& e, int16_t length) {
             std::copy(e.keys.begin() + 5 * length, e.keys.begin() + 6 * length,
                       e.keys.begin() + 6 * length);
         },
         DUPKEY_ERR},
        {"record number 0", false, [](Entries& e, int16_t) { e.records[9] = 0; }, KRECZ_ERR},
        {"a key's tail not its record number", true,
         [](Entries& e, int16_t) { ++e.records[9]; }, KEYREC_ERR},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        start(3, 4);
        create(10, KEY_STRING, r.duplicates ? 1 : 0);
        add_numbers(40, 10);  // a tree that must stay as it is
        const IndexFileControl before = *control();
        Entries e = sorted_entries(50, 10, KEY_STRING, r.duplicates, 3);
        r.spoil(e, 10);
        blk_seam::reset();
        EXPECT_EQ(build(e), r.status);
        EXPECT_EQ(io_status(), r.status);
        EXPECT_EQ(blk_seam::transfer_count(), 0u);
        EXPECT_EQ(control()->root_node, before.root_node);
        EXPECT_EQ(control()->last_node, before.last_node);
        EXPECT_EQ(control()->key_count, 40);
        expect_sound();
        stop();
    }
    start(3, 4);
    create(10, KEY_STRING, 0);
    uint8_t none = 0;
    uint16_t no_record = 0;
    EXPECT_EQ(idx_bulk_build(0, &none, &no_record, 65536), IFULL_ERR);  // more than records
    EXPECT_EQ(idx_bulk_build(1, &none, &no_record, 0), INOPEN_ERR);
    // A leaf of one key a node would need a node number per key, and more for the
    // levels above: more than there are.
    control()->leaf_capacity = 2;
    const Entries many = sorted_entries(65535, 10, KEY_STRING, false, 5);
    EXPECT_EQ(build(many), IFULL_ERR);
    EXPECT_EQ(control()->last_node, 0);
}

TEST_F(IndexBulkTest, FailedNodeWriteLeavesTheIndexFlagged) {
    start(3, 4);
    create(15, KEY_STRING, 0);
    const Entries e = sorted_entries(20000, 15, KEY_STRING, false, 11);
    blk_seam::reset();
    // Transfer 1 writes the flagged header, 2 the first run of nodes, 3 the second.
    blk_seam::fail_transfer(3, blk_seam::Fault::short_write);
    EXPECT_EQ(build(e), WRITE_ERR);
    const std::vector<uint8_t> file = test_support::read_file(path());
    ASSERT_GT(file.size(), size_t(index_header::update_flag));
    EXPECT_EQ(file[index_header::update_flag], UPDATE_FLAG_SET);
}

// A bulk-built tree is an ordinary tree: insertion splits its full nodes and
// deletion empties its leaves, and it keeps matching a model.
TEST_F(IndexBulkTest, InsertionAndDeletionWorkOnTheBuiltTree) {
    for (bool duplicates : {false, true}) {
        SCOPED_TRACE(duplicates ? "duplicates" : "unique");
        start(4, 1);
        create(6, KEY_STRING, duplicates ? 1 : 0);
        const Entries e = sorted_entries(3000, 6, KEY_STRING, duplicates, 13);
        ASSERT_EQ(build(e), 0);
        std::map<Key, uint16_t> model;
        for (size_t i = 0; i < e.records.size(); ++i) model[key_at(e, i)] = e.records[i];
        const Entries more = sorted_entries(2000, 6, KEY_STRING, duplicates, 17);
        std::mt19937 random(19);
        for (size_t i = 0; i < more.records.size(); ++i) {
            Key key = key_at(more, i);
            const uint16_t record = more.records[i];
            if (model.count(key) != 0) continue;
            ASSERT_EQ(add(key, record), 0) << i;
            model[key] = record;
        }
        for (int i = 0; i < 1500; ++i) {
            auto victim = model.begin();
            std::advance(victim, long(random() % model.size()));
            ASSERT_EQ(idx_delete_key(0, victim->first.data(), victim->second), 0) << i;
            model.erase(victim);
        }
        reopen();
        test_support::TreeScan scan = test_support::check_tree(0);
        EXPECT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
        ASSERT_EQ(scan.keys.size(), model.size());
        size_t i = 0;
        for (const auto& [key, record] : model) {
            EXPECT_EQ(scan.keys[i], key);
            EXPECT_EQ(scan.records[i], record);
            ++i;
        }
        stop();
    }
}

}  // namespace
}  // namespace index_test
