#!/usr/bin/env bash
# Runs one session with the Linux build (build/default) and again with the
# Windows executables under wine (build/windows, or the build directory given),
# and compares what they leave: a generated 3.04 board is converted, repaired,
# given two new files, checked, counted and exported in both formats, and every
# file of the board, every line on standard output and standard error and every
# exit status must be the same. Exits 1 and shows the differences when not.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
linux="$root/build/default"
windows="$(cd "${1:-$root/build/windows}" && pwd)"
source tests/wine_prefix.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"; wine_prefix_stop' EXIT

# With the address space laid out at random, wine's fixed map of the shared user
# data was taken once in about ten thousand starts (see tests/wine_test.sh).
run_wine=(wine)
if setarch "$(uname -m)" -R true 2>/dev/null; then run_wine=(setarch "$(uname -m)" -R wine); fi

# Runs one Windows executable under wine. Wine has been seen, once in many runs,
# to end a program with status 1 before it ran at all: no output on either
# stream, where every failure of ours says why. Such a run is tried again (at
# most twice more, with the same input) and noted in $work/wine_retries, which
# is outside what is compared and printed at the end; any run that printed
# anything, or succeeded, stands as it is.
wine_run() {
  local in out err status attempt
  in="$(mktemp)" out="$(mktemp)" err="$(mktemp)"
  if [ -t 0 ]; then : >"$in"; else cat >"$in" 2>/dev/null || true; fi
  for attempt in 1 2 3; do
    "${run_wine[@]}" "$@" <"$in" >"$out" 2>"$err"
    status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
    echo "wine ended ${*##*/} with status $status and no output (attempt $attempt)" \
      >>"$work/wine_retries"
  done
  cat "$out"
  cat "$err" >&2
  rm -f "$in" "$out" "$err"
  return "$status"
}

session() { # DIR RUNNER BIN EXT
  local d="$1" run="$2" bin="$3" x="$4"
  set +e  # every exit status is recorded and compared, none ends the session
  mkdir -p "$d/board" "$d/out" "$d/files"
  printf 'hello\r\nworld\x1a tail\n' > "$d/files/A.TXT"
  printf 'bin' > "$d/files/B.ZIP"
  cd "$d"
  $run "$bin/tools/crvgen$x" --seed 7 --users 50 --messages 80 --files 30 board \
    >out/crvgen.out 2>out/crvgen.err; echo "crvgen $?" >>out/status
  cp "$root/CRV.P" board/
  cd board
  printf 'y\n' | $run "$bin/uplevel/uplevel$x" >../out/uplevel.out 2>../out/uplevel.err
  echo "uplevel $?" >>../out/status
  $run "$bin/mendall/mendall$x" -G:Y -F:Y -L:Y </dev/null >../out/mendall.out 2>../out/mendall.err
  echo "mendall $?" >>../out/status
  printf 'first file\nsecond file\n' | $run "$bin/shelver/shelver$x" -D:3 '..\files\*.*' \
    >../out/shelver.out 2>../out/shelver.err
  echo "shelver $?" >>../out/status
  cd ..
  $run "$bin/tools/crvcheck/crvcheck$x" board >out/crvcheck.out 2>out/crvcheck.err
  echo "crvcheck $?" >>out/status
  $run "$bin/tools/crvcheck/crvcheck$x" board --json >out/crvcheck.json 2>out/crvcheck.jerr
  echo "crvcheck --json $?" >>out/status
  $run "$bin/tools/crvstat$x" board >out/crvstat.out 2>out/crvstat.err
  echo "crvstat $?" >>out/status
  for what in users messages files callers; do
    $run "$bin/tools/crvdump/crvdump$x" "$what" board --format csv >"out/$what.csv" 2>"out/$what.cerr"
    echo "crvdump $what csv $?" >>out/status
    $run "$bin/tools/crvdump/crvdump$x" "$what" board >"out/$what.jsonl" 2>"out/$what.jerr"
    echo "crvdump $what jsonl $?" >>out/status
  done
}

export CRV_TEST_TODAY=2026-05-04
(session "$work/linux" "" "$linux" "")
(session "$work/windows" wine_run "$windows" ".exe")
if [ -f "$work/wine_retries" ]; then
  echo "compare_windows_build: wine runs tried again:" >&2
  cat "$work/wine_retries" >&2
  rm -f "$work/wine_retries"
fi
if diff -r "$work/linux" "$work/windows"; then
  echo "compare_windows_build: the Windows executables left the same files and lines as the Linux build"
else
  echo "compare_windows_build: the Windows executables differ from the Linux build (above)" >&2
  exit 1
fi
