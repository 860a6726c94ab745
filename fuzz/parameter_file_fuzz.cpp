// Fuzz target: the parameter-file reader. The input is a mode byte ('1' creates
// the set, anything else opens it) and the text of CRV.P; the work directory
// holds a sound board of the shipped parameter file. An opened set is walked
// along each key, gets one record added, and is closed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "engine.h"

namespace {

std::map<std::string, fuzz::Bytes> board;  // file name -> bytes of the sound board

void exercise_open_set() {
    static uint8_t record[32768];
    for (int16_t file = 0; file < rm.set_data_files; ++file) {
        const int16_t key = isam_index_list(file)[0];
        if (key >= 0) {
            int steps = 0;
            for (int16_t s = isam_first(key, record); s == 0 && steps < 50; ++steps)
                s = isam_next(key, record);
        }
        const DataFileControl* control = dat_control(file);
        if (control == nullptr) continue;
        for (int16_t k = 0; k < control->record_length; ++k) record[k] = uint8_t(k * 31 + file);
        record[0] = 0;
        isam_add(file, record);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_harness();
    fuzz::begin_input();
    fuzz::write_file("CRV.P", fuzz::shipped_parameters());
    if (!fuzz::build_board(4)) return 1;
    for (const std::string& name : fuzz::set_file_names(fuzz::shipped_parameters()))
        board[name] = fuzz::read_file(name);
    fuzz::end_input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || !fuzz::names_only_local_files(data, size)) return -1;
    const int16_t mode = data[0] == '1' ? OPEN_CREATE : OPEN_EXISTING;
    fuzz::begin_input();
    for (const auto& [name, bytes] : board) fuzz::write_file(name, bytes);
    fuzz::write_file("CRV.P", fuzz::Bytes(data + 1, data + size));
    try {
        if (isam_open_set("CRV.P", mode) == 0) {
            exercise_open_set();
            isam_close_set();
        }
    } catch (const fuzz::RunEnded&) {
    }
    fuzz::end_input();
    return 0;
}
