#!/bin/sh
# Cost of a SHELVER run over a large directory: wall time and block transfers
# per file, first into an empty file area (every file added), then again over
# the same directory (every file already listed). Transfers come from the block
# layer's counter dump (CRV_BLK_COUNTS). Each size is run RUNS times (default 3)
# from a fresh file set and the fastest time is shown; "growth" compares the time
# with the previous size's, beside what n log n growth would give. Usage:
#   bench/shelver_bench.sh [BUILD_DIR] [SIZE ...]   (default build/default; sizes 1250 2500 5000 10000)
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-1250 2500 5000 10000}
runs=${RUNS:-3}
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
    "$build_dir/record_manager/libcrv_record_manager.a" "$build_dir/platform/libcrv_platform.a" \
    -o "$work/create_set"

now() { date +%s.%N; }
count() { sed -n "s/^$1 //p" "$2"; }
faster() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# run_once DIR COUNTS: one -N run; sets wall and total (its last line).
run_once() {
    start=$(now)
    (cd "$1" && CRV_BLK_COUNTS="$2" "$shelver" -N 'FILES\' </dev/null >"$1/out")
    end=$(now)
    wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    total=$(tail -n 1 "$1/out")
}

# row N LABEL WALL COUNTS PREVIOUS_N PREVIOUS_WALL TOTAL_LINE
row() {
    awk -v n="$1" -v label="$2" -v wall="$3" -v t="$(count transfers "$4")" \
        -v r="$(count reads "$4")" -v w="$(count writes "$4")" -v pn="$5" -v pw="$6" \
        -v total="$7" 'BEGIN {
        growth = "       -"
        if (pn != "") growth = sprintf("%4.2f (%4.2f)", wall / pw, n * log(n) / (pn * log(pn)))
        printf "%6d  %-11s %8.4f  %-12s %9d %8d %8d  %6.2f   [%s]\n",
               n, label, wall, growth, t, r, w, t / n, total }'
}

printf "     n  run           wall s  growth (nlogn) transfers   reads   writes  per file\n"
previous_n=""
previous_add=""
previous_listed=""
for n in $sizes; do
    board=$work/board
    best_add=""
    best_listed=""
    run=1
    while [ "$run" -le "$runs" ]; do
        rm -rf "$board"
        mkdir -p "$board/FILES"
        cp "$source_dir/CRV.P" "$board/"
        (cd "$board" && "$work/create_set")
        (cd "$board/FILES" && seq -f 'N%05g.BIN' 1 "$n" | xargs touch)
        run_once "$board" "$work/add.counts"
        if faster "$wall" "$best_add"; then best_add=$wall; fi
        total_add=$total
        run_once "$board" "$work/listed.counts"
        if faster "$wall" "$best_listed"; then best_listed=$wall; fi
        run=$((run + 1))
    done
    row "$n" "empty area" "$best_add" "$work/add.counts" "$previous_n" "$previous_add" "$total_add"
    row "$n" "all listed" "$best_listed" "$work/listed.counts" "$previous_n" "$previous_listed" \
        "$total"
    previous_n=$n
    previous_add=$best_add
    previous_listed=$best_listed
done
