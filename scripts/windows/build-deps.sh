#!/usr/bin/env bash
# Cross-builds the Windows (x86_64, mingw-w64) dependencies of Mardevin from Debian's own
# source packages into one install prefix in a cache outside the checkout:
#   scripts/windows/build-deps.sh [PACKAGE...]     # default: all, in dependency order
#   scripts/windows/build-deps.sh --without-qt     # all but Qt, for -DMARDEVIN_BUILD_GUI=OFF
# The cache is ${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}:
#   prefix/      headers, import libraries, DLLs (bin/), CMake and pkg-config files, Qt
#   downloads/   the source packages as fetched by apt-get source
#   stamps/      per package: the Debian source version and a hash of its recipe
#   logs/        the full output of each package's last build
#   wine/        the Wine prefix the tests run in (scripts/windows/wine-run.sh)
# A package is rebuilt only when its source version, its recipe (its build_* function below
# and the helpers that calls, the toolchain file, the compiler) or a dependency's stamp
# changed.
# Needs root or sudo for apt-get. Builds run with nice -n 19 and at most JOBS (2) jobs.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/../.." && pwd)
CACHE=${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}
PREFIX=$CACHE/prefix
JOBS=${JOBS:-2}
TOOLCHAIN=$REPO/cmake/mingw-w64-x86_64.cmake
WINE_RUN=$REPO/scripts/windows/wine-run.sh
HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
NICE=(nice -n 19)

# Dependency order; each name is a Debian source package with a build_<name> function.
ALL_PACKAGES=(zlib libisal libdeflate libzip googletest nlohmann-json3 qt6-base)
declare -A DEPENDS=([libzip]=zlib [qt6-base]=zlib)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

log() { printf '%s\n' "$*" >&2; }

install_host_packages() {
  local packages=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev
    wine wine64
    cmake ninja-build make pkg-config perl xz-utils dpkg-dev
    # ISA-L's assembly: configure insists on yasm for mingw
    nasm yasm autoconf automake libtool
    # Qt's code generators (moc, rcc, uic) of the same version run on the host
    qt6-base-dev
    # The installer (wixl, msiinfo) and the check of the programs' resources (wrestool)
    wixl msitools icoutils zip python3
  )
  local missing=() package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "Installing missing packages: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
}

# apt-get source needs deb-src entries; add them for the suites the deb entries use.
ensure_deb_src() {
  if [ -n "$(apt-cache showsrc zlib 2>/dev/null)" ]; then return; fi
  local list=/etc/apt/sources.list.d/debian-src.sources
  log "Adding deb-src entries ($list)"
  local sources=(/etc/apt/sources.list.d/*.sources)
  [ -e "${sources[0]}" ] || sources=()
  # The deb822 stanzas of type deb, with the type changed; else the one-line entries.
  {
    for file in "${sources[@]}"; do
      awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
    done
  } | $SUDO tee "$list" >/dev/null
  if [ ! -s "$list" ]; then
    $SUDO rm -f "$list"
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}

# The versions of a source package that apt knows, newest first.
source_versions() {
  local versions=() version i j
  mapfile -t versions < <(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u)
  for ((i = 0; i < ${#versions[@]}; i++)); do
    for ((j = i + 1; j < ${#versions[@]}; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        version=${versions[i]}
        versions[i]=${versions[j]}
        versions[j]=$version
      fi
    done
  done
  printf '%s\n' "${versions[@]}"
}

# Makes sure the newest fetchable version of source package $1 is in downloads/ and prints
# its .dsc. A mirror may list a security update it does not serve: then the next version.
fetch_source() {
  local package=$1 dir=$CACHE/downloads/$1 version dsc
  mkdir -p "$dir"
  while read -r version; do
    dsc=$dir/${package}_${version#*:}.dsc
    if [ -f "$dsc" ] ||
      (cd "$dir" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
      echo "$dsc"
      return
    fi
    log "  $package $version: not fetchable, trying an older version"
  done < <(source_versions "$package")
  log "No source of $package could be fetched"
  return 1
}

# What a package's build depends on besides its source: its recipe and the helpers it calls,
# the toolchain and compiler, and the versions and recipes of the packages it links (not
# the whole script: a change elsewhere must not cost a Qt build).
recipe_hash() {
  local package=$1 recipe helper dep
  recipe=$(declare -f "build_$package")
  {
    echo "$recipe"
    for helper in cmake_package wine_run make_sample check_round_trip; do
      if grep -qw "$helper" <<<"$recipe"; then declare -f "$helper"; fi
    done
    cat "$TOOLCHAIN"
    $CXX --version | head -n 1
    for dep in ${DEPENDS[$package]-}; do grep -v '^seconds=' "$CACHE/stamps/$dep.stamp"; done
  } | sha256sum | cut -d' ' -f1
}

# Configure, build and install the CMake project in $SRC with the toolchain and $@.
cmake_package() {
  "${NICE[@]}" cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DMARDEVIN_WINDOWS_CACHE="$CACHE" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release "$@"
  "${NICE[@]}" cmake --build "$BUILD" -j "$JOBS"
  "${NICE[@]}" cmake --install "$BUILD"
}

wine_run() { "$WINE_RUN" --cache "$CACHE" "$@"; }

# A sample for the compressors' checks: repetitive yet varied, like the trade files.
make_sample() { seq 1 200000 | sed 's/$/ ARTLEV 0000012,50 EUR/' >"$1"; }

# Sample $1 compressed under Wine to $2 and that decompressed under Wine to $3: $3 must be
# the sample, and the host's gzip must read $2 as well.
check_round_trip() {
  cmp "$3" "$1"
  gzip -dc "$2" | cmp - "$1"
  echo "round trip under Wine: $(stat -c %s "$1") bytes -> $(stat -c %s "$2")"
}

build_zlib() {
  # Debian's source drops win32/, whose resource script zlib's CMake build wants for MinGW:
  # a plain version resource instead.
  mkdir -p "$SRC/win32"
  cat >"$SRC/win32/zlib1.rc" <<'RC'
#include <winver.h>
#include "zlib.h"
VS_VERSION_INFO VERSIONINFO
FILEVERSION ZLIB_VER_MAJOR, ZLIB_VER_MINOR, ZLIB_VER_REVISION, 0
PRODUCTVERSION ZLIB_VER_MAJOR, ZLIB_VER_MINOR, ZLIB_VER_REVISION, 0
FILETYPE VFT_DLL
BEGIN
END
RC
  # BUILD_SHARED_LIBS names the DLL zlib1.dll, as every Windows build of zlib does.
  cmake_package -DBUILD_SHARED_LIBS=ON
  # zlib.pc says -lz; CMake named the import library after the target.
  cp "$PREFIX/lib/libzlib.dll.a" "$PREFIX/lib/libz.dll.a"
  rm -f "$PREFIX/lib/libzlibstatic.a"
}

build_libisal() {
  cd "$SRC"
  "${NICE[@]}" autoreconf -fi
  mkdir -p "$BUILD" && cd "$BUILD"
  "${NICE[@]}" "$SRC/configure" --host=$HOST --prefix="$PREFIX" CC="$CC" \
    --disable-static
  # libtool builds a DLL only when told that the library has no undefined symbols; the
  # compiler itself would reject the flag in configure's tests.
  "${NICE[@]}" make -j "$JOBS" LDFLAGS=-no-undefined
  "${NICE[@]}" make install LDFLAGS=-no-undefined
  # igzip writes its standard output in text mode (LF -> CRLF): files only.
  make_sample sample.txt
  wine_run "$PREFIX/bin/igzip.exe" -k -o sample.txt.gz sample.txt
  wine_run "$PREFIX/bin/igzip.exe" -d -o sample.out sample.txt.gz
  check_round_trip sample.txt sample.txt.gz sample.out
}

build_libdeflate() {
  # Its Makefile builds in the source folder.
  cp -a "$SRC/." "$BUILD" && cd "$BUILD"
  local vars=(CC="$CC" AR=$HOST-ar PREFIX="$PREFIX")
  "${NICE[@]}" make -j "$JOBS" "${vars[@]}"
  "${NICE[@]}" make install "${vars[@]}"
  # The Makefile leaves the DLL beside the libraries and its import library uninstalled.
  mv "$PREFIX/lib/libdeflate.dll" "$PREFIX/bin/"
  cp libdeflate.lib "$PREFIX/lib/libdeflate.dll.a"
  make_sample sample.txt
  wine_run "$PREFIX/bin/libdeflate-gzip.exe" -k sample.txt
  wine_run "$PREFIX/bin/libdeflate-gzip.exe" -d -c sample.txt.gz >sample.out
  check_round_trip sample.txt sample.txt.gz sample.out
}

build_libzip() {
  # Shared, so that consumers need no ZIP_STATIC and no private link flags; no crypto
  # library but Windows' own, no bzip2 or lzma.
  cmake_package -DBUILD_SHARED_LIBS=ON -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_googletest() {
  # Static, as Debian ships it: a shared gtest on Windows needs its export macros set right.
  cmake_package -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
}

build_nlohmann-json3() {
  cmake_package -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_qt6-base() {
  # Only what Mardevin uses: Core, Gui, Widgets, Test. Notes on the choices:
  # - OpenGL off entirely, INPUT_opengl too, else QT_OPENGL_DYNAMIC stays defined.
  # - direct2d off needs directwrite3 off, else the last link fails.
  # - Debian's source drops the wintab headers: no tablet events.
  # - freetype, harfbuzz, png, pcre2, double-conversion from Qt's own copies (the offscreen
  #   platform plugin needs freetype); zlib is ours.
  cmake_package -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_desktop=OFF \
    -DFEATURE_opengl_dynamic=OFF -DFEATURE_opengles2=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF \
    -DFEATURE_gif=OFF \
    -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_harfbuzz=ON \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_png=ON -DFEATURE_system_png=OFF \
    -DFEATURE_pcre2=ON -DFEATURE_system_pcre2=OFF -DFEATURE_doubleconversion=ON \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_zlib=ON \
    -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON
}

# Builds package $1 unless its stamp matches; prints what it did and how long it took.
build_package() {
  local package=$1 dsc version hash stamp=$CACHE/stamps/$1.stamp dep
  # Its dependencies first, also when only this package was asked for.
  for dep in ${DEPENDS[$package]-}; do build_package "$dep"; done
  dsc=$(fetch_source "$package")
  version=$(sed -n 's/^Version: //p' "$dsc")
  hash=$(recipe_hash "$package")
  if [ -f "$stamp" ] && grep -qx "version=$version" "$stamp" && grep -qx "recipe=$hash" "$stamp"
  then
    log "$package $version: up to date ($(sed -n 's/^seconds=//p' "$stamp") s when built)"
    return
  fi
  log "$package $version: building (log: $CACHE/logs/$package.log)"
  SRC=$CACHE/src/$package BUILD=$CACHE/build/$package
  rm -rf "$CACHE/src" "$BUILD" "$stamp"
  mkdir -p "$CACHE/src" "$CACHE/logs" "$CACHE/stamps" "$PREFIX" "$BUILD"
  local start=$SECONDS
  # dpkg-source applies Debian's patches, as for Debian's own builds. (Not tested by an
  # if: that would switch off set -e inside the recipe.)
  local status=0
  set +e
  (
    set -e
    dpkg-source -x "$dsc" "$SRC"
    "build_$package"
  ) >"$CACHE/logs/$package.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    tail -n 40 "$CACHE/logs/$package.log" >&2
    log "$package: build failed; full log: $CACHE/logs/$package.log"
    return 1
  fi
  printf 'version=%s\nrecipe=%s\nseconds=%s\n' "$version" "$hash" "$((SECONDS - start))" >"$stamp"
  # Sources and build trees are large (Qt's: gigabytes); the downloads stay.
  rm -rf "$CACHE/src" "$BUILD"
  log "$package $version: built in $((SECONDS - start)) s"
}

main() {
  # One run at a time per cache: two would share the source and build folders and the
  # prefix (make test-windows and make windows-release may well start together).
  mkdir -p "$CACHE"
  exec 8>"$CACHE/build-deps.lock"
  if ! flock -n 8; then
    log "Waiting for another build-deps.sh using $CACHE"
    flock 8
  fi
  install_host_packages
  ensure_deb_src
  # The Wine prefix, once: the compressors' checks and the tests run in it.
  "$WINE_RUN" --cache "$CACHE" --init
  local without_qt=""
  if [ "${1-}" = --without-qt ]; then
    without_qt=1
    shift
  fi
  local packages=("$@")
  [ ${#packages[@]} -gt 0 ] || packages=("${ALL_PACKAGES[@]}")
  for package in "${packages[@]}"; do
    [ -n "$without_qt" ] && [ "$package" = qt6-base ] && continue
    declare -F "build_$package" >/dev/null || { log "Unknown package: $package"; exit 2; }
    build_package "$package"
  done
  log "Windows dependencies ready in $PREFIX"
}

main "$@"
