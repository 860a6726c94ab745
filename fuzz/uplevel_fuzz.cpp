// Fuzz target: UPLEVEL's reading of damaged 3.04 records. The input is a bundle
// of the seven 3.04 files it reads (already renamed to .OLD); the shipped CRV.P
// is in place. The conversion stages run in process as the program runs them,
// from reading the system info to closing the new set.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/set_files.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto files = fuzz::split_bundle(data, size, set_files::OLD_FILES.size());
    fuzz::begin_input();
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].present) fuzz::write_file(set_files::OLD_FILES[i], files[i].bytes);
    fuzz::write_file("CRV.P", fuzz::shipped_parameters());
    // The run object main builds for a conversion.
    UplevelRun run;
    try {
        const OldSystemInfo info = read_system_info(run);
        const OldConfig config = read_old_config(run);
        write_config_file(run, config);
        write_node_file(run, config);
        convert_data(run, info);
    } catch (const fuzz::RunEnded&) {
    }
    fuzz::end_input();
    return 0;
}
