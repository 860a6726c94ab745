#!/usr/bin/env bash
# The emulator of the windows preset: runs one test executable under wine. Each
# wine prefix has one wineserver, and a wineserver serves its programs one
# request at a time, so eight tests in one prefix wait on it; ctest therefore
# hands each test a prefix (tests/wine_prefixes.json) and sets
# CTEST_RESOURCE_GROUP_0_WINE to "id:N,slots:1": prefix 1 is $WINEPREFIX (or
# build/wineprefix), prefix N the same name with ".N" after it, as
# tests/wine_prefix.sh sets them up. Without a prefix handed out (ctest run
# without the resource file, or a test listing) the test runs in prefix 1.
#
# Wine has been seen, rarely and on a loaded machine, to end a program with a
# failure status before any of it ran. A test executable always prints before it
# ends, so a run that failed with nothing on standard output never ran: it is run
# again, at most twice more, and said on standard error. Any run that printed
# anything, or succeeded, stands.
base="${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}"
id=1
case "${CTEST_RESOURCE_GROUP_0_WINE:-}" in
  id:*) id="${CTEST_RESOURCE_GROUP_0_WINE#id:}"; id="${id%%,*}" ;;
esac
if [ "$id" = 1 ]; then WINEPREFIX="$base"; else WINEPREFIX="$base.$id"; fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"

# Wine maps the shared user data at a fixed address; with the address space laid
# out at random something else was there about once in ten thousand starts
# ("failed to map the shared user data: c0000018" with WINEDEBUG=err+all, status
# 1, nothing printed). The tests run with the layout fixed (setarch -R, which
# every program they start keeps): 24000 starts so had no such failure.
run_wine=(wine)
if setarch "$(uname -m)" -R true 2>/dev/null; then run_wine=(setarch "$(uname -m)" -R wine); fi

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  "${run_wine[@]}" "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$out" ]; then break; fi
  echo "wine_test.sh: wine ended ${1##*/} with status $status and nothing on standard output" \
    "(attempt $attempt of 3)" >&2
done
exit "$status"
