// Fuzz target: a damaged data file. The input is the bytes of one data file as a
// one-file bundle, then operations of one opcode byte and a 16-bit record number:
// allocate, release, read, write. The file is opened like any data file, the
// operations run against it, and it is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "engine.h"

namespace {

enum class Op : uint8_t { allocate, release, read, write, release_last };
constexpr uint8_t OP_COUNT = 5;

void run_operations(const uint8_t* data, std::size_t size) {
    static uint8_t record[32768];
    uint16_t last_allocated = 0;
    for (std::size_t at = 0; at + 3 <= size; at += 3) {
        const auto op = Op(data[at] % OP_COUNT);
        const uint16_t record_no = uint16_t(data[at + 1] | (data[at + 2] << 8));
        switch (op) {
            case Op::allocate:
                if (uint16_t r = dat_new_record(0)) last_allocated = r;
                break;
            case Op::release:
                dat_free_record(0, record_no);
                break;
            case Op::read:
                dat_read(0, record_no, record);
                break;
            case Op::write:
                std::memset(record, data[at + 1], sizeof record);
                record[0] = 0;
                dat_write(0, record_no, record);
                break;
            case Op::release_last:
                dat_free_record(0, last_allocated);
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
    std::size_t consumed = 0;
    const auto files = fuzz::split_bundle(data, size, 1, &consumed);
    if (!files[0].present) return -1;
    fuzz::begin_input();
    fuzz::write_file("DATA.DAT", files[0].bytes);
    try {
        if (rm_start(3, 0, 1, 1) == 0 && dat_open(0, "DATA.DAT", 0) == 0) {
            run_operations(data + consumed, size - consumed);
            dat_close(0, 0);
        }
    } catch (const fuzz::RunEnded&) {
    }
    fuzz::end_input();
    return 0;
}
