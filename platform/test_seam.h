// Test seams: the environment variables through which tests arm fault injection,
// crash points, transfer counts and a fixed date in the real programs. Only a
// build configured with CRV_TEST_SEAMS (every build that has the tests) reads
// them; a release build never looks at the environment.
#pragma once

namespace platform {

// The value of the seam variable `name`, or nullptr when it is unset or the
// build has no test seams.
const char* test_seam(const char* name);

}  // namespace platform
