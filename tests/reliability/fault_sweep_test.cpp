// Faults: a spread of the transfers of a UPLEVEL, SHELVER, MENDALL and crvmaint run is made
// to fail (positioning, short read or write, or a disk that fails from there on).
// Each run must end with its message or status, never a crash or a hang, and
// then either the directory is as before the run (UPLEVEL) or MENDALL recovers
// the set.
// tests/reliability/run_sweeps.sh fails every transfer.
#include <gtest/gtest.h>

#include "tests/reliability/sweep.h"
#include "tests/support/temp_dir.h"

namespace {

void sweep_faults(const sweep::Scenario& scenario, const sweep::fs::path& work, uint32_t limit) {
    const sweep::Reference reference = sweep::run_reference(scenario, work);
    ASSERT_GT(reference.transfers, limit);
    uint32_t interrupted = 0;
    for (uint32_t n : sweep::points(reference.transfers, limit)) {
        for (sweep::Fault fault :
             {sweep::Fault::seek, sweep::Fault::short_transfer, sweep::Fault::failing_disk}) {
            const sweep::Outcome outcome =
                sweep::fail_transfer(scenario, reference, n, fault, work);
            if (outcome.interrupted) ++interrupted;
            EXPECT_EQ(outcome.failure, "")
                << (fault == sweep::Fault::seek             ? "seek fault"
                    : fault == sweep::Fault::short_transfer ? "short transfer"
                                                            : "failing disk")
                << " at transfer " << n;
        }
    }
    EXPECT_GT(interrupted, 0u);  // the faults reached the run
}

TEST(FaultSweep, UplevelStopsWithItsMessageAndPutsTheBoardBack) {
    test_support::TempDir work;
    sweep_faults(sweep::uplevel_scenario(work.path(), 30, 30, 30), work.path(), 12);
}

TEST(FaultSweep, ShelverStopsWithItsMessageAndTheSetIsRecovered) {
    test_support::TempDir work;
    sweep_faults(sweep::shelver_scenario(work.path(), 20), work.path(), 12);
}

TEST(FaultSweep, MendallEndsWithItsStatusAndASecondRunRecovers) {
    test_support::TempDir work;
    sweep_faults(sweep::mendall_scenario(work.path(), 30, 30, 30), work.path(), 12);
}

// One test per upkeep, so that they can run side by side.
class CrvmaintFaultSweep : public ::testing::TestWithParam<sweep::Upkeep> {};

TEST_P(CrvmaintFaultSweep, StopsWithItsLineAndTheSetIsRecovered) {
    test_support::TempDir work;
    sweep_faults(sweep::crvmaint_scenario(work.path(), GetParam()), work.path(), 12);
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, CrvmaintFaultSweep,
                         ::testing::Values(sweep::Upkeep::reclaim, sweep::Upkeep::purge,
                                           sweep::Upkeep::files),
                         [](const ::testing::TestParamInfo<sweep::Upkeep>& info) {
                             return info.param == sweep::Upkeep::reclaim ? "reclaim"
                                    : info.param == sweep::Upkeep::purge ? "purge"
                                                                         : "files";
                         });

}  // namespace
