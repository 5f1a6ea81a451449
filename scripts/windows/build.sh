#!/usr/bin/env bash
# Cross-builds Mardevin for Windows with mingw-w64 and runs its tests under Wine:
#   scripts/windows/build.sh [CMAKE_OPTION...]     e.g. -DMARDEVIN_BUILD_GUI=OFF
# Builds the dependencies first (scripts/windows/build-deps.sh: minutes cold for all but
# Qt, which takes over half an hour; seconds when cached). There is no Windows
# libxlsxwriter, so the build goes without it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-windows}
JOBS=${JOBS:-2}

scripts/windows/build-deps.sh
nice -n 19 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DMARDEVIN_WITHOUT_XLSXWRITER=ON "$@"
nice -n 19 cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
nice -n 19 ctest --output-on-failure -j "$JOBS"
