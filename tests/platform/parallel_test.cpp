// Pieces of work run at once: each piece exactly once, all done on return.
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

#ifdef __linux__
// A process kept to one core (taskset, a cpuset) runs every piece on its own
// thread, as with CRV_THREADS=1. The width is read once in a process: this test
// comes first, and its child (which sets the core) reads it for the first time.
TEST(RunParallel, AProcessOnOneCoreUsesOneThread) {
    if (std::getenv("CRV_THREADS") != nullptr) GTEST_SKIP() << "CRV_THREADS sets the width";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t allowed;
        unsigned width = 0;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            int first = 0;
            while (!CPU_ISSET(first, &allowed)) ++first;
            CPU_ZERO(&allowed);
            CPU_SET(first, &allowed);
            if (::sched_setaffinity(0, sizeof allowed, &allowed) == 0)
                width = platform::parallel_width();
        }
        const ssize_t written = ::write(pipe_fds[1], &width, sizeof width);
        ::_exit(written == sizeof width ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    unsigned width = 99;
    EXPECT_EQ(::read(pipe_fds[0], &width, sizeof width), ssize_t(sizeof width));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(width, 1u);
}
#endif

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

// A walk over items worked out ahead: every item the walk asks for gets its own
// result, worked out once, whether a helper or the walk itself did it; helpers
// never run AHEAD items in front of the last item asked for (so a walk that
// passes everything over leaves them near the start), and the walk may pass
// items over or stop at any point.
TEST(AheadOfWalk, EachAskedItemGetsItsOwnResultWorkedOutOnce) {
    struct Case {
        std::size_t count;
        unsigned helpers;
        std::size_t every;  // the walk asks for every n-th item and passes the others over
        std::size_t stop;   // the walk ends before this item
    };
    const Case cases[] = {
        {0, 3, 1, 0},       {1, 0, 1, 1},
        {1, 3, 1, 1},       {300, 0, 1, 300},
        {300, 1, 1, 300},   {2000, 3, 1, 2000},
        {2000, 3, 3, 2000}, {2000, 2, 1, 10},
        {2000, 3, 7, 1500}, {2000, 3, 100000, 2000},  // only item 0 asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, " << c.helpers << " helpers, every "
                                        << c.every << ", stop " << c.stop);
        std::vector<std::atomic<int>> calls(c.count);
        std::atomic<std::size_t> walk{0};
        std::atomic<std::size_t> furthest_ahead{0};
        std::size_t last_asked = 0;
        bool any_asked = false;
        {
            platform::AheadOfWalk ahead(
                c.count,
                [&](std::size_t i) {
                    calls[i].fetch_add(1);
                    const std::size_t at = walk.load();
                    if (i > at)
                        for (std::size_t seen = furthest_ahead.load();
                             i - at > seen &&
                             !furthest_ahead.compare_exchange_weak(seen, i - at);) {
                        }
                    return int64_t(i) * 3 + 1;
                },
                c.helpers);
            for (std::size_t i = 0; i < c.stop; ++i) {
                walk.store(i);
                ahead.reached(i);
                if (i % c.every == 0) {
                    EXPECT_EQ(ahead.result(i), int64_t(i) * 3 + 1) << i;
                    last_asked = i;
                    any_asked = true;
                }
            }
        }
        std::size_t worked = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_LE(calls[i].load(), 1) << "item " << i;
            const bool asked = i < c.stop && i % c.every == 0;
            if (asked || c.helpers == 0) {
                EXPECT_EQ(calls[i].load(), asked ? 1 : 0) << "item " << i;
            }
            worked += std::size_t(calls[i].load());
        }
        EXPECT_LT(furthest_ahead.load(), platform::AheadOfWalk::AHEAD);
        // Beyond the last item asked for, at most the helpers' range is worked out.
        EXPECT_LE(worked, any_asked ? last_asked + platform::AheadOfWalk::AHEAD : 0);
    }
}

#ifndef _WIN32
// The program's signal handlers run on the calling thread: the others block them.
TEST(RunParallel, OtherThreadsRunWithSignalsBlocked) {
    if (platform::parallel_width() < 2) GTEST_SKIP() << "one thread runs every piece";
    std::atomic<int> unblocked{0};
    std::atomic<int> on_others{0};
    const std::thread::id caller = std::this_thread::get_id();
    platform::run_parallel(64, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::this_thread::get_id() == caller) return;
        on_others.fetch_add(1);
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM)) unblocked.fetch_add(1);
    });
    EXPECT_GT(on_others.load(), 0);
    EXPECT_EQ(unblocked.load(), 0);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the caller's own mask is given back";
}

// The program's signal handlers run on its own thread: a helper blocks them all.
TEST(AheadOfWalk, HelpersRunWithSignalsBlocked) {
    std::atomic<int> unblocked{0};
    std::atomic<int> on_helpers{0};
    const std::thread::id walker = std::this_thread::get_id();
    {
        platform::AheadOfWalk ahead(
            500,
            [&](std::size_t) {
                if (std::this_thread::get_id() == walker) return int64_t(0);
                on_helpers.fetch_add(1);
                sigset_t mask;
                pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM))
                    unblocked.fetch_add(1);
                return int64_t(0);
            },
            2);
        // The walk asks for its first item, which starts the helpers, and waits
        // until one of them is at work.
        ahead.reached(0);
        ahead.result(0);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (on_helpers.load() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::size_t i = 1; i < 500; ++i) {
            ahead.reached(i);
            ahead.result(i);
        }
    }
    EXPECT_GT(on_helpers.load(), 0);
    EXPECT_EQ(unblocked.load(), 0);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the walk's own mask is given back";
}
#endif

}  // namespace
