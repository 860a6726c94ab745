// Pieces of work run at once: each piece exactly once, all done on return.
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

TEST(RunParallel, CallsEachPieceOnceAndReturnsWhenAllAreDone) {
    EXPECT_GE(platform::parallel_width(), 1u);
    EXPECT_LE(platform::parallel_width(), 64u);
    for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        std::vector<std::size_t> squares(count);
        platform::run_parallel(count, [&](std::size_t i) {
            calls[i].fetch_add(1);
            squares[i] = i * i;
        });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(calls[i].load(), 1) << "piece " << i << " of " << count;
            EXPECT_EQ(squares[i], i * i) << "piece " << i << " of " << count;
        }
    }
}

TEST(RunParallel, UsesNoMoreThreadsThanItsWidth) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    platform::run_parallel(64, [&](std::size_t) {
        int now = running.fetch_add(1) + 1;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        running.fetch_sub(1);
    });
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), static_cast<int>(platform::parallel_width()));
}

}  // namespace
