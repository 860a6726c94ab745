// Fuzz target: MENDALL's rebuild and message link check over a damaged file set.
// The input is a settings byte (bit 0 forces the rebuild, bit 1 leaves the rebuild
// phase out), a 16-bit mask of the operator's answers (bit n answers question n:
// 1 yes, 0 no), then a bundle of CRV.P and the nine board files. The stages run in
// process as the program runs them, with -G:Y -L:Y (or -G:N -L:Y).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/set_files.h"
#include "mendall/mendall.h"
#include "platform/set_lock.h"
#include "record_manager/format.h"

namespace {

// The answers as the operator would type them, one per line; after the last the
// input ends and every further question is answered no.
void answer_with(uint16_t mask) {
    std::string answers;
    for (int n = 0; n < 16; ++n) answers += (mask >> n) & 1 ? "Y\n" : "N\n";
    fuzz::write_file("ANSWERS", answers);
    if (std::freopen("ANSWERS", "r", stdin) == nullptr) std::perror("ANSWERS");
}

// The stages as main runs them, on the run object main would build.
void run_mendall(MendallRun& run, uint8_t settings) {
    MendallSettings chosen;
    chosen.general_rebuild = (settings & 2) != 0 ? 0 : 1;
    chosen.force_rebuild = (settings & 1) != 0 ? 1 : 0;
    chosen.check_links = 1;
    if (chosen.general_rebuild != 0) {
        set_run_status(run, 0, 0);
        rebuild_file_set(run, "CRV.P", chosen);
        release_rebuild_storage(run);
    }
    if (run.run_status == 0) run.run_status = check_message_links(run, "CRV.P");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < set_files::MENDALL_HEAD_SIZE) return -1;
    const auto files =
        fuzz::split_bundle(data + set_files::MENDALL_HEAD_SIZE, size - set_files::MENDALL_HEAD_SIZE,
                           set_files::BOARD_FILES.size());
    const fuzz::BundleFile& parameters = files[0];
    if (!fuzz::names_only_local_files(parameters.bytes.data(), parameters.bytes.size())) return -1;
    fuzz::begin_input();
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].present) fuzz::write_file(set_files::BOARD_FILES[i], files[i].bytes);
    answer_with(uint16_t(data[1] | (data[2] << 8)));
    {
        // What main makes for a run: its set lock and its run object.
        const platform::SetLock set_lock(platform::LockKind::exclusive);
        MendallRun run;
        try {
            run_mendall(run, data[0]);
        } catch (const fuzz::RunEnded&) {
        }
        if (run.batch_area != nullptr) release_rebuild_storage(run);
    }
    fuzz::end_input();
    return 0;
}
