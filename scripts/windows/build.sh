#!/usr/bin/env bash
# Cross-builds Mardevin for Windows with mingw-w64 and runs its tests under Wine:
#   scripts/windows/build.sh [CMAKE_OPTION...]
#   scripts/windows/build.sh --without-qt [CMAKE_OPTION...]    # no Qt: -DMARDEVIN_BUILD_GUI=OFF
# Builds the dependencies first (scripts/windows/build-deps.sh: minutes cold for all but
# Qt, which takes over half an hour; seconds when cached). BUILD_DIR (build-windows) and
# JOBS (2) may be set.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-windows}
JOBS=${JOBS:-2}
CACHE=${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}

deps_options=()
cmake_options=()
if [ "${1-}" = --without-qt ]; then
  deps_options=(--without-qt)
  cmake_options=(-DMARDEVIN_BUILD_GUI=OFF)
  shift
fi

scripts/windows/build-deps.sh "${deps_options[@]}"
nice -n 19 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  "${cmake_options[@]}" "$@" >/dev/null
# Everything that compiles is built and tested even when some target fails (ninja -k 0),
# so that one port problem hides no other; the exit code still tells.
build_status=0
nice -n 19 cmake --build "$BUILD_DIR" -j "$JOBS" -- -k 0 || build_status=$?
# Every test is a Wine program of its own. A Wine server started by wine ends with the last
# program, and the next one starts Wine's services all over again: one that stays up 30 s
# after the last program (and then ends by itself) makes the run about three times as fast.
# The services start once, before the tests: two tests that both find them missing can
# wait a minute for them. A server that runs already (the build's test discovery starts
# one, which ends whenever no program happens to run) is waited for first: a test starting
# as it ends fails ("recvmsg: Connection reset by peer"), and the persistent one cannot
# start beside it. Neither may hold on to this script's output: whoever reads it would
# wait for the server to end.
WINEPREFIX=$CACHE/wine WINEDEBUG=-all timeout 60 wineserver -w >/dev/null 2>&1 || true
WINEPREFIX=$CACHE/wine WINEDEBUG=-all wineserver -p30 >/dev/null 2>&1 || true
scripts/windows/wine-run.sh --cache "$CACHE" cmd /c exit 0 >/dev/null 2>&1
silent_starts=$CACHE/logs/wine-silent-starts.log
silent_starts_before=$( (cat "$silent_starts" 2>/dev/null || true) | wc -l)
cd "$BUILD_DIR"
test_status=0
nice -n 19 ctest --output-on-failure -j "$JOBS" || test_status=$?
if [ -f "$silent_starts" ] && [ "$(wc -l <"$silent_starts")" -gt "$silent_starts_before" ]; then
  echo "Wine ended these tests before they wrote anything; each was started once more:" >&2
  tail -n +$((silent_starts_before + 1)) "$silent_starts" >&2
fi
[ $build_status -eq 0 ] || echo "The build failed (see above); the tests ran on what was built." >&2
[ $build_status -eq 0 ] && [ $test_status -eq 0 ]
