// Fuzz target: record operations on a damaged board. The input is a bundle of
// the nine board files of the shipped CRV.P, then operations of four bytes: an
// opcode, a file or key number, and two bytes that seed the record or key. The
// set is opened as SHELVER opens it, the operations run through the record
// layer (adds, rewrites and deletions with their undo, searches and walks), and
// the set is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_ops.h"
#include "fuzz/set_files.h"
#include "engine.h"

namespace {

// A record length comes from a file's own header, up to 32767 bytes. The record
// layer keeps the current record by reference, so each data file has its own
// buffer, unchanged while it is current.
uint8_t current[MAX_DATA_FILES][32768];
uint8_t fresh[32768];
uint8_t key[KEY_BUFFER_SIZE];

void fill(uint8_t* record, int16_t length, uint8_t a, uint8_t b) {
    for (int16_t i = 0; i < length; ++i) record[i] = uint8_t(a + i * b);
    record[0] = 0;
}

void run(const record_ops::Op op, int16_t file, int16_t index, uint8_t a, uint8_t b) {
    const DataFileControl* control = dat_control(file);
    const int16_t length = control == nullptr ? 0 : control->record_length;
    const int16_t of_key = isam_data_file_of_key(index);
    uint8_t* buffer = current[of_key < 0 ? 0 : of_key];
    for (int i = 0; i < KEY_BUFFER_SIZE; ++i) key[i] = uint8_t(a + i * b);
    using record_ops::Op;
    switch (op) {
        case Op::add:
            // Added from the file's own buffer, which then stays its current record.
            fill(current[file], length, a, b);
            isam_add(file, current[file]);
            break;
        case Op::rewrite:
            // As a caller does: the new record in a second buffer, copied over the
            // current one once the file holds it.
            fill(fresh, length, a, b);
            if (isam_rewrite(file, fresh) == 0)
                std::memcpy(current[file], fresh, std::size_t(length));
            break;
        case Op::remove:
            isam_delete(file);
            break;
        case Op::find_equal:
            isam_find_equal(index, key, buffer);
            break;
        case Op::find_at_least:
            isam_find_at_least(index, key, buffer);
            break;
        case Op::find_greater:
            isam_find_greater(index, key, buffer);
            break;
        case Op::find_less:
            isam_find_less(index, key, buffer);
            break;
        case Op::first:
            isam_first(index, buffer);
            break;
        case Op::last:
            isam_last(index, buffer);
            break;
        case Op::next:
            isam_next(index, buffer);
            break;
        case Op::previous:
            isam_previous(index, buffer);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::size_t consumed = 0;
    const auto files = fuzz::split_bundle(data, size, set_files::BOARD_FILES.size() - 1, &consumed);
    fuzz::begin_input();
    fuzz::write_file("CRV.P", fuzz::shipped_parameters());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].present) fuzz::write_file(set_files::BOARD_FILES[i + 1], files[i].bytes);
    try {
        if (isam_open_set("CRV.P", OPEN_EXISTING) == 0) {
            for (std::size_t at = consumed; at + record_ops::OP_SIZE <= size;
                 at += record_ops::OP_SIZE) {
                const auto op = record_ops::Op(data[at] % record_ops::OP_COUNT);
                const int16_t file = int16_t(data[at + 1] % rm.set_data_files);
                const int16_t index = int16_t(data[at + 1] % rm.index_file_count);
                run(op, file, index, data[at + 2], data[at + 3]);
            }
            isam_close_set();
        }
    } catch (const fuzz::RunEnded&) {
    }
    fuzz::end_input();
    return 0;
}
