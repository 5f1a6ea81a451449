# Cross-compiling for 64-bit Windows on Debian with mingw-w64 (posix threads, for std::thread)
# against the libraries that scripts/windows/build-deps.sh built into its cache:
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Tests run under wine64 through scripts/windows/wine-run.sh (ctest, gtest_discover_tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# The cache of the dependency build; the environment variable wins, as in build-deps.sh.
if(DEFINED ENV{MARDEVIN_WINDOWS_CACHE})
  set(MARDEVIN_WINDOWS_CACHE "$ENV{MARDEVIN_WINDOWS_CACHE}" CACHE PATH "" FORCE)
elseif(NOT MARDEVIN_WINDOWS_CACHE)
  set(MARDEVIN_WINDOWS_CACHE "$ENV{HOME}/.cache/mardevin-windows" CACHE PATH "")
endif()
set(MARDEVIN_WINDOWS_PREFIX "${MARDEVIN_WINDOWS_CACHE}/prefix")

# Libraries, headers and CMake packages only from the mingw sysroot and the cache; programs
# (moc, pkg-config, ...) from the host. The cache must be a find root: Qt's packages are
# only looked up below the roots.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} "${MARDEVIN_WINDOWS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${MARDEVIN_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows Qt runs its code generators from the host's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config sees the cache's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${MARDEVIN_WINDOWS_PREFIX}/lib/pkgconfig:${MARDEVIN_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

cmake_path(SET MARDEVIN_WINE_RUN NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${MARDEVIN_WINE_RUN};--cache;${MARDEVIN_WINDOWS_CACHE};--again-if-silent")
