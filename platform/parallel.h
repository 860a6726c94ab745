// Independent pieces of CPU work run at once on the machine's cores.
//
// The programs keep every read, write, sync, rename and unlink that decides a
// file's bytes on the calling thread, in their own order, so that a run's
// system calls (and the test seams that count them) come in the same order
// however many threads there are. What runs here is work on memory: keys
// taken from records already read, sorting, node images, conversions,
// comparisons. Each piece writes only to its own output; the caller combines
// the outputs in its own order afterwards. (AheadOfWalk, below, is for work that
// reads what the system holds without changing it, such as the sizes of files.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// How many threads run_parallel uses at most: the machine's cores (on Linux, those
// the process may run on), at most 8.
// CRV_THREADS=N in the environment (N from 1 to 64) sets it instead; with
// CRV_THREADS=1 every piece runs on the calling thread, in order. Read once.
unsigned parallel_width();

// Calls task(0) ... task(count - 1), each once, on up to parallel_width()
// threads (the calling thread among them), and returns when every call has
// returned. Pieces are handed out in ascending order. A task must not throw.
// If a thread cannot be started, the pieces run on the threads that could
// (at least the calling one): the results are the same, only slower. The other
// threads run with every signal blocked: the program's handlers run on the
// calling thread, as with one thread.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace platform

namespace platform {

// Results of a function of 0 ... count - 1 worked out ahead of a walk that takes
// them in ascending order, on helper threads of their own: for work that waits
// on the system (opening and measuring the files of a directory) while the walk
// does the rest of each step. A helper stays less than AHEAD items in front of
// the last item the walk asked the result of, and skips the items the walk has
// passed; an item the walk asks for before any helper took it is worked out by
// the walk itself, so with no helpers every result comes from the walk, in order.
// The helpers start at the walk's first question: a walk that asks for nothing
// starts no thread.
// The function is called once per item the walk asks for (and perhaps for a few
// it passes over), from any of the threads: it must be safe to call at once on
// several threads and must not throw. Helpers run with every signal blocked, so
// that the program's handlers run on its own thread, as without them.
class AheadOfWalk {
   public:
    static constexpr std::size_t AHEAD = 256;

    AheadOfWalk(std::size_t count, std::function<int64_t(std::size_t)> work, unsigned helpers);
    ~AheadOfWalk();  // stops the helpers and waits for them
    AheadOfWalk(const AheadOfWalk&) = delete;
    AheadOfWalk& operator=(const AheadOfWalk&) = delete;

    // The walk has come to item i: helpers skip what lies before it.
    void reached(std::size_t i);
    // The result for item i: a helper's, waited for when one is at it, or worked
    // out now. Helpers go on up to i + AHEAD.
    int64_t result(std::size_t i);

    // The helpers a walk may have beside it: parallel_width() - 1, at most 2
    // (0 with CRV_THREADS=1).
    static unsigned helpers_available();

   private:
    void start_helpers();
    void help();

    const std::size_t count_;
    const std::function<int64_t(std::size_t)> work_;
    const unsigned wanted_;  // helpers to start
    bool started_ = false;   // (read and set by the walk alone)
    std::vector<std::atomic<int>> state_;
    std::vector<int64_t> result_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> walk_{0};                   // the item the walk is at
    std::atomic<std::size_t> asked_{0};                  // the last item it asked the result of
    std::atomic<std::size_t> walk_waits_for_{SIZE_MAX};  // an item the walk waits for
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;                     // for the two waits below
    std::condition_variable range_moved_;  // helpers at the end of their range
    std::condition_variable done_;         // the walk, for an item a helper is at
    std::vector<std::thread> helpers_;
};

}  // namespace platform
