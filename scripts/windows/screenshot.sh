#!/usr/bin/env bash
# Remakes docs/main-window.png from a real run: mardevin.exe as the Windows installer puts it
# on a machine, under Wine on a virtual display, right after an export of generated trade
# files, with its "Success" box.
#   scripts/windows/screenshot.sh          (after make windows-release)
# Installs the MSI into a fresh Wine prefix, starts the installed program from there (no
# build folder on its path), and drives the window with xdotool as a user would: types both
# paths, presses "Generate Excel File" and takes the save dialog's default name. A fresh
# Wine prefix has no spreadsheet program, so one that shows nothing stands in for it
# (rundll32 with no arguments, registered for .xlsx; Wine reads HKCR, not the user's
# classes): handing the workbook to the desktop then succeeds as where a spreadsheet
# program is installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
OUTPUT=docs/main-window.png
ARTICLES=2000
DISPLAY_NUMBER=:77
SCREEN=1100x700
WAIT_SECONDS=120
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt 2>/dev/null || true)
MSI=dist/mardevin-$VERSION-windows-x86_64.msi

[ -f "$MSI" ] || { echo "No $MSI: run make windows-release" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "Needs $tool (xvfb, xdotool, imagemagick)" >&2; exit 1; }
done
make --no-print-directory BUILD_DIR=build build >/dev/null  # the Linux trade file generator

work=$(mktemp -d /tmp/mardevin-screenshot.XXXXXX)
export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -n "${app_pid-}" ] && kill "$app_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -n "${xvfb_pid-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
./build/bench/generate_trade_files "$work" "$ARTICLES" >/dev/null
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

wineboot -i >/dev/null 2>&1
wine msiexec /i "$(windows_path "$(pwd)/$MSI")" /qn
user=$(wine cmd /c echo %USERNAME% | tr -d '\r')
wine reg add 'HKCR\.xlsx' /ve /d Mardevin.StandInWorkbook /f >/dev/null
wine reg add 'HKCR\Mardevin.StandInWorkbook\shell\open\command' /ve \
  /d 'C:\windows\system32\rundll32.exe' /f >/dev/null
program="C:\\users\\$user\\AppData\\Local\\Programs\\Mardevin\\mardevin.exe"
wineserver -w

Xvfb "$DISPLAY_NUMBER" -screen 0 "${SCREEN}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$DISPLAY_NUMBER
sleep 1

# A Wine desktop of the screen's size: Wine then places and focuses its windows itself.
wine explorer "/desktop=mardevin,$SCREEN" "$program" >/dev/null 2>&1 &
app_pid=$!

# Wine draws its windows inside that desktop's X window, which takes the keys.
desktop=$(timeout "$WAIT_SECONDS" xdotool search --sync --name '^mardevin - Wine desktop$' |
  head -n 1)
sleep 30  # the program starting up (a fresh prefix takes its time)
# A click into the archive's entry gives the keyboard to Wine's desktop and to the entry;
# without it the keys may go nowhere. Tab passes its Browse button.
xdotool windowfocus "$desktop"
xdotool mousemove --sync 500 141 click 1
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
sleep 5  # the "Success" box
import -window root "$OUTPUT"
echo "$OUTPUT: the installed mardevin.exe after exporting $ARTICLES generated articles"
