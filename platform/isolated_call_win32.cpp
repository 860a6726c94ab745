// call_isolated on Windows: there is no fork, and the one caller (the archive
// reading, which Windows builds do without) keeps its own bounds; the work runs
// in this process.
#include "platform/isolated_call.h"

namespace platform {

std::optional<std::string> call_isolated(const std::function<std::optional<std::string>()>& work,
                                         long, std::size_t) {
    return work();
}

}  // namespace platform
