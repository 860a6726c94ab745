// Work done apart: an answer comes back; a crash, an endless loop and (where the
// address space can be limited) an allocation past the limit give none, and the
// calling process goes on.
#include "platform/isolated_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr std::size_t LIMIT = std::size_t(1) << 30;

#if !defined(_WIN32)  // Windows runs the work in the caller's process

TEST(IsolatedCall, AnswersComeBackAndFailuresGiveNone) {
    EXPECT_EQ(platform::call_isolated([] { return std::optional<std::string>("a line"); }, 2000,
                                      LIMIT),
              "a line");
    EXPECT_EQ(platform::call_isolated([] { return std::optional<std::string>(""); }, 2000, LIMIT),
              "");
    EXPECT_EQ(platform::call_isolated([] { return std::optional<std::string>(); }, 2000, LIMIT),
              std::nullopt);
    EXPECT_EQ(platform::call_isolated(
                  []() -> std::optional<std::string> {
                      std::abort();
                  },
                  2000, LIMIT),
              std::nullopt);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::call_isolated(
                  []() -> std::optional<std::string> {
                      volatile unsigned long spins = 0;
                      for (;;) spins = spins + 1;
                  },
                  300, LIMIT),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(IsolatedCall, AllocationPastTheLimitFailsInTheChild) {
    const auto answer = platform::call_isolated(
        []() -> std::optional<std::string> {
            void* block = std::malloc(std::size_t(8) << 30);
            if (block == nullptr) return "refused";
            std::memset(block, 1, 4096);
            std::free(block);
            return "given";
        },
        2000, LIMIT);
    EXPECT_EQ(answer, "refused");
}
#endif

#endif

}  // namespace
