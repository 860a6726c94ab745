// Independent pieces of CPU work run at once on the machine's cores.
//
// The programs keep every read, write, sync, rename and unlink that decides a
// file's bytes on the calling thread, in their own order, so that a run's
// system calls (and the test seams that count them) come in the same order
// however many threads there are. What runs here is work on memory: keys
// taken from records already read, sorting, node images, conversions,
// comparisons. Each piece writes only to its own output; the caller combines
// the outputs in its own order afterwards.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// How many threads run_parallel uses at most: the machine's cores, at most 8.
// CRV_THREADS=N in the environment (N from 1 to 64) sets it instead; with
// CRV_THREADS=1 every piece runs on the calling thread, in order. Read once.
unsigned parallel_width();

// Calls task(0) ... task(count - 1), each once, on up to parallel_width()
// threads (the calling thread among them), and returns when every call has
// returned. Pieces are handed out in ascending order. A task must not throw.
// If a thread cannot be started, the pieces run on the threads that could
// (at least the calling one): the results are the same, only slower.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace platform
