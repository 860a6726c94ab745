# Sourced by the scripts that run the Windows executables under wine: a wine
# prefix of their own (build/wineprefix), with no crash dialog, no debugger and no
# desktop integration, and one wineserver kept running until the script ends, so
# that each program starts in a few milliseconds instead of a third of a second.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml,winedbg.exe="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  # A program that crashes ends with its exception code; nothing waits for a click.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ \
    /d 1 /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
    /t REG_SZ /d '' /f >/dev/null 2>&1
fi
wineserver --persistent >/dev/null 2>&1 || true  # one may be running already
# Wine's own services start with the first program and outlive it, keeping what
# that program's standard output was: started here on /dev/null, so that no later
# program's pipe stays open after it ends (a test listing once waited out its time so).
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
