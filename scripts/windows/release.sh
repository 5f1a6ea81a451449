#!/usr/bin/env bash
# Cross-builds Mardevin for Windows, runs its tests under Wine, and packs what a user
# unzips and runs: dist/mardevin-windows-x86_64.zip, holding the folder mardevin/ with
# mardevin.exe, mardevin-cli.exe, every DLL they load (Qt with its windows platform plugin,
# libzip, zlib, ISA-L, the mingw-w64 runtime), README.txt and samples/, a PAB archive and an
# ICC file to try it on (bench/sample_files.h). Every binary is stripped; their debug
# information goes to dist/mardevin-<version>-windows-x86_64-symbols.zip, one .debug file
# per binary, for reading crash reports. Beside them the installer of the same files,
# dist/mardevin-<version>-windows-x86_64.msi, checked under Wine in a fresh prefix
# (scripts/windows/check-installer.sh).
#   scripts/windows/release.sh
# The dependencies come from scripts/windows/build-deps.sh (Qt alone takes over half an
# hour cold; everything is cached outside the checkout).
set -euo pipefail
cd "$(dirname "$0")/../.."
REPO=$(pwd)
CACHE=${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}
PREFIX=$CACHE/prefix
BUILD_DIR=${BUILD_DIR:-build-windows}
OBJDUMP=x86_64-w64-mingw32-objdump
OBJCOPY=x86_64-w64-mingw32-objcopy
STRIP=x86_64-w64-mingw32-strip
ZIP_PATH=$REPO/dist/mardevin-windows-x86_64.zip

BUILD_DIR=$BUILD_DIR scripts/windows/build.sh -DMARDEVIN_BUILD_GUI=ON

stage=$BUILD_DIR/release/mardevin
rm -rf "$BUILD_DIR/release"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$BUILD_DIR/app/mardevin.exe" "$BUILD_DIR/cli/mardevin-cli.exe" "$stage/"
cp "$PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
# The native look of Windows 10 and later, where Qt built it.
if compgen -G "$PREFIX/plugins/styles/*.dll" >/dev/null; then
  cp "$PREFIX"/plugins/styles/*.dll "$stage/styles/"
else
  rmdir "$stage/styles"
fi

# Every DLL that the programs and plugins import, and those the DLLs import in turn, found
# in the cache or the mingw-w64 runtime; the rest (kernel32, user32, ...) are Windows' own.
dll_dirs=("$PREFIX/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
find_dll() {
  local dir
  for dir in "${dll_dirs[@]}"; do
    find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null
  done | head -n 1
}
mapfile -t queue < <(find "$stage" -iname '*.exe' -o -iname '*.dll')
while [ ${#queue[@]} -gt 0 ]; do
  binary=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $("$OBJDUMP" -p "$binary" | sed -n 's/^\s*DLL Name: //p'); do
    [ -n "$(find "$stage" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
    found=$(find_dll "$dll")
    [ -n "$found" ] || continue
    cp "$found" "$stage/"
    queue+=("$stage/$(basename "$found")")
  done
done

# The sample files, written by the Windows build of their generator.
mkdir -p "$stage/samples"
scripts/windows/wine-run.sh --cache "$CACHE" "$BUILD_DIR/bench/generate_samples.exe" \
  "Z:$(cd "$stage/samples" && pwd | sed 's|/|\\|g')" >/dev/null
[ "$(find "$stage/samples" -type f | wc -l)" -eq 4 ] || { echo "no sample files" >&2; exit 1; }

cat >"$stage/README.txt" <<'TEXT'
Mardevin for Windows (64-bit)

Mardevin turns a supplier's PAB archive (a ZIP file holding ARTLEV.txt) and your ICC file of
purchase conditions into an Excel workbook of purchase prices.

Start mardevin.exe from this folder (keep the folder together: the program needs the DLL
files and the "platforms" folder beside it). Choose the PAB archive and the ICC file, press
"Generate Excel File" and choose where to save; the workbook opens when it is ready.

mardevin-cli.exe does the same from a command prompt:
  mardevin-cli.exe export <archive> <icc-file> <output.xlsx>
  mardevin-cli.exe json artlev <archive>
  mardevin-cli.exe json icc <icc-file>
Exit codes: 0 success, 1 failure (one line "Error: ..." on stderr), 2 usage error.

No supplier files at hand? The "samples" folder holds a small PAB archive and ICC file to
try it on: sample-pab.zip with sample-icc.txt, and the same pair in Windows-1252
(sample-pab-cp1252.zip with sample-icc-cp1252.txt).
TEXT
# Windows users read it in Notepad: CRLF line ends.
sed -i 's/$/\r/' "$stage/README.txt"

# Both programs carry the icon, the version and the manifest.
for program in mardevin mardevin-cli; do
  resources=$(wrestool --list "$stage/$program.exe")
  for type in 'type=14' 'type=16' 'type=24'; do  # group icon, version, manifest
    grep -q -- "--$type " <<<"$resources" || { echo "$program.exe lacks resource $type" >&2; exit 1; }
  done
done

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
SYMBOLS_PATH=$REPO/dist/mardevin-$VERSION-windows-x86_64-symbols.zip

# Debug information stays out of what users download: each binary's goes into a .debug
# file of its own, which the stripped binary names (a GNU debug link, as gdb follows it).
symbols=$BUILD_DIR/release/symbols
mkdir -p "$symbols"
while IFS= read -r binary; do
  name=$(basename "$binary")
  if "$OBJDUMP" -h "$binary" | grep -q ' \.debug_'; then
    "$OBJCOPY" --only-keep-debug "$binary" "$symbols/$name.debug"
    "$STRIP" --strip-debug "$binary"
    "$OBJCOPY" --add-gnu-debuglink="$symbols/$name.debug" "$binary"
  fi
  ! "$OBJDUMP" -h "$binary" | grep -q ' \.debug_' || { echo "$name keeps debug sections" >&2; exit 1; }
done < <(find "$stage" -iname '*.exe' -o -iname '*.dll')

mkdir -p "$REPO/dist"
rm -f "$ZIP_PATH" "$SYMBOLS_PATH"
(cd "$symbols" && zip -qr9 "$SYMBOLS_PATH" .)
echo "$SYMBOLS_PATH: $(du -h "$SYMBOLS_PATH" | cut -f1), $(find "$symbols" -type f | wc -l) files"
(cd "$BUILD_DIR/release" && zip -qr9 "$ZIP_PATH" mardevin)
echo "$ZIP_PATH: $(du -h "$ZIP_PATH" | cut -f1), $(find "$stage" -type f | wc -l) files"

MSI_PATH=$REPO/dist/mardevin-$VERSION-windows-x86_64.msi
rm -f "$MSI_PATH"
scripts/windows/installer.sh "$stage" "$VERSION" "$MSI_PATH"
scripts/windows/check-installer.sh "$MSI_PATH" "$stage" "$BUILD_DIR"
echo "$MSI_PATH: $(du -h "$MSI_PATH" | cut -f1)"
