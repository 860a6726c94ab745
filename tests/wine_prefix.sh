# Sourced by the scripts that run the Windows executables under wine: wine
# prefixes of their own (build/wineprefix, and build/wineprefix.2 up to
# .$CRV_WINE_PREFIXES when that asks for more than one), with no crash dialog, no
# debugger and no desktop integration, and one wineserver kept running in each
# until the script ends, so that each program starts in a few milliseconds
# instead of a third of a second. tests/wine_test.sh picks the prefix ctest
# handed a test.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml,winedbg.exe="

wine_prefix_start() { # PREFIX
  local WINEPREFIX="$1"
  export WINEPREFIX
  # The persistent server comes first, before anything makes the prefix: a
  # server that the first program starts is not persistent, and it shuts down a
  # few seconds after the last program ends; a program started just then finds
  # it gone ("recvmsg: Connection reset by peer") and wine ends it with status 1
  # before it runs, with nothing of its own on either stream.
  mkdir -p "$WINEPREFIX"
  wineserver --persistent >/dev/null 2>&1 || true  # one may be running already
  # (The registry reaches the prefix's files only when that server ends, so the
  # prefix is known to be made by a mark of its own.)
  if [ ! -f "$WINEPREFIX/.made-for-tests" ]; then
    wineboot --init >/dev/null 2>&1
    # A program that crashes ends with its exception code; nothing waits for a click.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ \
      /d 1 /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /t REG_SZ /d '' /f >/dev/null 2>&1
    : >"$WINEPREFIX/.made-for-tests"
  fi
  # Wine's own services start with the first program and outlive it, keeping what
  # that program's standard output was: started here on /dev/null, so that no later
  # program's pipe stays open after it ends (a test listing once waited out its time so).
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_prefixes=("$WINEPREFIX")
for ((n = 2; n <= ${CRV_WINE_PREFIXES:-1}; ++n)); do wine_prefixes+=("$WINEPREFIX.$n"); done
for prefix in "${wine_prefixes[@]}"; do wine_prefix_start "$prefix" & done
wait
unset prefix n

# Ends every wineserver started above (the scripts call it on exit).
wine_prefix_stop() {
  local prefix
  for prefix in "${wine_prefixes[@]}"; do
    WINEPREFIX="$prefix" wineserver --kill >/dev/null 2>&1 || true
  done
}
trap wine_prefix_stop EXIT
