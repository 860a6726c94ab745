#!/bin/sh
# Cost of a forced MENDALL rebuild (-G:Y -F:Y -L:Y) of a board whose five data
# files are filled up to record number LAST (65535 is the last a record number can
# name), built by bench/full_board through the record layer. For each size:
#   - the whole run: wall time (fastest of RUNS), its growth from the previous size
#     beside what n log n growth would give, peak memory, block transfers per record;
#   - the rebuild alone (-L:N, on a fresh copy): records read of each data file per
#     record (its bytes read over its size), which must be 1 (the data pass) + the
#     number of its indexes; "extra" counts the records read beyond that; and the
#     index node transfers per key (the reads are runs of many records, the node
#     writes runs of many nodes).
# Transfers come from the block layer's counter dump (CRV_BLK_COUNTS), split by
# block size: every data file of CRV.P has its own record length, and the headers
# (block 0 of each file) are counted apart. Usage:
#   bench/mendall_bench.sh [BUILD_DIR] [LAST ...]     (default 8192 16384 32768 65535; RUNS=3)
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-8192 16384 32768 65535}
runs=${RUNS:-3}
mendall=$build_dir/mendall/mendall
full_board=$build_dir/bench/full_board
for program in "$mendall" "$full_board"; do
    [ -x "$program" ] || { echo "no $program: build $build_dir first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time for the peak memory" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/CRV.P" "$work/CRV.P"

now() { date +%s.%N; }

# The data files of CRV.P as "record_length index_count" lines, and the node size.
awk '
    { for (i = 1; i <= NF; ++i) token[++n] = $i }
    END {
        node_units = token[3]; files = token[4]; t = 6
        for (f = 0; f < files; ++f) {
            length_ = token[t + 1]; indexes = token[t + 2]; t += 3
            print "data", length_, indexes
            for (k = 0; k < indexes; ++k) { segments = token[t + 7]; t += 8 + 2 * segments }
        }
        print "node", node_units * 128
    }' "$work/CRV.P" >"$work/layout"

# run_mendall DIR OPTIONS...: one run in DIR; leaves counts, out and rss in $work.
run_mendall() {
    dir=$1
    shift
    start=$(now)
    (cd "$dir" && CRV_BLK_COUNTS="$work/counts" /usr/bin/time -f "%M" -o "$work/rss" \
        "$mendall" "$@" </dev/null >"$work/out")
    end=$(now)
    wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    grep -q "End Of Rebuild\.$" "$work/out" || {
        echo "mendall did not end cleanly:" >&2
        tail -c 300 "$work/out" >&2
        exit 1
    }
}

printf "   last  records    wall s  growth (nlogn)  peak KB  transfers  per record | rebuild alone: data reads per record by file (expected), extra reads, node transfers per key\n"
previous_records=""
previous_wall=""
for last in $sizes; do
    rm -rf "$work/board"
    mkdir "$work/board"
    cp "$work/CRV.P" "$work/board/"
    "$full_board" "$last" "$work/board" >/dev/null

    best=""
    run=1
    while [ "$run" -le "$runs" ]; do
        rm -rf "$work/copy"
        cp -r "$work/board" "$work/copy"
        run_mendall "$work/copy" -G:Y -F:Y -L:Y
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$wall
        fi
        run=$((run + 1))
    done
    full_transfers=$(sed -n 's/^transfers //p' "$work/counts")
    rss=$(cat "$work/rss")

    rm -rf "$work/copy"
    cp -r "$work/board" "$work/copy"
    run_mendall "$work/copy" -G:Y -F:Y -L:N

    awk -v last="$last" -v wall="$best" -v rss="$rss" -v full="$full_transfers" \
        -v pn="$previous_records" -v pw="$previous_wall" '
        FNR == NR {
            if ($1 == "data") { length_[++files] = $2; indexes[files] = $3 }
            else node = $2
            next
        }
        $1 == "block_size" { reads[$2] = $4; writes[$2] = $6; bytes_read[$2] = $8 }
        END {
            for (f = 1; f <= files; ++f) {
                h = int((length_[f] + 127) / length_[f])
                records[f] = last - h + 1
                all += records[f]
                keys += indexes[f] * records[f]
            }
            growth = "          -"
            if (pn != "") growth = sprintf("%4.2f (%4.2f)", wall / pw, all * log(all) / (pn * log(pn)))
            printf "%7d %8d %9.3f  %-13s %8d %10d %11.2f |", last, all, wall, growth, rss, full, full / all
            for (f = 1; f <= files; ++f) {
                got = bytes_read[length_[f]] / length_[f]
                extra += got - records[f] * (1 + indexes[f])
                printf " %.3f (%d)", got / records[f], 1 + indexes[f]
            }
            printf "  extra %d   %.3f\n", extra, (reads[node] + writes[node]) / keys
            print all >"'"$work/records"'"
        }' "$work/layout" "$work/counts"
    previous_records=$(cat "$work/records")
    previous_wall=$best
done
