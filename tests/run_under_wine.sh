#!/usr/bin/env bash
# Cross-builds the Windows executables and their tests (preset windows) and runs
# the suite under wine, eight tests at a time over the four wine prefixes
# tests/wine_prefixes.json lists (set up by tests/wine_prefix.sh). Extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
CRV_WINE_PREFIXES=4
source tests/wine_prefix.sh
cmake --preset windows
cmake --build --preset windows
ctest --preset windows "$@"
