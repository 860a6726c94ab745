// Work done apart: an answer comes back; a crash, an endless loop and (where the
// address space can be limited) an allocation past the limit give none, and the
// calling process goes on.
#include "platform/isolated_call.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr std::size_t LIMIT = std::size_t(1) << 30;

#if !defined(_WIN32)  // Windows runs the work in the caller's process

TEST(IsolatedCall, AnswersComeBackAndFailuresGiveNone) {
    EXPECT_EQ(
        platform::call_isolated([] { return std::optional<std::string>("a line"); }, 2000, LIMIT),
        "a line");
    EXPECT_EQ(platform::call_isolated([] { return std::optional<std::string>(""); }, 2000, LIMIT),
              "");
    EXPECT_EQ(platform::call_isolated([] { return std::optional<std::string>(); }, 2000, LIMIT),
              std::nullopt);
    EXPECT_EQ(
        platform::call_isolated([]() -> std::optional<std::string> { std::abort(); }, 2000, LIMIT),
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
// Output the program has buffered is written once, by the program: a child that
// ends through exit (which flushes its copy of the buffers) adds nothing to it.
TEST(IsolatedCall, TheProgramsBufferedOutputIsWrittenOnce) {
    char path[] = "/tmp/isolated_call_test.XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    std::fputs("printed before", stdout);  // no newline: still in the buffer
    const auto answer =
        platform::call_isolated([]() -> std::optional<std::string> { std::exit(0); }, 2000, LIMIT);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    char bytes[64] = {};
    const ssize_t n = ::pread(file, bytes, sizeof bytes - 1, 0);
    ::close(file);
    ::unlink(path);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(std::string(bytes, n > 0 ? std::size_t(n) : 0), "printed before");
}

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
