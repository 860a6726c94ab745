#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr unsigned kMostThreads = 8;
constexpr long kMostFromEnvironment = 64;

unsigned width_from_machine() {
    if (const char* text = std::getenv("CRV_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 1 && value <= kMostFromEnvironment)
            return static_cast<unsigned>(value);
    }
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kMostThreads);
}

}  // namespace

unsigned parallel_width() {
    static const unsigned width = width_from_machine();
    return width;
}

void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    std::size_t threads = std::min<std::size_t>(parallel_width(), count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads: the ones started (and this one) take the rest
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace platform
