#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz), writes their seed corpora and runs each
# target for a bounded time under ASan and UBSan, all at once. Any crash, leak,
# sanitizer report or hang of an input fails the run; the input that did it is
# left in build/fuzz/artifacts.
#   fuzz/run_fuzzers.sh [seconds per target, default 30] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

if [ ${#targets[@]} -eq 0 ]; then
  targets=(parameter_file index_file data_file record_ops mendall uplevel)
  # The archive reading is built where the archive library is installed.
  [ -x build/fuzz/fuzz/fuzz_archive ] && targets+=(archive)
fi

out=build/fuzz
rm -rf "$out/seeds" "$out/corpus" "$out/artifacts" "$out/logs"
mkdir -p "$out/corpus" "$out/artifacts" "$out/logs"
"$out/fuzz/crv_fuzz_seeds" "$out/seeds"

pids=()
for t in "${targets[@]}"; do
  cp -r "$out/seeds/$t" "$out/corpus/$t"
  # shelver reads an archive in a child process limited to 1 GB of address
  # space; here the sanitizer's allocator refuses what that limit would.
  vars=()
  [ "$t" = archive ] &&
    vars=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=1024")
  env "${vars[@]}" "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$PWD/$out/artifacts/$t-" \
    "$out/corpus/$t" >"$out/logs/$t.txt" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$out/logs/$t.txt"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: ${runs:-?} inputs in ${seconds} s, no crash"
  else
    failed=1
    echo "fuzz_$t: FAILED, see $log and $out/artifacts/"
    grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -5 || true
  fi
done
exit $failed
