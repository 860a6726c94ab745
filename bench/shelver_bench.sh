#!/bin/sh
# Cost of a SHELVER run over a large directory: wall time and block transfers
# per file, first into an empty file area (every file added), then again over
# the same directory (every file already listed). Transfers come from the block
# layer's counter dump (CRV_BLK_COUNTS). Usage:
#   bench/shelver_bench.sh [BUILD_DIR] [SIZE ...]   (default build/default; sizes 1250 2500 5000 10000)
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-1250 2500 5000 10000}
shelver=$build_dir/shelver/shelver
[ -x "$shelver" ] || { echo "no shelver binary in $build_dir" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A one-line creator of an empty file set, built against the library.
cat >"$work/create_set.cpp" <<'CPP'
#include "record_manager/record_manager.h"
int main() { return isam_open_set("CRV.P", OPEN_CREATE) != 0 || isam_close_set() != 0; }
CPP
c++ -std=c++20 -O2 -I"$source_dir" "$work/create_set.cpp" \
    "$build_dir/record_manager/libcrv.a" "$build_dir/platform/libcrv_platform.a" \
    -o "$work/create_set"

now() { date +%s.%N; }

# run_once DIR LABEL N: one -N run, prints wall time and transfers per file.
run_once() {
    start=$(now)
    (cd "$1" && CRV_BLK_COUNTS="$1/counts" "$shelver" -N 'FILES\' </dev/null >"$1/out")
    end=$(now)
    transfers=$(sed -n 's/^transfers //p' "$1/counts")
    reads=$(sed -n 's/^reads //p' "$1/counts")
    writes=$(sed -n 's/^writes //p' "$1/counts")
    total=$(tail -n 1 "$1/out")
    awk -v n="$3" -v label="$2" -v s="$start" -v e="$end" -v t="$transfers" \
        -v r="$reads" -v w="$writes" -v total="$total" 'BEGIN {
        printf "%6d  %-14s %8.3f s  %9d transfers (%d reads, %d writes)  %6.2f per file  [%s]\n",
               n, label, e - s, t, r, w, t / n, total }'
}

printf "     n  run            wall time   block transfers\n"
for n in $sizes; do
    board=$work/board-$n
    mkdir -p "$board/FILES"
    cp "$source_dir/CRV.P" "$board/"
    (cd "$board" && "$work/create_set")
    (cd "$board/FILES" && seq -f 'N%05g.BIN' 1 "$n" | xargs touch)
    run_once "$board" "empty area" "$n"
    run_once "$board" "all listed" "$n"
    rm -rf "$board"
done
