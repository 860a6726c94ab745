#!/bin/sh
# Cost of an UPLEVEL conversion of a large generated 3.04 board: wall time, bytes
# written and block transfers per converted record (user, message or file entry),
# at several sizes, so that the growth can be compared with the size. Transfers
# and bytes come from the block layer's counter dump (CRV_BLK_COUNTS); the bytes
# of the two configuration files, written whole without the block layer, are not
# in that count. Each size is converted RUNS times from a fresh copy; the fastest
# run is shown, and "growth" compares it with the previous size's time, beside the
# ratio of the record counts (what linear growth would give). Usage:
#   bench/uplevel_bench.sh [BUILD_DIR] [SCALE ...]
# A scale s converts 30000*s users, 20000*s messages and 10000*s file entries
# (default scales 0.25 0.5 1; the 3.04 counts stop at 32767). RUNS defaults to 3.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
[ $# -gt 0 ] && shift
scales=${*:-0.25 0.5 1}
runs=${RUNS:-3}
uplevel=$build_dir/uplevel/uplevel
crvgen=$build_dir/tools/crvgen
for program in "$uplevel" "$crvgen"; do
    [ -x "$program" ] || { echo "no $program: build $build_dir first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
count() { sed -n "s/^$1 //p" "$2"; }

printf "  users messages  files  records    wall s  growth (linear)  transfers  per record  bytes written  per record  syncs\n"
previous_records=""
previous_wall=""
for scale in $scales; do
    users=$(awk -v s="$scale" 'BEGIN { printf "%d", 30000 * s }')
    messages=$(awk -v s="$scale" 'BEGIN { printf "%d", 20000 * s }')
    files=$(awk -v s="$scale" 'BEGIN { printf "%d", 10000 * s }')
    "$crvgen" --users "$users" --messages "$messages" --files "$files" "$work/old" >/dev/null
    cp "$source_dir/CRV.P" "$work/old/"
    best=""
    run=1
    while [ "$run" -le "$runs" ]; do
        rm -rf "$work/board"
        cp -r "$work/old" "$work/board"
        start=$(now)
        (cd "$work/board" && echo Y | CRV_BLK_COUNTS="$work/counts" "$uplevel" >"$work/out" 2>&1) || {
            echo "uplevel failed at scale $scale:" >&2
            cat "$work/out" >&2
            exit 1
        }
        end=$(now)
        wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$wall
        fi
        run=$((run + 1))
    done
    # The last run's counts: the conversion is deterministic, so every run's are equal.
    awk -v u="$users" -v m="$messages" -v f="$files" -v wall="$best" \
        -v pn="$previous_records" -v pw="$previous_wall" \
        -v t="$(count transfers "$work/counts")" -v b="$(count bytes_written "$work/counts")" \
        -v syncs="$(count syncs "$work/counts")" 'BEGIN {
        n = u + m + f
        growth = "          -"
        if (pn != "") growth = sprintf("%4.2f (%4.2f)", wall / pw, n / pn)
        printf "%7d %8d %6d %8d %9.3f  %-15s %10d %11.2f %14d %11.1f %6d\n",
               u, m, f, n, wall, growth, t, t / n, b, b / n, syncs }'
    previous_records=$((users + messages + files))
    previous_wall=$best
    rm -rf "$work/old" "$work/board"
done
