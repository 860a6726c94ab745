#!/usr/bin/env bash
# Full sweeps over the real programs: a UPLEVEL conversion of a generated board
# (200 users, 200 messages, 200 file entries), a SHELVER run adding 50 files and
# MENDALL rebuilds, and crvmaint's reclaim, purge and files on a converted board,
# are ended at each of their writes (UPLEVEL also at each rename and each
# deletion of an original), then meet a power loss at each write that drops what
# was not synced; each transfer of a UPLEVEL, SHELVER, MENDALL and crvmaint run is failed
# in turn (positioning, short read or write, and a disk failing from there on).
# MENDALL must recover SHELVER's, MENDALL's and crvmaint's sets (crvmaint may
# leave deleted what it was to delete, and pieces no message reaches); a UPLEVEL
# point must leave the originals untouched, `uplevel --undo` must give them back
# (or, once the deletions began, finish them), and converting again must give
# the clean run's bytes. Each sweep prints its counts and time; the exit status is 0 only when
# every point recovered.
#   tests/reliability/run_sweeps.sh [BUILD_DIR]     (default build/default)
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
sweep="$build/tests/reliability_sweep"
if [ ! -x "$sweep" ]; then
  echo "no $sweep: build the tests first (cmake --build $build)" >&2
  exit 2
fi

status=0
for args in "crash uplevel" "crash shelver --files 50" \
            "crash mendall --users 100 --messages 100 --files 100" \
            "power uplevel" "power shelver --files 50" \
            "power mendall --users 100 --messages 100 --files 100" \
            "power mendall-forced --users 100 --messages 100 --files 100" \
            "fault uplevel" "fault shelver --files 50" \
            "fault mendall --users 100 --messages 100 --files 100" \
            "crash crvmaint-reclaim" "crash crvmaint-purge" "crash crvmaint-files" \
            "power crvmaint-reclaim" "power crvmaint-purge" "power crvmaint-files" \
            "fault crvmaint-reclaim" "fault crvmaint-purge" "fault crvmaint-files"; do
  # shellcheck disable=SC2086
  if ! "$sweep" $args; then status=1; fi
done
exit $status
