// Test seams are read from the environment only in builds that carry the tests.
#include "platform/test_seam.h"

#include <cstdlib>

namespace platform {

const char* test_seam(const char* name) {
#ifdef CRV_TEST_SEAMS
    return std::getenv(name);
#else
    (void)name;
    return nullptr;
#endif
}

}  // namespace platform
