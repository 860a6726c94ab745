// Work on hostile input done apart from the program: in a child process with a
// memory and time limit, so that whatever the work runs into (a crash, an
// allocation of gigabytes, a loop that never ends) the program goes on.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Runs work in a child process and gives back its answer; nullopt when it gave
// none: it crashed, went past memory_limit bytes of address space (where the
// system can limit it), or did not answer within timeout_ms (it is then killed).
// The child shares the program's open files but changes none of them and ends
// without flushing the program's buffered output, which is flushed before the
// child is made. (On Windows, which has no fork, the work runs in this process
// without these limits.)
std::optional<std::string> call_isolated(const std::function<std::optional<std::string>()>& work,
                                         long timeout_ms, std::size_t memory_limit);

}  // namespace platform
