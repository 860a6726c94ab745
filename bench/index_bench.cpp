// Index benchmark: 65535 keys loaded in ascending order with split mode 1 and
// in random order with split mode 0, then a full idx_next walk and 65535
// idx_find_equal over the loaded index, with pools of 3 and 20 buffers.
// Reports time and block transfers per operation, last_node and leaf fill.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "record_manager/block_io_seam.h"
#include "engine.h"

namespace {

constexpr int KEY_COUNT = 65535;
constexpr int16_t KEY_LENGTH = 15;  // the width of the file-name key
constexpr int16_t NODE_UNITS = 4;   // 512-byte nodes, as the board's parameter file sets
enum Load { ASCENDING = 0, RANDOM = 1 };

using Key = std::vector<uint8_t>;

// "K" and eight digits, NUL-padded: the text order is the number order.
Key key_of(int i) {
    Key key(KEY_LENGTH, 0);
    std::snprintf(reinterpret_cast<char*>(key.data()), key.size(), "K%08d", i);
    return key;
}

const std::vector<int>& shuffled() {
    static const std::vector<int> order = [] {
        std::vector<int> v(KEY_COUNT);
        for (int i = 0; i < KEY_COUNT; ++i) v[size_t(i)] = i + 1;
        std::shuffle(v.begin(), v.end(), std::mt19937(20261224));
        return v;
    }();
    return order;
}

class Workspace {
   public:
    Workspace() {
        char pattern[] = "/tmp/crv_index_bench_XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
    }
    ~Workspace() {
        std::remove(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string path() const { return dir_ + "/INDEX.DAT"; }
    bool ok() const { return !dir_.empty(); }

   private:
    std::string dir_;
};

struct Shape {
    uint16_t last_node = 0;
    int leaves = 0;
    double fill = 0;  // keys in the leaves / (leaves * keys a leaf can hold)
};

// Walks the leaf level through the pool from the leftmost leaf.
Shape shape_of(IndexFileControl* control) {
    Shape shape;
    shape.last_node = control->last_node;
    uint16_t number = control->root_node;
    long keys = 0;
    while (number != 0) {
        NodeBuffer* node = idx_node_get(number, control);
        if (node == nullptr) return shape;
        if (node->leaf_flag == 0) {
            number = idx_slot_child(node, 1);
            continue;
        }
        ++shape.leaves;
        keys += node->entry_count;
        number = node->right_link;
    }
    if (shape.leaves > 0)
        shape.fill = double(keys) / (double(shape.leaves) * (control->leaf_capacity - 1));
    return shape;
}

// Creates the index and loads every key; 0 or the first failing status.
int16_t load(const std::string& path, Load order) {
    if (int16_t status = idx_create(0, path.c_str(), KEY_LENGTH, KEY_STRING, 0)) return status;
    int16_t split = order == ASCENDING ? SPLIT_ASCENDING : SPLIT_MIDDLE;
    for (int i = 0; i < KEY_COUNT; ++i) {
        int number = order == ASCENDING ? i + 1 : shuffled()[size_t(i)];
        Key key = key_of(number);
        if (int16_t status = idx_add_key(0, key.data(), uint16_t(number), split)) return status;
    }
    return 0;
}

void report(benchmark::State& state, double operations) {
    state.SetItemsProcessed(int64_t(operations));
    state.counters["time_per_op"] =
        benchmark::Counter(operations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["transfers_per_op"] = double(blk_seam::transfer_count()) / operations;
    state.counters["reads_per_op"] = double(blk_seam::read_count()) / operations;
    state.counters["writes_per_op"] = double(blk_seam::write_count()) / operations;
}

void add_shape(benchmark::State& state, IndexFileControl* control) {
    Shape shape = shape_of(control);
    state.counters["last_node"] = shape.last_node;
    state.counters["leaves"] = shape.leaves;
    state.counters["leaf_fill"] = shape.fill;
    state.counters["leaf_capacity"] = control->leaf_capacity - 1;
}

// One iteration: create, load 65535 keys, close (the close writes back what
// the pool still holds, so the transfers cover the whole load).
void BM_Load(benchmark::State& state) {
    Load order = Load(state.range(0));
    int16_t buffers = int16_t(state.range(1));
    Workspace work;
    if (!work.ok() || rm_start(buffers, 1, NODE_UNITS, 0) != 0) {
        state.SkipWithError("no engine or no temporary directory");
        return;
    }
    blk_seam::reset();
    for (auto _ : state) {
        std::remove(work.path().c_str());
        if (load(work.path(), order) != 0 || idx_close(0, 0) != 0) {
            state.SkipWithError("load failed");
            break;
        }
    }
    report(state, double(state.iterations()) * KEY_COUNT);
    if (idx_open(0, work.path().c_str(), 0) == 0) {
        add_shape(state, idx_control(0));
        idx_close(0, 0);
    }
    rm_stop();
}

// Loads once, reopens with a cold pool, then times one kind of retrieval.
template <bool walk>
void BM_Retrieve(benchmark::State& state) {
    Load order = Load(state.range(0));
    int16_t buffers = int16_t(state.range(1));
    Workspace work;
    if (!work.ok() || rm_start(buffers, 1, NODE_UNITS, 0) != 0 || load(work.path(), order) != 0 ||
        idx_close(0, 0) != 0 || idx_open(0, work.path().c_str(), 0) != 0) {
        state.SkipWithError("setup failed");
        rm_stop();
        return;
    }
    std::vector<Key> probes;
    for (int number : shuffled()) probes.push_back(key_of(number));
    uint8_t out[KEY_BUFFER_SIZE];
    blk_seam::reset();
    for (auto _ : state) {
        long found = 0;
        if (walk) {
            for (uint16_t r = idx_first(0, out); r != 0; r = idx_next(0, out)) ++found;
        } else {
            for (const Key& key : probes) found += idx_find_equal(0, key.data()) != 0;
        }
        benchmark::DoNotOptimize(found);
        if (found != KEY_COUNT) {
            state.SkipWithError("retrieval missed keys");
            break;
        }
    }
    report(state, double(state.iterations()) * KEY_COUNT);
    add_shape(state, idx_control(0));
    idx_close(0, 0);
    rm_stop();
}

void Configurations(benchmark::internal::Benchmark* b) {
    b->ArgNames({"random", "pool"});
    for (int order : {ASCENDING, RANDOM})
        for (int pool : {3, 20}) b->Args({order, pool});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Load)->Apply(Configurations);
BENCHMARK(BM_Retrieve<true>)->Name("BM_NextWalk")->Apply(Configurations);
BENCHMARK(BM_Retrieve<false>)->Name("BM_FindEqual")->Apply(Configurations);

}  // namespace

BENCHMARK_MAIN();
