// Random sequences of index operations checked against an ordered in-memory
// model: adds (single and ascending runs), deletions (by key and record, by key
// alone, refused ones, failing ones), every search, walks with next and
// previous, and close and reopen (also in a new engine), over every key type,
// with and without duplicates, two node sizes, two pool sizes and the three
// split modes. The tree checker runs as it goes. INDEX_MODEL_SEED and
// INDEX_MODEL_STEPS override the seed and the length for longer runs
// (tests/record_manager/index_model_sweep.sh).
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "tests/record_manager/index_fixture.h"

namespace index_test {
namespace {

struct Config {
    uint8_t key_type;
    int16_t duplicates;
    int16_t units;
    int16_t buffers;
    int16_t split_mode;
};

// Key lengths that keep nodes small, so that trees grow three or more levels
// deep: 128-byte nodes hold 10 to 24 entries, 512-byte nodes 10 to 25.
int16_t key_length_of(const Config& c) {
    static const int16_t lengths[2][3] = {{10, 3, 6}, {40, 20, 48}};
    int16_t length = lengths[c.units == 4][c.key_type];
    return c.duplicates == 1 && length < 4 ? int16_t(length + 2) : length;
}

// Every key type with and without duplicates, each in four runs that between
// them use both node sizes with both pools and all three split modes; over
// the table every (node size, pool, split mode) triple occurs twice.
std::vector<Config> all_configs() {
    const int16_t units[4] = {1, 4, 1, 4};
    const int16_t buffers[4] = {3, 16, 16, 3};
    std::vector<Config> out;
    int row = 0;
    for (uint8_t type : {KEY_STRING, KEY_BINARY, KEY_BINARY_RECNO}) {
        for (int16_t dup : {0, 1}) {
            for (int j = 0; j < 4; ++j)
                out.push_back({type, dup, units[j], buffers[j], int16_t((j + row) % 3)});
            ++row;
        }
    }
    return out;
}

std::string config_name(const ::testing::TestParamInfo<int>& info) {
    const Config c = all_configs()[size_t(info.param)];
    return "type" + std::to_string(c.key_type) + (c.duplicates ? "_dup" : "_unique") + "_units" +
           std::to_string(c.units) + "_pool" + std::to_string(c.buffers) + "_split" +
           std::to_string(c.split_mode);
}

uint32_t env_number(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

class IndexModelTest : public IndexTest, public ::testing::WithParamInterface<int> {
   protected:
    struct KeyLess {
        const IndexModelTest* t;
        bool operator()(const Key& a, const Key& b) const {
            return test_support::compare_keys(a.data(), b.data(), t->length_, t->config_.key_type) <
                   0;
        }
    };
    using Model = std::map<Key, uint16_t, KeyLess>;

    void SetUp() override {
        config_ = all_configs()[size_t(GetParam())];
        length_ = key_length_of(config_);
        value_length_ = config_.duplicates == 1 ? length_ - 2 : length_;
        significance_ = significance_order();
        start(config_.buffers, config_.units);
        create(length_, config_.key_type, config_.duplicates);
    }

    // Byte positions of the key's value part, most significant first.
    std::vector<int> significance_order() const {
        std::vector<int> order;
        if (config_.key_type == KEY_STRING) {
            for (int i = 0; i < value_length_; ++i) order.push_back(i);
        } else if (config_.key_type == KEY_BINARY) {
            for (int i = value_length_ - 1; i >= 0; --i) order.push_back(i);
        } else {
            int number_bytes = length_ - 2;
            for (int i = number_bytes - 1; i >= 0; --i) order.push_back(i);
            for (int i = number_bytes; i < value_length_; ++i) order.push_back(i);
        }
        return order;
    }

    // The key of value v: v / 256 in the most significant position, the two
    // low nibbles in the two least significant ones, fixed filler (0x00, 0xFF,
    // 0x80 ...) between, so that keys follow v in the index order and
    // comparisons run through the filler. A duplicates key's record-number
    // bytes are left 0.
    Key value_key(uint32_t v) const {
        static const uint8_t filler[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE, 0x41};
        Key key(size_t(length_), 0);
        const auto& s = significance_;
        for (size_t i = 1; i + 2 < s.size(); ++i) key[size_t(s[i])] = filler[i % sizeof filler];
        key[size_t(s.front())] = uint8_t(v >> 8);
        key[size_t(s[s.size() - 2])] = uint8_t((v >> 4) & 0x0F);
        key[size_t(s.back())] = uint8_t(v & 0x0F);
        return key;
    }
    // The key as the index stores it.
    Key stored_key(Key key, uint16_t record) const {
        if (config_.duplicates == 1)
            idx_append_record_number(key.data(), &rm.index_files[0], record);
        return key;
    }
    Key random_key() {
        Key key = Key(size_t(length_), 0);
        for (uint8_t& b : key) b = uint8_t(rng_());
        return key;
    }
    uint32_t value_space() const { return config_.duplicates == 1 ? 400 : 6000; }
    // With duplicates, 40 record numbers whose two bytes both vary, so that
    // equal values are ordered by both.
    uint16_t random_record() {
        return config_.duplicates == 1 ? uint16_t(1 + (rng_() % 40) * 1637)
                                       : uint16_t(1 + rng_() % 65535);
    }
    // A stored key, or a key that is not stored but near one.
    Key probe() {
        switch (rng_() % 4) {
            case 0:
                return random_key();
            case 1:
                if (!model_.empty()) return pick()->first;
                [[fallthrough]];
            default:
                return stored_key(value_key(rng_() % value_space()),
                                  rng_() % 2 ? random_record() : uint16_t(rng_()));
        }
    }
    Model::iterator pick() {
        auto it = model_.lower_bound(stored_key(value_key(rng_() % value_space()), 0));
        return it == model_.end() ? model_.begin() : it;
    }

    // ---- operations, each checked against the model ----

    void add_one(const Key& value, uint16_t record) {
        Key key = stored_key(value, record);
        int16_t expected = model_.count(key) != 0 ? DUPKEY_ERR : 0;
        ASSERT_EQ(add(value, record, config_.split_mode), expected) << describe(key);
        if (expected == 0) model_.emplace(key, record);
        position_.reset();
    }
    void add_run() {
        uint32_t v = rng_() % value_space();
        uint16_t record = random_record();
        int length = 10 + int(rng_() % 50);
        bool descending = config_.split_mode == SPLIT_DESCENDING;
        for (int i = 0; i < length; ++i) {
            uint32_t value = descending ? v - uint32_t(i) : v + uint32_t(i);
            if (value >= value_space()) break;
            ASSERT_NO_FATAL_FAILURE(add_one(value_key(value), record));
        }
    }
    void delete_one() {
        if (model_.empty()) {
            EXPECT_EQ(idx_delete_key(0, value_key(1).data(), 1), NOKEY_ERR);
            return;
        }
        auto it = pick();
        Key key = it->first;
        uint16_t record = it->second;
        unsigned how = rng_() % 8;
        if (config_.duplicates == 0 && how == 0) {
            uint16_t wrong = uint16_t(record == 1 ? 2 : record - 1);
            ASSERT_EQ(idx_delete_key(0, key.data(), wrong), KEYREC_ERR) << describe(key);
            return;
        }
        if (config_.duplicates == 0 && how == 1) {
            ASSERT_EQ(idx_delete_unique_key(0, key.data()), record) << describe(key);
        } else {
            ASSERT_EQ(idx_delete_key(0, key.data(), record), 0) << describe(key);
        }
        model_.erase(it);
        position_.reset();
    }
    void delete_missing() {
        Key key = probe();
        uint16_t record = config_.duplicates == 1
                              ? uint16_t(key[size_t(length_) - 2] << 8 | key[size_t(length_) - 1])
                              : 1;
        if (model_.count(key) != 0) return;
        EXPECT_EQ(idx_delete_key(0, key.data(), record), NOKEY_ERR) << describe(key);
        if (config_.duplicates == 1) {
            EXPECT_EQ(idx_delete_unique_key(0, key.data()), 0);
            EXPECT_EQ(io_status(), DUPDEL_ERR);
        }
    }

    // Compares one retrieval result with the model's entry (end = nothing).
    void expect_result(const char* what, uint16_t record, const uint8_t* out,
                       Model::iterator expected, bool copies_key = true) {
        ASSERT_EQ(io_status(), 0) << what;
        if (expected == model_.end()) {
            ASSERT_EQ(record, 0) << what;
            if (copies_key) {
                ASSERT_EQ(out[0], 0) << what;
            }
            position_.reset();
            return;
        }
        ASSERT_EQ(record, expected->second) << what << " " << describe(expected->first);
        if (copies_key) {
            ASSERT_EQ(Key(out, out + length_), expected->first) << what;
        }
        position_ = expected;
    }
    Model::iterator before(Model::iterator it) {
        return it == model_.begin() ? model_.end() : std::prev(it);
    }

    void search() {
        Key key = probe();
        uint8_t out[KEY_BUFFER_SIZE];
        switch (rng_() % 6) {
            case 0:
                expect_result("find_equal", idx_find_equal(0, key.data()), out, model_.find(key),
                              false);
                break;
            case 1:
                expect_result("find_ge", idx_find_ge(0, key.data(), out), out,
                              model_.lower_bound(key));
                break;
            case 2:
                expect_result("find_gt", idx_find_gt(0, key.data(), out), out,
                              model_.upper_bound(key));
                break;
            case 3:
                expect_result("find_lt", idx_find_lt(0, key.data(), out), out,
                              before(model_.lower_bound(key)));
                break;
            case 4:
                expect_result("first", idx_first(0, out), out, model_.begin());
                break;
            default:
                expect_result("last", idx_last(0, out), out,
                              model_.empty() ? model_.end() : std::prev(model_.end()));
                break;
        }
    }
    // From the position the last search left, steps in both directions.
    void walk() {
        ASSERT_NO_FATAL_FAILURE(search());
        uint8_t out[KEY_BUFFER_SIZE];
        int steps = 1 + int(rng_() % 40);
        bool forward = rng_() % 2 == 0;
        for (int i = 0; i < steps; ++i) {
            if (rng_() % 8 == 0) forward = !forward;
            if (!position_) {
                ASSERT_EQ(forward ? idx_next(0, out) : idx_prev(0, out), 0);
                continue;
            }
            Model::iterator at = *position_;
            if (forward) {
                expect_result("next", idx_next(0, out), out, std::next(at));
            } else {
                expect_result("prev", idx_prev(0, out), out, before(at));
            }
        }
    }
    // A deletion or a search with one of the next transfers failing (a read,
    // or the write-back of a victim or of the flagged header): either it ends
    // before that transfer and behaves as usual, or it fails with the block
    // code and leaves the index as it was.
    void failing_step() {
        static const blk_seam::Fault faults[] = {blk_seam::Fault::seek, blk_seam::Fault::short_read,
                                                 blk_seam::Fault::short_write};
        blk_seam::fail_transfer(1 + rng_() % 3, faults[rng_() % 3]);
        auto is_block_code = [](int16_t s) {
            return s == SEEK_ERR || s == READ_ERR || s == WRITE_ERR;
        };
        if (!model_.empty() && rng_() % 2 == 0) {
            auto it = pick();
            int16_t status = idx_delete_key(0, it->first.data(), it->second);
            if (status == 0) {
                model_.erase(it);
            } else {
                ASSERT_TRUE(is_block_code(status)) << status << " " << describe(it->first);
                ++failures_;
            }
            position_.reset();
        } else {
            Key key = probe();
            uint8_t out[KEY_BUFFER_SIZE];
            uint16_t record = idx_find_ge(0, key.data(), out);
            if (io_status() != 0) {
                ASSERT_TRUE(is_block_code(io_status())) << io_status();
                ASSERT_EQ(record, 0);
                position_.reset();
                ++failures_;
            } else {
                ASSERT_NO_FATAL_FAILURE(
                    expect_result("find_ge", record, out, model_.lower_bound(key)));
            }
        }
        blk_seam::reset();
    }

    // Closes and opens the index again; one time in three in a new engine
    // with another pool size and perhaps larger node units (the nodes keep
    // the size the file was created with).
    void reopen_and_compare() {
        IndexFileControl saved = *control();
        if (rng_() % 3 != 0) {
            ASSERT_NO_FATAL_FAILURE(reopen());
        } else {
            ASSERT_EQ(idx_close(0, 0), 0);
            stop();
            int16_t buffers = int16_t(3 + rng_() % 20);
            int16_t units = int16_t(config_.units * (1 + rng_() % 2));
            ASSERT_NO_FATAL_FAILURE(start(buffers, units));
            ASSERT_EQ(idx_open(0, path().c_str(), 0), 0);
            EXPECT_EQ(control()->node_size, config_.units * 128);
        }
        EXPECT_EQ(control()->root_node, saved.root_node);
        EXPECT_EQ(control()->last_node, saved.last_node);
        EXPECT_EQ(control()->key_count, saved.key_count);
        EXPECT_EQ(control()->current_node, 0);
        position_.reset();
    }

    // The whole tree against the model: structure, keys and record numbers.
    void check_all() {
        test_support::TreeScan scan = test_support::check_tree(0);
        ASSERT_TRUE(scan.findings.empty()) << ::testing::PrintToString(scan.findings);
        ASSERT_EQ(scan.keys.size(), model_.size());
        size_t i = 0;
        for (const auto& [key, record] : model_) {
            ASSERT_EQ(scan.keys[i], key) << "entry " << i;
            ASSERT_EQ(scan.records[i], record) << "entry " << i;
            ++i;
        }
        levels_ = std::max(levels_, scan.levels);
        most_keys_ = std::max(most_keys_, model_.size());
        ++checks_;
    }

    void step(int kind) {
        switch (kind) {
            case 0:
                return add_one(value_key(rng_() % value_space()), random_record());
            case 1:
                return add_run();
            case 2:
                return delete_one();
            case 3:
                return delete_missing();
            case 4:
                return search();
            case 5:
                return walk();
            case 6:
                return reopen_and_compare();
            default:
                return failing_step();
        }
    }
    // Operation weights: add, run, delete, missing delete, search, walk,
    // reopen, failing step.
    int choose(const std::vector<int>& weights) {
        int total = 0;
        for (int w : weights) total += w;
        int r = int(rng_() % uint32_t(total));
        for (size_t k = 0; k < weights.size(); ++k) {
            if (r < weights[k]) return int(k);
            r -= weights[k];
        }
        return 0;
    }

    std::string describe(const Key& key) const {
        std::string out = "key";
        char hex[4];
        for (uint8_t b : key) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            out += hex;
        }
        return out;
    }

    Config config_{};
    int16_t length_ = 0;
    int value_length_ = 0;
    std::vector<int> significance_;
    Model model_{KeyLess{this}};
    std::optional<Model::iterator> position_;
    std::mt19937 rng_;
    int levels_ = 0;
    size_t most_keys_ = 0;
    int checks_ = 0;
    int failures_ = 0;
};

TEST_P(IndexModelTest, RandomOperationsMatchTheModel) {
    const uint32_t seed = env_number("INDEX_MODEL_SEED", 0x1D5EED00u + uint32_t(GetParam()));
    const int steps = int(env_number("INDEX_MODEL_STEPS", 2300));
    rng_.seed(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (INDEX_MODEL_SEED=" << seed << ")");

    // Grow, then shrink until most leaves are empty, then delete the rest.
    const std::vector<int> grow = {40, 4, 12, 3, 20, 10, 1, 3};
    const std::vector<int> shrink = {3, 0, 70, 3, 12, 10, 1, 3};
    int since_check = 0;
    for (int i = 0; i < steps; ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i);
        int kind = choose(i < steps * 2 / 3 ? grow : shrink);
        ASSERT_NO_FATAL_FAILURE(step(kind));
        ASSERT_EQ(control()->key_count, int16_t(model_.size()));
        // After every change while the tree is small, later after every
        // reopen and every twelfth change (a damaged tree stays damaged, and
        // every retrieval is compared with the model at once).
        bool changes = kind <= 2 || kind >= 6;
        if (changes && (model_.size() < 120 || kind == 6 || ++since_check >= 12)) {
            ASSERT_NO_FATAL_FAILURE(check_all());
            since_check = 0;
        }
    }
    EXPECT_GE(levels_, 3) << "the sequence never grew a tree of three levels";
    // Delete everything, walking over the leaves as they empty.
    const uint16_t root = control()->root_node, nodes = control()->last_node;
    while (!model_.empty()) {
        ASSERT_NO_FATAL_FAILURE(delete_one());
        if (model_.size() % 16 == 0) {
            ASSERT_NO_FATAL_FAILURE(walk());
        }
        if (model_.size() % 64 == 0) {
            ASSERT_NO_FATAL_FAILURE(check_all());
        }
    }
    ASSERT_NO_FATAL_FAILURE(reopen_and_compare());
    ASSERT_NO_FATAL_FAILURE(check_all());
    EXPECT_EQ(control()->root_node, root);
    EXPECT_EQ(control()->last_node, nodes);
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(walk());
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(step(0));
    ASSERT_NO_FATAL_FAILURE(check_all());
    std::printf("seed %#x: up to %zu keys, %d levels, %u nodes, %d tree checks, %d failed steps\n",
                seed, most_keys_, levels_, unsigned(nodes), checks_, failures_);
}

INSTANTIATE_TEST_SUITE_P(Configs, IndexModelTest, ::testing::Range(0, int(all_configs().size())),
                         config_name);

}  // namespace
}  // namespace index_test
