#!/usr/bin/env bash
# Cross-builds the Windows executables and their tests (preset windows) and runs
# the suite under wine, in the prefix tests/wine_prefix.sh sets up. Extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/wine_prefix.sh
cmake --preset windows
cmake --build --preset windows
ctest --preset windows "$@"
