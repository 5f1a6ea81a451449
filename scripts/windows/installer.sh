#!/usr/bin/env bash
# Builds the Windows installer (an MSI for the current user) from a staged program folder:
#   scripts/windows/installer.sh STAGE_DIR VERSION OUTPUT.msi
# STAGE_DIR holds what the release zip holds (mardevin.exe, mardevin-cli.exe, the DLLs,
# the plugin folders); every file in it becomes a component of its own. Needs wixl
# (msitools), which scripts/windows/build-deps.sh installs.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 STAGE_DIR VERSION OUTPUT.msi" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(cd "$1" && pwd)
version=$2
output=$3
publisher=$(sed -n 's/^set(MARDEVIN_PUBLISHER "\(.*\)")$/\1/p' "$repo/CMakeLists.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl finds every source file relative to the folder of its input, never by an absolute
# path: the inputs, the icon and the staged folder meet in one working folder.
cp "$repo/scripts/windows/installer.wxs" "$work/"
cp "$repo/app/icons/mardevin.ico" "$work/"
ln -s "$stage" "$work/stage"
# The listing in a fixed order, so that equal folders give equal component tables.
(cd "$work" && find -L stage -type f | LC_ALL=C sort) |
  wixl-heat --prefix stage/ --component-group ProgramFiles --var var.StageDir \
    --directory-ref INSTALLDIR --win64 >"$work/files.wxs"
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
(cd "$work" && wixl --arch x64 --output "$output" \
  -D Version="$version" -D Publisher="$publisher" -D StageDir=stage -D Win64=yes \
  -D IconFile=mardevin.ico installer.wxs files.wxs)
