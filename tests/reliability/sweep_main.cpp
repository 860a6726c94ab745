// reliability_sweep: runs a crash, power-loss or fault sweep over every point of
// one program's run (or a spread of --limit points) and prints the counts. Exit
// 0 when every point recovered, 1 otherwise.
//   reliability_sweep crash|power|fault uplevel|shelver|mendall|mendall-forced|
//                     crvmaint-reclaim|crvmaint-purge|crvmaint-files [--limit N] [--users N] [--messages N] [--files N] [--work DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "tests/reliability/sweep.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: reliability_sweep crash|power|fault uplevel|shelver|mendall|mendall-forced|\n"
        "       crvmaint-reclaim|crvmaint-purge|crvmaint-files [--limit N] [--users N] [--messages N] [--files N] [--work DIR]\n");
    return 2;
}

int run_sweep(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1], program = argv[2];
    uint32_t limit = 0;
    int users = 200, messages = 200, files = -1;  // files: 200 entries, or 50 new files for SHELVER
    std::string work = "/tmp/crv-sweep-" + std::to_string(long(getpid()));
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--limit")
            limit = uint32_t(value);
        else if (option == "--users")
            users = int(value);
        else if (option == "--messages")
            messages = int(value);
        else if (option == "--files")
            files = int(value);
        else if (option == "--work")
            work = argv[i + 1];
        else
            return usage();
    }
    if ((mode != "crash" && mode != "fault" && mode != "power") ||
        (program != "uplevel" && program != "shelver" && program != "mendall" &&
         program != "mendall-forced" && program != "crvmaint-reclaim" &&
         program != "crvmaint-purge" && program != "crvmaint-files"))
        return usage();

    const auto started = std::chrono::steady_clock::now();
    const sweep::fs::path dir = work;
    sweep::fs::create_directories(dir);
    sweep::Scenario scenario =
        program == "crvmaint-reclaim" ? sweep::crvmaint_scenario(dir, sweep::Upkeep::reclaim)
        : program == "crvmaint-purge" ? sweep::crvmaint_scenario(dir, sweep::Upkeep::purge)
        : program == "crvmaint-files" ? sweep::crvmaint_scenario(dir, sweep::Upkeep::files)
        : program == "uplevel"
            ? sweep::uplevel_scenario(dir, users, messages, files < 0 ? 200 : files)
        : program == "shelver"
            ? sweep::shelver_scenario(dir, files < 0 ? 50 : files)
            : sweep::mendall_scenario(dir, users, messages, files < 0 ? 200 : files,
                                      program == "mendall-forced");
    const sweep::Reference reference = sweep::run_reference(scenario, dir);
    std::printf("%s %s: the uninterrupted run makes %u transfers, %u of them writes\n",
                mode.c_str(), program.c_str(), reference.transfers, reference.writes);

    uint32_t runs = 0, interrupted = 0, failed = 0, messages_cut = 0;
    std::map<std::string, uint32_t> endings;
    auto report = [&](const std::string& what, const sweep::Outcome& o) {
        ++runs;
        if (o.interrupted) ++interrupted;
        if (o.message_cut) ++messages_cut;
        if (!o.ending.empty()) ++endings[o.ending];
        if (!o.failure.empty()) {
            ++failed;
            std::printf("FAILED %s: %s\n", what.c_str(), o.failure.c_str());
            std::fflush(stdout);
        }
    };
    if (mode == "crash") {
        for (uint32_t n : sweep::points(reference.writes, limit))
            report("crash at write " + std::to_string(n),
                   sweep::crash_at_write(scenario, reference, n, dir));
        if (program == "uplevel") {
            for (uint32_t n = 1; n <= sweep::ORIGINAL_FILES; ++n)
                report("crash at rename " + std::to_string(n),
                       sweep::crash_at_rename(scenario, reference, n, dir));
            for (uint32_t n = 1; n <= sweep::ORIGINAL_FILES; ++n)
                report("crash at deletion " + std::to_string(n),
                       sweep::crash_at_removal(scenario, reference, n, dir));
        }
    } else if (mode == "power") {
        for (uint32_t n : sweep::points(reference.writes, limit)) {
            report(
                "power loss at write " + std::to_string(n) + ", headers lost",
                sweep::power_loss_at_write(scenario, reference, n, sweep::PowerLoss::headers, dir));
            report("power loss at write " + std::to_string(n) + ", contents lost",
                   sweep::power_loss_at_write(scenario, reference, n, sweep::PowerLoss::contents,
                                              dir));
        }
    } else {
        for (uint32_t n : sweep::points(reference.transfers, limit)) {
            report("seek fault at transfer " + std::to_string(n),
                   sweep::fail_transfer(scenario, reference, n, sweep::Fault::seek, dir));
            report("short transfer at transfer " + std::to_string(n),
                   sweep::fail_transfer(scenario, reference, n, sweep::Fault::short_transfer, dir));
            report("failing disk from transfer " + std::to_string(n),
                   sweep::fail_transfer(scenario, reference, n, sweep::Fault::failing_disk, dir));
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s %s: %u runs, %u interrupted, %u recovered, %u failed, %.1f s\n", mode.c_str(),
                program.c_str(), runs, interrupted, runs - failed, failed, seconds);
    for (const auto& [ending, count] : endings)
        std::printf("%s %s: %5u runs ended with \"%s\"\n", mode.c_str(), program.c_str(), count,
                    ending.c_str());
    if (messages_cut != 0)
        std::printf(
            "%s %s: in %u runs MENDALL deleted or cut a message whose text piece "
            "it could not read\n",
            mode.c_str(), program.c_str(), messages_cut);
    sweep::fs::remove_all(dir);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // counts appear as each sweep ends
    try {
        return run_sweep(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reliability_sweep: %s\n", e.what());
        return 2;
    }
}
