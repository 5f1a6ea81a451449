#!/usr/bin/env bash
# Remakes docs/main-window.png from a real run: mardevin.exe as the Windows installer puts it
# on a machine, under Wine on a virtual display, right after an export of generated trade
# files, with its "Success" box, beside the workbook it had opened.
#   scripts/windows/screenshot.sh          (after make windows-release)
# Installs the MSI into a fresh Wine prefix, starts the installed program from there (no
# build folder on its path), and drives the window with xdotool as a user would: types both
# paths, presses "Generate Excel File" and takes the save dialog's default name. The prefix
# opens .xlsx files as a Windows desktop would hand them to a spreadsheet program: through
# winebrowser, which passes them to the Linux desktop (LibreOffice Calc, when installed).
set -euo pipefail
cd "$(dirname "$0")/../.."
OUTPUT=docs/main-window.png
ARTICLES=2000
DISPLAY_NUMBER=:77
DESKTOP=1100x700      # the Wine desktop, at the left of the screen
SCREEN=2000x700       # the workbook's spreadsheet program on the right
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
source scripts/lib/office-home.sh
make_office_home "$work/home"
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

wineboot -i >/dev/null 2>&1
wine msiexec /i "$(windows_path "$(pwd)/$MSI")" /qn
user=$(wine cmd /c echo %USERNAME% | tr -d '\r')
program="C:\\users\\$user\\AppData\\Local\\Programs\\Mardevin\\mardevin.exe"
wine reg add 'HKCU\Software\Classes\.xlsx' /ve /d Mardevin.Workbook /f >/dev/null
wine reg add 'HKCU\Software\Classes\Mardevin.Workbook\shell\open\command' /ve \
  /d 'winebrowser "%1"' /f >/dev/null
wineserver -w

Xvfb "$DISPLAY_NUMBER" -screen 0 "${SCREEN}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$DISPLAY_NUMBER
sleep 1

# A Wine desktop of the screen's size: Wine then places and focuses its windows itself.
wine explorer "/desktop=mardevin,$DESKTOP" "$program" >/dev/null 2>&1 &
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
# The spreadsheet program, when the Linux desktop has one, goes beside the Wine desktop.
calc=""
for _ in $(seq 60); do
  calc=$(xdotool search --onlyvisible --name 'discount_export.*LibreOffice Calc' 2>/dev/null |
    head -n 1) || true
  [ -n "$calc" ] && break
  sleep 1
done
if [ -n "$calc" ]; then
  sleep 5  # Calc drawing its sheet
  xdotool windowsize "$calc" 900 700
  xdotool windowmove "$calc" 1100 0
fi
sleep 3
import -window root "$OUTPUT"
echo "$OUTPUT: the installed mardevin.exe after exporting $ARTICLES generated articles"
