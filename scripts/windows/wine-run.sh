#!/usr/bin/env bash
# Runs a cross-built Windows program under wine64, finding the DLLs of the dependency cache
# and of the mingw-w64 runtime; the exit code is the program's. CMake's emulator for ctest
# and gtest_discover_tests (cmake/mingw-w64-x86_64.cmake).
#   wine-run.sh [--cache DIR] [--prefix DIR] [--again-if-silent] PROGRAM [ARGUMENT...]
#   wine-run.sh [--cache DIR] [--prefix DIR] --init      # only create the Wine prefix
# The prefix is the cache's wine/ unless --prefix names another (the installer's check uses
# a fresh one). --again-if-silent (the tests) starts the program once more where Wine ended
# it with a failure before it wrote a byte (see below).
set -euo pipefail

cache=${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}
if [ "${1-}" = --cache ]; then
  cache=$2
  shift 2
fi
prefix=$cache/wine
if [ "${1-}" = --prefix ]; then
  prefix=$2
  shift 2
fi
again_if_silent=false
if [ "${1-}" = --again-if-silent ]; then
  again_if_silent=true
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--cache DIR] [--prefix DIR] [--again-if-silent] (--init | PROGRAM [ARGUMENT...])" >&2; exit 2; }

# A prefix of our own, so that neither the user's Wine setup nor ours leaks into the other.
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: their installers would ask, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# Unix folders as Windows paths on drive Z:, which Wine maps to /.
to_windows() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# The runtime (libstdc++, libgcc_s, libwinpthread) of the posix compiler variant, whatever
# its GCC version.
dll_dirs=("$cache/prefix/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
winepath=""
for dir in "${dll_dirs[@]}"; do winepath+="${winepath:+;}$(to_windows "$dir")"; done
export WINEPATH="$winepath"

# Creating a prefix takes seconds and must happen once, also when ctest starts several tests
# at the same moment.
init_prefix() {
  mkdir -p "$cache" "$WINEPREFIX"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.mardevin-ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    # Wine hands no QT_* variable of the host to the program; the prefix's environment does.
    # Without a display Qt uses its offscreen platform, and QtTest (seeing no console) would
    # log to the debugger output instead of stderr.
    wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.mardevin-ready"
  fi
  exec 9>&-
}

[ -f "$WINEPREFIX/.mardevin-ready" ] || init_prefix
[ "$1" = --init ] && exit 0
$again_if_silent || exec wine "$@"

# Now and then Wine ends a program with a failure within milliseconds, before the program
# has written anything, with no word or only Wine's own ("wine client error:0: recvmsg:
# Connection reset by peer": the server went away as the program started). A test program
# always writes first, so that is Wine's start failing, not the test. Such a start is tried
# once more, and noted in the cache's logs/wine-silent-starts.log, which the test run
# shows. The output is held until the program ends, to tell whether it wrote.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
only_wine_wrote() {
  [ ! -s "$output" ] && ! grep -qv '^wine\( client error\)\?:' "$errors"
}
status=0
wine "$@" >"$output" 2>"$errors" || status=$?
if [ $status -ne 0 ] && only_wine_wrote; then
  mkdir -p "$cache/logs"
  echo "$(date -u +%FT%TZ) exit code $status, $(head -c 200 "$errors" | tr '\n' ' ')started again: $*" \
    >>"$cache/logs/wine-silent-starts.log"
  status=0
  wine "$@" >"$output" 2>"$errors" || status=$?
fi
cat "$output"
cat "$errors" >&2
exit $status
