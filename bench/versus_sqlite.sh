#!/usr/bin/env bash
# MENDALL's forced rebuild and UPLEVEL's conversion beside SQLite (the machine's
# sqlite3 command) doing the same work on the same records, measured in one run:
#   - MENDALL -G:Y -F:Y -L:N (every data file and index rebuilt) against CREATE INDEX
#     of the same four keys, in one transaction, on tables that hold the same live
#     records and, per index, a column with the same key bytes (without the record
#     number of an index with duplicates: SQLite orders equal keys by the row number,
#     which is the record number);
#   - UPLEVEL's conversion of the 3.04 set against inserting the records that
#     conversion writes, in one transaction, into tables whose four indexes exist,
#     read from a database of the same records.
# The tables are loaded outside the timed part; each timed run starts from a fresh
# copy of its files (made outside the timed part too). The program and its
# counterpart run alternately, RUNS times each (default 5); the medians and their
# ratio (this project / SQLite) are printed, with the median time of cat reading
# the board's data files once. SQLite keeps its defaults (rollback journal, full
# syncs), as the programs keep theirs. Usage:
#   bench/versus_sqlite.sh [BUILD_DIR] [SIZE ...]        (default sizes: 0.1 1 limit)
# A SIZE s is s times the board of 32000 users, 30000 messages and 20000 file
# entries, made by tools/crvgen as a 3.04 set and converted by UPLEVEL (the
# converted board is the one MENDALL rebuilds). "limit" is the format's limit: for
# MENDALL every data file filled to record number 65535 by bench/full_board. For
# UPLEVEL, whose 3.04 counts stop at 32767, MSGTEXT.DAT reaches record 65535:
# 32767 users and file entries, and 13107 messages whose texts fill their whole
# 1024-byte blocks (lines without an empty one), five text pieces each.
# The files lie under WORK (default: a new directory under TMPDIR or /tmp), which
# is removed at the end. STRACE=1 adds the strace -c summary of one more run of
# each program at each size. STALE=1 changes a byte of every index tree in each
# copy MENDALL rebuilds, so that every node is written anew (see spoil_trees).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-0.1 1 limit}
runs=${RUNS:-5}
mendall=$build_dir/mendall/mendall
uplevel=$build_dir/uplevel/uplevel
crvgen=$build_dir/tools/crvgen
full_board=$build_dir/bench/full_board
for program in "$mendall" "$uplevel" "$crvgen" "$full_board"; do
    [ -x "$program" ] || { echo "no $program: build $build_dir first" >&2; exit 1; }
done
for tool in sqlite3 od awk; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ "${STRACE:-0}" = 1 ]; then
    command -v strace >/dev/null || { echo "STRACE=1 needs strace" >&2; exit 1; }
fi

work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/versus_sqlite.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir/CRV.P" "$work/CRV.P"

# The file set of CRV.P, one line per data file:
#   PATH RECORD_LENGTH TABLE [KEY_NUMBER:DUPLICATES:OFFSET,LENGTH[,OFFSET,LENGTH...]] ...
awk '
    { for (i = 1; i <= NF; ++i) token[++n] = $i }
    END {
        files = token[4]; t = 6
        for (f = 0; f < files; ++f) {
            path = token[t]; length_ = token[t + 1]; indexes = token[t + 2]; t += 3
            table = tolower(path); sub(/\..*$/, "", table)
            line = path " " length_ " " table
            for (k = 0; k < indexes; ++k) {
                key = token[t]; duplicates = token[t + 4]; segments = token[t + 7]; t += 8
                layout_ = key ":" duplicates ":"
                for (s = 0; s < segments; ++s) {
                    layout_ = layout_ (s ? "," : "") token[t] "," token[t + 1]; t += 2
                }
                line = line " " layout_
            }
            print line
        }
    }' "$work/CRV.P" >"$work/layout"

# schema WITH_INDEXES: the tables, and their indexes when WITH_INDEXES is 1.
schema() {
    while read -r path length_ table layouts; do
        columns="recno INTEGER PRIMARY KEY"
        for layout_ in $layouts; do columns="$columns, k${layout_%%:*} BLOB"; done
        echo "CREATE TABLE $table($columns, rec BLOB);"
    done <"$work/layout"
    [ "$1" = 1 ] && index_statements
    return 0
}

# One CREATE INDEX per index of CRV.P; UNIQUE for an index without duplicates
# whose keys are all different (MENDALL would reject the later of equal keys).
index_statements() {
    while read -r path length_ table layouts; do
        for layout_ in $layouts; do
            key=${layout_%%:*}
            rest=${layout_#*:}
            unique=""
            [ "${rest%%:*}" = 0 ] && [ ! -e "$work/repeated_k$key" ] && unique="UNIQUE "
            echo "CREATE ${unique}INDEX i$key ON $table(k$key);"
        done
    done <"$work/layout"
}

# records_db BOARD DB: a database of the board's live records (first byte not 0xFF)
# with their key columns, no indexes. Notes in $work which unique keys repeat.
records_db() {
    board=$1
    db=$2
    rm -f "$db" "$work"/repeated_k*
    {
        echo "BEGIN;"
        schema 0
        while read -r path length_ table layouts; do
            od -An -v -tx1 -w"$length_" "$board/$path" | awk -v length_="$length_" \
                -v table="$table" -v layouts="$layouts" -v repeated="$work/repeated_k" '
                BEGIN {
                    header = int((length_ + 127) / length_)
                    keys = split(layouts, layout_, " ")
                    for (k = 1; k <= keys; ++k) {
                        split(layout_[k], part, ":")
                        number[k] = part[1]; unique[k] = part[2] == 0
                        segments[k] = split(part[3], segment, ",") / 2
                        for (s = 1; s <= segments[k]; ++s) {
                            offset[k, s] = segment[2 * s - 1]; width[k, s] = segment[2 * s]
                        }
                    }
                }
                {
                    recno = NR - 1
                    if (recno < header || NF < length_ || $1 == "ff") next
                    hex = $0; gsub(/ /, "", hex)
                    row = "INSERT INTO " table " VALUES(" recno
                    for (k = 1; k <= keys; ++k) {
                        key = ""
                        for (s = 1; s <= segments[k]; ++s)
                            key = key substr(hex, 2 * offset[k, s] + 1, 2 * width[k, s])
                        row = row ",X'\''" key "'\''"
                        if (unique[k] && seen[k, key]++ == 1) printf "" >(repeated number[k])
                    }
                    print row ",X'\''" hex "'\'');"
                }'
        done <"$work/layout"
        echo "COMMIT;"
    } | sqlite3 "$db"
}

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.4f", e - s }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run_timed DIR COMMAND...: runs the command in DIR, its input from $input, and
# prints its wall time; the output goes to $work/out, the exit status must be 0.
input=/dev/null
run_timed() {
    dir=$1
    shift
    start=$(now)
    (cd "$dir" && "$@" <"$input" >"$work/out" 2>&1) || {
        echo "failed in $dir: $*" >&2
        tail -c 400 "$work/out" >&2
        exit 1
    }
    end=$(now)
    elapsed "$start" "$end"
}

data_files() { awk -v d="$1" '{ printf "%s/%s ", d, $1 }' "$work/layout"; }

echo Y >"$work/yes"

# strace_summary LABEL DIR COMMAND...: the system calls of one run, most frequent first.
strace_summary() {
    label=$1
    dir=$2
    shift 2
    (cd "$dir" && strace -c -o "$work/strace" "$@" <"$input" >/dev/null 2>&1)
    echo "    strace -c of $label:"
    awk '$4 ~ /^[0-9]+$/ && $NF != "total" { print $4, $NF }' "$work/strace" | sort -rn |
        awk '$2 ~ /^(read|pread64|write|pwrite64|fdatasync|fsync)$/ || ++others <= 3 {
                 printf "      %9d %s\n", $1, $2 }'
}

# The index files of CRV.P and its node size, for STALE=1.
index_files=$(awk '
    { for (i = 1; i <= NF; ++i) token[++n] = $i }
    END {
        files = token[4]; t = 6
        for (f = 0; f < files; ++f) {
            indexes = token[t + 2]; t += 3
            for (k = 0; k < indexes; ++k) { printf "%s ", token[t + 1]; t += 8 + 2 * token[t + 7] }
        }
    }' "$work/CRV.P")
node_size=$(awk '{ for (i = 1; i <= NF; ++i) token[++n] = $i } END { print token[3] * 128 }' "$work/CRV.P")

# With STALE=1, every copy MENDALL rebuilds has one byte of node 1 of each index
# changed, so that no tree is found already as the rebuild makes it and every
# node is written (a set converted by UPLEVEL holds the trees MENDALL builds, and
# its rebuild then writes no node).
spoil_trees() {
    [ "${STALE:-0}" = 1 ] || return 0
    for index in $index_files; do
        at=$((node_size + 7))
        byte=$(od -An -tu1 -j "$at" -N1 "$1/$index" | tr -d ' ')
        printf "\\$(printf %o $(( (${byte:-0} ^ 255) )))" |
            dd of="$1/$index" bs=1 seek="$at" conv=notrunc status=none
    done
}

printf "%-6s %-34s %8s %10s %10s %7s %8s\n" size work records "project s" "SQLite s" ratio "cat s"
for size in $sizes; do
    rm -rf "$work/old" "$work/board" "$work/mendall_board"
    if [ "$size" = limit ]; then
        users=32767 messages=13107 files=32767
    else
        users=$(awk -v s="$size" 'BEGIN { printf "%d", 32000 * s }')
        messages=$(awk -v s="$size" 'BEGIN { printf "%d", 30000 * s }')
        files=$(awk -v s="$size" 'BEGIN { printf "%d", 20000 * s }')
    fi
    "$crvgen" --users "$users" --messages "$messages" --files "$files" "$work/old" >/dev/null
    if [ "$size" = limit ]; then
        # Lines of 63 characters and their NUL, 16 a block: each text is the whole block.
        { head -c $((messages * 16 * 63)) /dev/zero | tr '\0' x | fold -w 63; echo; } |
            tr '\n' '\0' >"$work/old/MSGTEXT.DAT"
    fi
    cp "$work/CRV.P" "$work/old/"
    cp -r "$work/old" "$work/board"
    (cd "$work/board" && "$uplevel" <"$work/yes" >/dev/null 2>&1) || { echo "uplevel failed at size $size" >&2; exit 1; }
    if [ "$size" = limit ] && [ "$(wc -c <"$work/board/MSGTEXT.DAT")" -ne $((65536 * 256)) ]; then
        echo "the converted MSGTEXT.DAT does not end at record 65535" >&2
        exit 1
    fi
    if [ "$size" = limit ]; then
        mkdir "$work/mendall_board"
        cp "$work/CRV.P" "$work/mendall_board/"
        "$full_board" 65535 "$work/mendall_board" >/dev/null
    else
        cp -r "$work/board" "$work/mendall_board"
    fi

    # SQLite's side: the records of the board MENDALL rebuilds, and of the converted
    # board, with an empty set of tables whose indexes exist to insert them into.
    records_db "$work/mendall_board" "$work/mendall_records.db"
    { echo "BEGIN;"; index_statements; echo "COMMIT;"; } >"$work/create_indexes.sql"
    records_db "$work/board" "$work/uplevel_records.db"
    rm -f "$work/empty.db"
    schema 1 | sqlite3 "$work/empty.db"
    {
        echo "ATTACH '$work/uplevel_records.db' AS source;"
        echo "BEGIN;"
        while read -r path length_ table layouts; do
            echo "INSERT INTO main.$table SELECT * FROM source.$table;"
        done <"$work/layout"
        echo "COMMIT;"
    } >"$work/insert.sql"
    mendall_records=$(while read -r path length_ table layouts; do
        sqlite3 "$work/mendall_records.db" "SELECT count(*) FROM $table;"
    done <"$work/layout" | awk '{ n += $1 } END { print n }')
    uplevel_records=$((users + messages + files))

    mendall_times="" index_times="" uplevel_times="" insert_times="" cat_times=""
    for run in $(seq "$runs"); do
        rm -rf "$work/run"
        cp -r "$work/mendall_board" "$work/run"
        spoil_trees "$work/run"
        mendall_times="$mendall_times $(run_timed "$work/run" "$mendall" -G:Y -F:Y -L:N)"
        grep -q "End Of Rebuild\.$" "$work/out" || { echo "mendall did not end cleanly" >&2; exit 1; }
        if [ "$run" = 1 ]; then
            # The index tables must hold exactly the keys MENDALL put in its indexes.
            keys=$(sed -n 's/.*rebuild complete (\([0-9]*\) entries).*/\1/p' "$work/out" |
                awk '{ n += $1 } END { print n }')
            rows=$(while read -r path length_ table layouts; do
                for layout_ in $layouts; do sqlite3 "$work/mendall_records.db" "SELECT count(*) FROM $table;"; done
            done <"$work/layout" | awk '{ n += $1 } END { print n }')
            rejected=$(grep -c "^Duplicate key rejected" "$work/out" || true)
            [ "$keys" = $((rows - rejected)) ] ||
                { echo "MENDALL indexed $keys keys, the tables hold $rows ($rejected rejected)" >&2; exit 1; }
        fi
        cp "$work/mendall_records.db" "$work/run.db"
        index_times="$index_times $(run_timed "$work" sqlite3 "$work/run.db" ".read $work/create_indexes.sql")"
        cat_times="$cat_times $(run_timed "$work/mendall_board" sh -c "cat $(data_files .) >/dev/null")"

        rm -rf "$work/run"
        cp -r "$work/old" "$work/run"
        input=$work/yes
        uplevel_times="$uplevel_times $(run_timed "$work/run" "$uplevel")"
        input=/dev/null
        cp "$work/empty.db" "$work/run.db"
        insert_times="$insert_times $(run_timed "$work" sqlite3 "$work/run.db" ".read $work/insert.sql")"
    done
    [ "${VERBOSE:-0}" = 1 ] && printf "  runs: mendall%s / index%s / uplevel%s / insert%s\n" \
        "$mendall_times" "$index_times" "$uplevel_times" "$insert_times"
    m=$(echo "$mendall_times" | median)
    i=$(echo "$index_times" | median)
    u=$(echo "$uplevel_times" | median)
    n=$(echo "$insert_times" | median)
    c=$(echo "$cat_times" | median)
    awk -v size="$size" -v m="$m" -v i="$i" -v u="$u" -v n="$n" -v c="$c" \
        -v mr="$mendall_records" -v ur="$uplevel_records" 'BEGIN {
        printf "%-6s %-34s %8d %10.4f %10.4f %7.2f %8.4f\n", size, "MENDALL -G:Y -F:Y -L:N / CREATE INDEX", mr, m, i, m / i, c
        printf "%-6s %-34s %8d %10.4f %10.4f %7.2f\n", size, "UPLEVEL / indexed INSERT", ur, u, n, u / n }'

    if [ "${STRACE:-0}" = 1 ]; then
        rm -rf "$work/run"
        cp -r "$work/mendall_board" "$work/run"
        spoil_trees "$work/run"
        strace_summary "MENDALL -G:Y -F:Y -L:N" "$work/run" "$mendall" -G:Y -F:Y -L:N
        rm -rf "$work/run"
        cp -r "$work/old" "$work/run"
        input=$work/yes
        strace_summary "UPLEVEL" "$work/run" "$uplevel"
        input=/dev/null
    fi
done
