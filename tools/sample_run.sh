#!/usr/bin/env bash
# Shows what UPLEVEL does, in about a minute: builds the programs it needs (the
# default preset, reusing an existing build), writes a sample 3.04 board with
# crvgen into a new directory under sample/, converts it with UPLEVEL answering
# yes, then lists the files that remain, counts the users, messages and file
# entries through the record manager (crvstat) and checks the set (crvcheck).
#
# Usage: tools/sample_run.sh [crvgen options]   e.g. --users 500 --seed 7
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
cd "$root"

say() { printf '\n== %s\n' "$*"; }
list_files() {
    (cd "$1" && for f in *; do printf '  %-14s %9s bytes\n' "$f" "$(stat -c %s "$f")"; done)
}

if [ ! -f "$build/CMakeCache.txt" ]; then
    say "Configuring (cmake --preset default)"
    cmake --preset default >/dev/null
fi
say "Building uplevel, crvgen, crvstat, crvcheck, crvdump"
cmake --build "$build" -j8 --target uplevel crvgen crvstat crvcheck crvdump >/dev/null

mkdir -p sample
board="$(mktemp -d "$root/sample/board.XXXXXX")"
[ $# -eq 0 ] && set -- --users 200 --messages 300 --files 120

say "A 3.04 board in ${board#"$root"/}"
"$build/tools/crvgen" "$@" "$board"
cp CRV.P "$board/"
list_files "$board"

say "UPLEVEL, answering y"
# The answer is shown after the question as a terminal would echo it, and
# UPLEVEL's report on standard error after that.
report="$(mktemp)"
status=0
(cd "$board" && echo y | "$build/uplevel/uplevel" 2>"$report") || status=$?
echo y
cat "$report"
rm -f "$report"
[ "$status" -eq 0 ] || exit "$status"

say "Files after the conversion"
list_files "$board"

say "What the 4.20 data set holds, read back through the record manager (crvstat)"
"$build/tools/crvstat" "$board"

say "Read-only check of the set (crvcheck)"
status=0
"$build/tools/crvcheck/crvcheck" "$board" || status=$?

say "Done. The board stays in ${board#"$root"/}; export it with"
echo "  build/default/tools/crvdump/crvdump users ${board#"$root"/} --format csv"
exit "$status"
