#!/usr/bin/env bash
# Remakes docs/main-window.png from a real run: mardevin.exe of the Windows release, in
# test mode under Wine on a virtual display, after an export of generated trade files.
#   scripts/windows/screenshot.sh          (after make windows-release)
# Drives the window with xdotool as a user would: types both paths, presses "Generate
# Excel File", names the workbook in the save dialog and waits for "Success". Wine opens
# no spreadsheet program, so the log ends with the opener's message.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-windows}
STAGE=$BUILD_DIR/release/mardevin
OUTPUT=docs/main-window.png
ARTICLES=2000
DISPLAY_NUMBER=:77
SCREEN=1100x760
WAIT_SECONDS=120

[ -x "$STAGE/mardevin.exe" ] || { echo "No $STAGE/mardevin.exe: run make windows-release" >&2; exit 1; }
STAGE=$(cd "$STAGE" && pwd)
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "Needs $tool (xvfb, xdotool, imagemagick)" >&2; exit 1; }
done
make --no-print-directory BUILD_DIR=build build >/dev/null  # the Linux trade file generator

work=$(mktemp -d /tmp/mardevin-screenshot.XXXXXX)
cleanup() {
  [ -n "${app_pid-}" ] && kill "$app_pid" 2>/dev/null
  WINEPREFIX=${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}/wine wineserver -k \
    2>/dev/null || true
  [ -n "${xvfb_pid-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
./build/bench/generate_trade_files "$work" "$ARTICLES" >/dev/null
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

Xvfb "$DISPLAY_NUMBER" -screen 0 "${SCREEN}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$DISPLAY_NUMBER
sleep 1

# A Wine desktop of the screen's size: Wine then places and focuses its windows itself.
ARTLEV_UI_TEST_MODE=1 scripts/windows/wine-run.sh explorer "/desktop=mardevin,$SCREEN" \
  "$(windows_path "$STAGE/mardevin.exe")" -platform windows >/dev/null 2>&1 &
app_pid=$!

# Wine draws its windows inside that desktop's X window, which takes the keys.
desktop=$(timeout "$WAIT_SECONDS" xdotool search --sync --name '^mardevin - Wine desktop$' |
  head -n 1)
sleep 15  # the program starting up
xdotool windowfocus "$desktop"
# The archive's entry has the focus at start; Tab passes its Browse button.
xdotool type --delay 10 "$(windows_path "$work/pab-$ARTICLES.zip")"
xdotool key Tab Tab
xdotool type --delay 10 "$(windows_path "$work/icc-$ARTICLES.txt")"
xdotool key Tab Tab space  # "Generate Excel File"
sleep 5
xdotool key Return  # the save dialog's default: the ICC file's folder and the default name
for _ in $(seq "$WAIT_SECONDS"); do
  compgen -G "$work/icc-${ARTICLES}_discount_export_*.xlsx" >/dev/null && break
  sleep 1
done
compgen -G "$work/icc-${ARTICLES}_discount_export_*.xlsx" >/dev/null ||
  { echo "The export wrote no workbook" >&2; exit 1; }
sleep 3
xdotool key Return  # "Success"
sleep 2
import -window root "$OUTPUT"
echo "$OUTPUT: mardevin.exe after exporting $ARTICLES generated articles"
