#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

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
#ifdef __linux__
    // The cores this process may run on (taskset, a cpuset), which may be fewer
    // than the machine's: more threads than those only take turns.
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = cores == 0 ? unsigned(CPU_COUNT(&allowed))
                           : std::min(cores, unsigned(CPU_COUNT(&allowed)));
#endif
    return std::clamp(cores, 1u, kMostThreads);
}

// While one lives, the threads started take every signal blocked, so that an
// interrupt is taken on the thread that started them, as with one thread.
class NewThreadsBlockSignals {
   public:
    NewThreadsBlockSignals() {
#ifndef _WIN32
        sigset_t every;
        sigfillset(&every);
        pthread_sigmask(SIG_BLOCK, &every, &old_);
#endif
    }
    ~NewThreadsBlockSignals() {
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
    }
    NewThreadsBlockSignals(const NewThreadsBlockSignals&) = delete;
    NewThreadsBlockSignals& operator=(const NewThreadsBlockSignals&) = delete;

#ifndef _WIN32
   private:
    sigset_t old_;
#endif
};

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
    {
        const NewThreadsBlockSignals blocked;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads: the ones started (and this one) take the rest
            }
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace platform

namespace platform {

namespace {

enum : int { FREE = 0, TAKEN = 1, DONE = 2 };
constexpr std::size_t NOTHING = SIZE_MAX;
// The walk wakes helpers that wait at the edge of their range every so many items,
// not at each.
constexpr std::size_t WAKE_EVERY = 64;

}  // namespace

AheadOfWalk::AheadOfWalk(std::size_t count, std::function<int64_t(std::size_t)> work,
                         unsigned helpers)
    : count_(count),
      work_(std::move(work)),
      wanted_(count > 0 ? helpers : 0),
      state_(wanted_ > 0 ? count : 0),
      result_(wanted_ > 0 ? count : 0) {}

// The helpers start at the first item asked for: a walk that asks for none
// starts no thread and works out nothing.
void AheadOfWalk::start_helpers() {
    started_ = true;
    const NewThreadsBlockSignals blocked;
    helpers_.reserve(wanted_);
    for (unsigned h = 0; h < wanted_; ++h) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers, or none: the walk works out the rest itself
        }
    }
}

AheadOfWalk::~AheadOfWalk() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_.store(true);
    }
    range_moved_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

unsigned AheadOfWalk::helpers_available() {
    return std::min(parallel_width() - 1, 2u);
}

void AheadOfWalk::help() {
    for (;;) {
        const std::size_t i = next_.fetch_add(1);
        if (i >= count_) return;
        if (i >= asked_.load() + AHEAD) {
            std::unique_lock<std::mutex> hold(mutex_);
            range_moved_.wait(hold, [&] { return stopping_.load() || i < asked_.load() + AHEAD; });
        }
        if (stopping_.load()) return;
        if (i < walk_.load()) continue;  // passed over by the walk
        int expected = FREE;
        if (!state_[i].compare_exchange_strong(expected, TAKEN)) continue;
        result_[i] = work_(i);
        state_[i].store(DONE);
        // The walk waits for this item: it is woken under the lock, so that the
        // wake cannot come between its look at the item and its wait.
        if (walk_waits_for_.load() == i) {
            const std::lock_guard<std::mutex> hold(mutex_);
            done_.notify_all();
        }
    }
}

void AheadOfWalk::reached(std::size_t i) {
    if (wanted_ > 0) walk_.store(i);
}

int64_t AheadOfWalk::result(std::size_t i) {
    if (wanted_ == 0) return work_(i);
    // The helpers' range follows the items asked for: a walk that passes every
    // item over (a second run over files all listed) keeps them where they are.
    if (!started_) {
        asked_.store(i);
        start_helpers();
    } else if (asked_.exchange(i) / WAKE_EVERY != i / WAKE_EVERY) {
        { const std::lock_guard<std::mutex> hold(mutex_); }
        range_moved_.notify_all();
    }
    int expected = FREE;
    if (state_[i].compare_exchange_strong(expected, TAKEN)) return work_(i);
    if (state_[i].load() != DONE) {
        std::unique_lock<std::mutex> hold(mutex_);
        walk_waits_for_.store(i);
        done_.wait(hold, [&] { return state_[i].load() == DONE; });
        walk_waits_for_.store(NOTHING);
    }
    return result_[i];
}

}  // namespace platform
