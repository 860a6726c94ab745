// Fuzz target: a damaged index file. The input is the engine's capacities, the
// bytes of one index file and a list of operations: exact and range searches,
// walks forward and backward, insertions and deletions. The file is opened like
// any index, the operations run against it, and it is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/index_ops.h"
#include "engine.h"

namespace {

// Bounds the calls of one walk; a loop inside one call is the engine's to stop.
constexpr int WALK_STEPS = 300;

class Reader {
   public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() {
        const uint16_t low = byte();
        return uint16_t(low | (byte() << 8));
    }
    void bytes(uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = byte();
    }

   private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void walk(int16_t file, bool forward) {
    uint8_t key[KEY_BUFFER_SIZE];
    uint16_t r = forward ? idx_first(file, key) : idx_last(file, key);
    for (int steps = 0; r != 0 && steps < WALK_STEPS; ++steps)
        r = forward ? idx_next(file, key) : idx_prev(file, key);
}

void run_operations(Reader& in, int16_t key_length) {
    uint8_t key[KEY_BUFFER_SIZE];
    uint8_t found[KEY_BUFFER_SIZE];
    while (!in.done()) {
        const auto op = index_ops::Op(in.byte() % index_ops::OP_COUNT);
        std::memset(key, 0, sizeof key);
        in.bytes(key, std::size_t(key_length));
        const uint16_t record_no = in.word();
        switch (op) {
            case index_ops::Op::find_equal:
                idx_find_equal(0, key);
                break;
            case index_ops::Op::find_ge:
                idx_find_ge(0, key, found);
                break;
            case index_ops::Op::find_gt:
                idx_find_gt(0, key, found);
                break;
            case index_ops::Op::find_lt:
                idx_find_lt(0, key, found);
                break;
            case index_ops::Op::walk_forward:
                walk(0, true);
                break;
            case index_ops::Op::walk_backward:
                walk(0, false);
                break;
            case index_ops::Op::add:
                idx_add_key(0, key, record_no, int16_t(record_no % 3));
                break;
            case index_ops::Op::remove:
                idx_delete_key(0, key, record_no);
                break;
            case index_ops::Op::remove_unique:
                idx_delete_unique_key(0, key);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < index_ops::HEAD_SIZE) return -1;
    const index_ops::Head head = index_ops::read_head(data);
    std::size_t consumed = 0;
    const auto files =
        fuzz::split_bundle(data + index_ops::HEAD_SIZE, size - index_ops::HEAD_SIZE, 1, &consumed);
    if (!files[0].present) return -1;
    fuzz::begin_input();
    fuzz::write_file("INDEX.DAT", files[0].bytes);
    try {
        if (rm_start(head.buffers, 1, head.node_units, 0) == 0 &&
            idx_open(0, "INDEX.DAT", 0) == 0) {
            Reader in(data + index_ops::HEAD_SIZE + consumed,
                      size - index_ops::HEAD_SIZE - consumed);
            run_operations(in, idx_control(0)->key_length);
            idx_close(0, 0);
        }
    } catch (const fuzz::RunEnded&) {
    }
    fuzz::end_input();
    return 0;
}
