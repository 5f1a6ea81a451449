#!/usr/bin/env bash
# Renders the application icon from its source, app/icons/mardevin.svg, into the files the
# build uses, all committed beside it:
#   mardevin-<size>.png   the window's icon (Qt) and the Linux desktop's (hicolor theme)
#   mardevin.ico          the Windows executables' icon: every size Windows asks for, from
#                         16 to 256 px; 256 px is stored as PNG, as Windows expects
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils); installs them when missing.
set -euo pipefail
cd "$(dirname "$0")/../app/icons"

PNG_SIZES=(16 24 32 48 64 128 256)
ICO_SIZES=(16 20 24 32 40 48 64 96 128 256)

missing=()
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
command -v icotool >/dev/null || missing+=(icoutils)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in "${ICO_SIZES[@]}"; do
  rsvg-convert -w "$size" -h "$size" mardevin.svg -o "$work/$size.png"
done
for size in "${PNG_SIZES[@]}"; do
  cp "$work/$size.png" "mardevin-$size.png"
done
ico_inputs=()
for size in "${ICO_SIZES[@]}"; do
  if [ "$size" -eq 256 ]; then ico_inputs+=(-r "$work/$size.png"); else ico_inputs+=("$work/$size.png"); fi
done
icotool -c -o mardevin.ico "${ico_inputs[@]}"
echo "Icons written to $(pwd)"
