// Crash anywhere, recover: a spread of points of a UPLEVEL conversion, a SHELVER
// run, a MENDALL rebuild and crvmaint's reclaim, purge and files is ended abruptly at a write, or by a power loss that
// also drops what was not synced; MENDALL must then recover the set with every
// completed (or, after a power loss, durable) record in it. A conversion is
// taken back by `uplevel --undo` to its untouched originals and converted again
// to the same bytes, or, once its deletions began, finished by the undo.
// tests/reliability/run_sweeps.sh runs every point.
#include <gtest/gtest.h>

#include "tests/reliability/sweep.h"
#include "tests/support/temp_dir.h"

namespace {

void sweep_points(const sweep::Scenario& scenario, const sweep::fs::path& work, uint32_t limit) {
    const sweep::Reference reference = sweep::run_reference(scenario, work);
    ASSERT_GT(reference.writes, limit);  // a limit of 0 takes every write
    for (uint32_t n : sweep::points(reference.writes, limit)) {
        const sweep::Outcome outcome = sweep::crash_at_write(scenario, reference, n, work);
        EXPECT_TRUE(outcome.interrupted) << "write " << n;
        EXPECT_EQ(outcome.failure, "") << "crash at write " << n << " of " << reference.writes;
    }
}

TEST(CrashSweep, UplevelConversionRecoversFromACrashAtAnyWrite) {
    test_support::TempDir work;
    sweep_points(sweep::uplevel_scenario(work.path(), 200, 200, 200), work.path(), 24);
}

TEST(CrashSweep, UplevelNewSetIsWholeWhenTheDeletionOfTheOriginalsIsCutShort) {
    test_support::TempDir work;
    const sweep::Scenario scenario = sweep::uplevel_scenario(work.path(), 20, 20, 20);
    const sweep::Reference reference = sweep::run_reference(scenario, work.path());
    for (uint32_t n = 1; n <= sweep::ORIGINAL_FILES; ++n)
        EXPECT_EQ(sweep::crash_at_removal(scenario, reference, n, work.path()).failure, "")
            << "crash at deletion " << n;
}

TEST(CrashSweep, UplevelRenamingCutShortIsUndoneAndRedone) {
    test_support::TempDir work;
    const sweep::Scenario scenario = sweep::uplevel_scenario(work.path(), 20, 20, 20);
    const sweep::Reference reference = sweep::run_reference(scenario, work.path());
    for (uint32_t n = 1; n <= sweep::ORIGINAL_FILES; ++n)
        EXPECT_EQ(sweep::crash_at_rename(scenario, reference, n, work.path()).failure, "")
            << "crash at rename " << n;
}

TEST(CrashSweep, ShelverRunRecoversFromACrashAtAnyWrite) {
    test_support::TempDir work;
    sweep_points(sweep::shelver_scenario(work.path(), 50), work.path(), 24);
}

TEST(CrashSweep, MendallRebuildCutShortIsRedoneByTheNextRun) {
    test_support::TempDir work;
    // The rebuild writes its data files record by record only where records are
    // released, and each index's nodes in a few runs: every write is a point.
    sweep_points(sweep::mendall_scenario(work.path(), 50, 50, 50), work.path(), 0);
}

// crvmaint's changes are all small writes: reclaim's releases, purge's releases
// and deletions, the file area's rewrites and removals. Every write is a point.
TEST(CrashSweep, CrvmaintReclaimCutShortLosesNoMessage) {
    test_support::TempDir work;
    sweep_points(sweep::crvmaint_scenario(work.path(), sweep::Upkeep::reclaim), work.path(), 0);
}

TEST(CrashSweep, CrvmaintPurgeCutShortIsCompletedOrKept) {
    test_support::TempDir work;
    sweep_points(sweep::crvmaint_scenario(work.path(), sweep::Upkeep::purge), work.path(), 0);
}

TEST(CrashSweep, CrvmaintFilesCutShortKeepsEveryEntryItDidNotRemove) {
    test_support::TempDir work;
    sweep_points(sweep::crvmaint_scenario(work.path(), sweep::Upkeep::files), work.path(), 0);
}

// A power loss: each file also loses what it had not synced, its headers or its
// records and nodes, whichever hurts the order of its writes more.
void sweep_power_losses(const sweep::Scenario& scenario, const sweep::fs::path& work,
                        uint32_t limit) {
    const sweep::Reference reference = sweep::run_reference(scenario, work);
    for (uint32_t n : sweep::points(reference.writes, limit)) {
        for (sweep::PowerLoss loss : {sweep::PowerLoss::headers, sweep::PowerLoss::contents}) {
            EXPECT_EQ(sweep::power_loss_at_write(scenario, reference, n, loss, work).failure, "")
                << "power loss at write " << n << " of " << reference.writes
                << (loss == sweep::PowerLoss::headers ? ", headers lost" : ", contents lost");
        }
    }
}

TEST(PowerLossSweep, UplevelConversion) {
    test_support::TempDir work;
    sweep_power_losses(sweep::uplevel_scenario(work.path(), 30, 30, 30), work.path(), 16);
}

TEST(PowerLossSweep, ShelverRun) {
    test_support::TempDir work;
    sweep_power_losses(sweep::shelver_scenario(work.path(), 50), work.path(), 16);
}

TEST(PowerLossSweep, CrvmaintReclaim) {
    test_support::TempDir work;
    sweep_power_losses(sweep::crvmaint_scenario(work.path(), sweep::Upkeep::reclaim), work.path(),
                       16);
}

TEST(PowerLossSweep, CrvmaintPurge) {
    test_support::TempDir work;
    sweep_power_losses(sweep::crvmaint_scenario(work.path(), sweep::Upkeep::purge), work.path(),
                       16);
}

TEST(PowerLossSweep, CrvmaintFiles) {
    test_support::TempDir work;
    sweep_power_losses(sweep::crvmaint_scenario(work.path(), sweep::Upkeep::files), work.path(),
                       16);
}

TEST(PowerLossSweep, ForcedMendallRebuild) {
    test_support::TempDir work;
    sweep_power_losses(sweep::mendall_scenario(work.path(), 50, 50, 50, true), work.path(), 16);
}

}  // namespace
