#!/usr/bin/env bash
# The programs and tools beside SQLite (the machine's sqlite3 command) doing the
# same work on the same records, measured side by side in one run:
#   - MENDALL -G:Y -F:Y -L:N (every data file and index rebuilt), once with the
#     trees in place and once with every tree stale so that every node is
#     written, against CREATE INDEX of the same four keys, in one transaction, on
#     tables that hold the same live records and, per index, a column with the
#     same key bytes (without the record number of an index with duplicates:
#     SQLite orders equal keys by the row number, which is the record number);
#   - UPLEVEL's conversion of the 3.04 set against inserting the records that
#     conversion writes, in one transaction, into tables whose four indexes exist,
#     read from a database of the same records;
#   - crvcheck of the board against PRAGMA integrity_check of those tables with
#     their indexes;
#   - crvdump users, messages and files (JSON lines) against sqlite3 -json of the
#     same rows: tables imported from crvdump's own CSV of the board;
#   - SHELVER adding 5,000 new files (-N) to the converted board against 5,000
#     INSERT OR IGNORE, one transaction, into its file-area table with both of its
#     indexes (the file-name one unique);
#   - the link check (mendall -G:N -F:N -L:Y) against a recursive query that walks
#     every text chain, one lookup by primary key per text piece.
# Everything is prepared outside the timed part; each timed run that writes
# starts from a fresh copy, and the files a run reads or writes (the board, the
# SQLite database) are synced before it, so that no run starts with dirty pages.
# The program, its counterpart and its I/O floor run alternately, RUNS times each
# (default 5); the medians are printed with their ratio (this project / SQLite),
# the floor and the program's time over it, and the peak memory (maximum resident
# set) of both sides. The floor is what the program's job cannot do without, done
# by bench/io_floor in one process with the same plain calls: read its input
# once, write and sync its output, unlink what it must. SQLite keeps its defaults
# (rollback journal, full syncs), as the programs keep theirs. Usage:
#   bench/versus_sqlite.sh [BUILD_DIR] [SIZE ...]        (default sizes: 0.1 1 limit)
# A SIZE s is s times the board of 32000 users, 30000 messages and 20000 file
# entries, made by tools/crvgen as a 3.04 set and converted by UPLEVEL (the
# converted board is the one MENDALL rebuilds and the tools read). "limit" is the
# format's limit: for MENDALL, crvcheck, crvdump and the link check every data
# file filled to record number 65535 by bench/full_board. For UPLEVEL, whose 3.04
# counts stop at 32767, MSGTEXT.DAT reaches record 65535: 32767 users and file
# entries, and 13107 messages whose texts fill their whole 1024-byte blocks
# (lines without an empty one), five text pieces each; SHELVER adds its files to
# that converted board (the full one has no record number left).
# The files lie under WORK (default: a new directory under TMPDIR or /tmp), which
# is removed at the end. STRACE=1 adds the strace -c summary of one more run of
# each program at each size; VERBOSE=1 prints every run's time.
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
io_floor=$build_dir/bench/io_floor
crvcheck=$build_dir/tools/crvcheck/crvcheck
crvdump=$build_dir/tools/crvdump/crvdump
shelver=$build_dir/shelver/shelver
for program in "$mendall" "$uplevel" "$crvgen" "$full_board" "$io_floor" "$crvcheck" "$crvdump" \
    "$shelver"; do
    [ -x "$program" ] || { echo "no $program: build $build_dir first" >&2; exit 1; }
done
for tool in sqlite3 od awk /usr/bin/time; do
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

# run_timed DIR COMMAND...: syncs the files of DIR and of $work (the databases),
# runs the command in DIR, its input from $input, and prints its wall time; the
# output goes to $work/out, the exit status must be 0.
input=/dev/null
run_timed() {
    dir=$1
    shift
    sync_files "$dir"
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

# sync_files DIR: every file of DIR and the databases on disk, nothing dirty.
sync_files() {
    find "$1" "$work" -maxdepth 1 -type f -print0 | xargs -0 sync --data 2>/dev/null || sync
}

# peak_kb DIR COMMAND...: the maximum resident set of one run, in KB.
peak_kb() {
    dir=$1
    shift
    (cd "$dir" && /usr/bin/time -f %M -o "$work/rss" "$@" <"$input" >/dev/null 2>&1) || true
    tail -n 1 "$work/rss"
}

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

# The index files of CRV.P and its node size, for the stale trees.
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

# The stale copies MENDALL rebuilds have one byte of node 1 of each index
# changed, so that no tree is found already as the rebuild makes it and every
# node is written (a set converted by UPLEVEL holds the trees MENDALL builds, and
# its rebuild then writes no node).
spoil_trees() {
    for index in $index_files; do
        at=$((node_size + 7))
        byte=$(od -An -tu1 -j "$at" -N1 "$1/$index" | tr -d ' ')
        printf "\\$(printf %o $(( (${byte:-0} ^ 255) )))" |
            dd of="$1/$index" bs=1 seek="$at" conv=notrunc status=none
    done
}

# chain_tables BOARD: SQL for the link check's counterpart: a table of the live
# headers' first pieces and one of every text piece's mark and next link.
chain_tables() {
    echo "BEGIN;"
    echo "CREATE TABLE message(recno INTEGER PRIMARY KEY, first INTEGER);"
    echo "CREATE TABLE piece(recno INTEGER PRIMARY KEY, mark INTEGER, next INTEGER);"
    od -An -v -tu1 -w114 "$1/MSGHEAD.DAT" | awk 'NR > 2 && NF == 114 && $1 != 255 {
        printf "INSERT INTO message VALUES(%d,%d);\n", NR - 1, $84 + 256 * $85 }'
    od -An -v -tu1 -w256 "$1/MSGTEXT.DAT" | awk 'NR > 1 && NF == 256 {
        printf "INSERT INTO piece VALUES(%d,%d,%d);\n", NR - 1, $1, $2 + 256 * $3 }'
    echo "COMMIT;"
}

# shelver_inserts N: SQL adding the N files SHELVER adds, as rows of the file-area
# table: the name key, the area key (area 1 and the name) and a 107-byte record.
shelver_inserts() {
    awk -v n="$1" 'BEGIN {
        for (c = 32; c < 127; ++c) hex[sprintf("%c", c)] = sprintf("%02x", c)
        print "BEGIN;"
        for (i = 1; i <= n; ++i) {
            name = sprintf("N%05d.BIN", i); key = ""
            for (k = 1; k <= length(name); ++k) key = key hex[substr(name, k, 1)]
            while (length(key) < 30) key = key "00"
            printf "INSERT OR IGNORE INTO udhead(k2,k3,rec) VALUES(X'\''%s'\'',X'\''01%s'\'',zeroblob(107));\n", key, key
        }
        print "COMMIT;" }'
}

# median_of KEY: the median of the times noted under KEY.
declare -A times
note() { times[$1]="${times[$1]:-} $2"; }
median_of() { echo "${times[$1]}" | median; }

declare -A peak
printf "%-6s %-38s %8s %9s %9s %6s %9s %6s %8s %8s\n" size work records "project s" \
    "SQLite s" ratio "floor s" /floor "proj MB" "SQLite MB"
for size in $sizes; do
    times=()
    peak=()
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
    # The tools' board must be a real one: sound, every text whole.
    "$crvcheck" "$work/mendall_board" >/dev/null ||
        { echo "crvcheck does not find the board of size $size sound" >&2; exit 1; }
    for kind in users messages files; do
        "$crvdump" "$kind" "$work/mendall_board" >/dev/null 2>"$work/dump_warnings" ||
            { echo "crvdump $kind fails on the board of size $size:" >&2; head -3 "$work/dump_warnings" >&2; exit 1; }
    done

    # SQLite's side: the records of the board MENDALL rebuilds, and of the converted
    # board, with an empty set of tables whose indexes exist to insert them into.
    records_db "$work/mendall_board" "$work/mendall_records.db"
    { echo "BEGIN;"; index_statements; echo "COMMIT;"; } >"$work/create_indexes.sql"
    cp "$work/mendall_records.db" "$work/indexed.db"
    sqlite3 "$work/indexed.db" ".read $work/create_indexes.sql"
    records_db "$work/board" "$work/uplevel_records.db"
    cp "$work/uplevel_records.db" "$work/board_indexed.db"
    { echo "BEGIN;"; index_statements; echo "COMMIT;"; } | sqlite3 "$work/board_indexed.db"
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
    rm -f "$work/dump.db" "$work/links.db"
    for kind in users messages files; do
        "$crvdump" "$kind" "$work/mendall_board" --format csv >"$work/$kind.csv"
        sqlite3 "$work/dump.db" ".import --csv $work/$kind.csv $kind"
        rm -f "$work/$kind.csv"
    done
    chain_tables "$work/mendall_board" | sqlite3 "$work/links.db"
    echo "WITH RECURSIVE walk(piece) AS (SELECT first FROM message UNION ALL
          SELECT p.next FROM walk JOIN piece p ON p.recno = walk.piece
          WHERE p.mark != 255 AND p.next != 0) SELECT count(*) FROM walk;" >"$work/walk.sql"
    shelver_inserts 5000 >"$work/shelver.sql"
    mkdir -p "$work/new_files/FILES"
    (cd "$work/new_files/FILES" && seq -f 'N%05g.BIN' 1 5000 | xargs touch)

    mendall_records=$(while read -r path length_ table layouts; do
        sqlite3 "$work/mendall_records.db" "SELECT count(*) FROM $table;"
    done <"$work/layout" | awk '{ n += $1 } END { print n }')
    uplevel_records=$((users + messages + files))
    set_files=$(cd "$work/mendall_board" && ls *.DAT)
    data_paths=$(awk '{ print $1 }' "$work/layout")
    index_paths=$index_files
    old_files=$(cd "$work/old" && ls | grep -v '^CRV\.P$')
    new_files=$(cd "$work/board" && ls | grep -v '^CRV\.P$')
    reads_of() { for f in "$@"; do printf -- "-r %s " "$f"; done; }

    # Fresh copies, made outside the timed part.
    fresh() { rm -rf "$work/run"; cp -r "$1" "$work/run"; }
    fresh_db() { cp "$1" "$work/run.db"; }

    for run in $(seq "$runs"); do
        # MENDALL, trees in place and stale, beside CREATE INDEX.
        fresh "$work/mendall_board"
        note mendall "$(run_timed "$work/run" "$mendall" -G:Y -F:Y -L:N)"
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
        fresh "$work/mendall_board"
        spoil_trees "$work/run"
        note stale "$(run_timed "$work/run" "$mendall" -G:Y -F:Y -L:N)"
        fresh_db "$work/mendall_records.db"
        note create_index "$(run_timed "$work" sqlite3 "$work/run.db" ".read $work/create_indexes.sql")"
        fresh "$work/mendall_board"
        # shellcheck disable=SC2046
        note mendall_floor "$(run_timed "$work/run" "$io_floor" $(reads_of $data_paths $index_paths))"
        fresh "$work/mendall_board"
        note stale_floor "$(run_timed "$work/run" "$io_floor" $(reads_of $data_paths) \
            $(for f in $index_paths; do printf -- "-w %s " "$f"; done))"

        # UPLEVEL beside indexed inserts.
        fresh "$work/old"
        input=$work/yes
        note uplevel "$(run_timed "$work/run" "$uplevel")"
        input=/dev/null
        fresh_db "$work/empty.db"
        note insert "$(run_timed "$work" sqlite3 "$work/run.db" ".read $work/insert.sql")"
        fresh "$work/old"
        note uplevel_floor "$(run_timed "$work/run" "$io_floor" $(reads_of $old_files) \
            $(for f in $old_files; do printf -- "-u %s " "$f"; done) \
            $(for f in $new_files; do printf -- "-n %s %s " "$f" "$(wc -c <"$work/board/$f")"; done))"

        # crvcheck beside PRAGMA integrity_check.
        note crvcheck "$(run_timed "$work/mendall_board" "$crvcheck" .)"
        note integrity "$(run_timed "$work" sqlite3 "$work/indexed.db" "PRAGMA integrity_check;")"
        note crvcheck_floor "$(run_timed "$work/mendall_board" "$io_floor" $(reads_of $set_files))"

        # crvdump beside sqlite3 -json; the floor reads the data and writes as many bytes.
        for kind in users messages files; do
            note "dump_$kind" "$(run_timed "$work/mendall_board" "$crvdump" "$kind" .)"
            bytes=$(wc -c <"$work/out")
            note "json_$kind" "$(run_timed "$work" sqlite3 -json "$work/dump.db" "SELECT * FROM $kind;")"
            case $kind in
                users) inputs="USERDESC.DAT" ;;
                messages) inputs="MSGHEAD.DAT MSGTEXT.DAT" ;;
                files) inputs="UDHEAD.DAT" ;;
            esac
            note "dump_${kind}_floor" "$(run_timed "$work/mendall_board" "$io_floor" $(reads_of $inputs) -W "$bytes")"
        done

        # SHELVER adding 5,000 files beside 5,000 INSERT OR IGNORE.
        fresh "$work/board"
        cp -r "$work/new_files/FILES" "$work/run/"
        note shelver "$(run_timed "$work/run" "$shelver" -N 'FILES\')"
        grown="-a UDHEAD.DAT $(( $(wc -c <"$work/run/UDHEAD.DAT") - $(wc -c <"$work/board/UDHEAD.DAT") ))"
        for f in UDKEY1.DAT UDKEY2.DAT; do
            grown="$grown -a $f $(( $(wc -c <"$work/run/$f") - $(wc -c <"$work/board/$f") ))"
        done
        fresh_db "$work/board_indexed.db"
        note shelver_sql "$(run_timed "$work" sqlite3 "$work/run.db" ".read $work/shelver.sql")"
        fresh "$work/board"
        cp -r "$work/new_files/FILES" "$work/run/"
        # shellcheck disable=SC2086
        note shelver_floor "$(run_timed "$work/run" "$io_floor" -o FILES $grown)"

        # The link check beside the recursive walk.
        fresh "$work/mendall_board"
        note links "$(run_timed "$work/run" "$mendall" -G:N -F:N -L:Y)"
        grep -q "End Of Rebuild\.$" "$work/out" || { echo "the link check did not end cleanly" >&2; exit 1; }
        note walk "$(run_timed "$work" sqlite3 "$work/links.db" ".read $work/walk.sql")"
        note links_floor "$(run_timed "$work/mendall_board" "$io_floor" -r MSGHEAD.DAT -r MSGKEY.DAT -r MSGTEXT.DAT)"
    done

    # Peak memory: one more run of each side, outside the timed part.
    fresh "$work/mendall_board"; peak[mendall]=$(peak_kb "$work/run" "$mendall" -G:Y -F:Y -L:N)
    fresh "$work/mendall_board"; spoil_trees "$work/run"; peak[stale]=$(peak_kb "$work/run" "$mendall" -G:Y -F:Y -L:N)
    fresh_db "$work/mendall_records.db"; peak[create_index]=$(peak_kb "$work" sqlite3 "$work/run.db" ".read $work/create_indexes.sql")
    fresh "$work/old"; input=$work/yes; peak[uplevel]=$(peak_kb "$work/run" "$uplevel"); input=/dev/null
    fresh_db "$work/empty.db"; peak[insert]=$(peak_kb "$work" sqlite3 "$work/run.db" ".read $work/insert.sql")
    peak[crvcheck]=$(peak_kb "$work/mendall_board" "$crvcheck" .)
    peak[integrity]=$(peak_kb "$work" sqlite3 "$work/indexed.db" "PRAGMA integrity_check;")
    for kind in users messages files; do
        peak[dump_$kind]=$(peak_kb "$work/mendall_board" "$crvdump" "$kind" .)
        peak[json_$kind]=$(peak_kb "$work" sqlite3 -json "$work/dump.db" "SELECT * FROM $kind;")
    done
    fresh "$work/board"; cp -r "$work/new_files/FILES" "$work/run/"; peak[shelver]=$(peak_kb "$work/run" "$shelver" -N 'FILES\')
    fresh_db "$work/board_indexed.db"; peak[shelver_sql]=$(peak_kb "$work" sqlite3 "$work/run.db" ".read $work/shelver.sql")
    fresh "$work/mendall_board"; peak[links]=$(peak_kb "$work/run" "$mendall" -G:N -F:N -L:Y)
    peak[walk]=$(peak_kb "$work" sqlite3 "$work/links.db" ".read $work/walk.sql")

    if [ "${VERBOSE:-0}" = 1 ]; then
        for key in "${!times[@]}"; do echo "  runs $key:${times[$key]}"; done | sort
    fi
    # row LABEL RECORDS PROJECT SQLITE FLOOR
    row() {
        awk -v size="$size" -v label="$1" -v n="$2" -v p="$(median_of "$3")" -v s="$(median_of "$4")" \
            -v f="$(median_of "$5")" -v pm="${peak[$3]}" -v sm="${peak[$4]}" 'BEGIN {
            printf "%-6s %-38s %8d %9.4f %9.4f %6.2f %9.4f %6.2f %8.1f %8.1f\n", size, label, n, p, s,
                p / s, f, p / f, pm / 1024, sm / 1024 }'
    }
    row "MENDALL -G:Y -F:Y -L:N / CREATE INDEX" "$mendall_records" mendall create_index mendall_floor
    row "  the same, every node written" "$mendall_records" stale create_index stale_floor
    row "UPLEVEL / indexed INSERT" "$uplevel_records" uplevel insert uplevel_floor
    row "crvcheck / PRAGMA integrity_check" "$mendall_records" crvcheck integrity crvcheck_floor
    for kind in users messages files; do
        row "crvdump $kind / sqlite3 -json" "$(sqlite3 "$work/dump.db" "SELECT count(*) FROM $kind;")" \
            "dump_$kind" "json_$kind" "dump_${kind}_floor"
    done
    row "SHELVER 5000 files / INSERT OR IGNORE" 5000 shelver shelver_sql shelver_floor
    row "link check -L:Y / recursive walk" "$(sqlite3 "$work/links.db" "SELECT count(*) FROM piece;")" \
        links walk links_floor

    if [ "${STRACE:-0}" = 1 ]; then
        fresh "$work/mendall_board"
        spoil_trees "$work/run"
        strace_summary "MENDALL -G:Y -F:Y -L:N, every node written" "$work/run" "$mendall" -G:Y -F:Y -L:N
        fresh "$work/old"
        input=$work/yes
        strace_summary "UPLEVEL" "$work/run" "$uplevel"
        input=/dev/null
        strace_summary "crvcheck" "$work/mendall_board" "$crvcheck" .
        for kind in users messages files; do
            strace_summary "crvdump $kind" "$work/mendall_board" "$crvdump" "$kind" .
        done
        fresh "$work/board"
        cp -r "$work/new_files/FILES" "$work/run/"
        strace_summary "SHELVER -N, 5000 files" "$work/run" "$shelver" -N 'FILES\'
        fresh "$work/mendall_board"
        strace_summary "link check -G:N -F:N -L:Y" "$work/run" "$mendall" -G:N -F:N -L:Y
    fi
    rm -rf "$work/new_files"
done
