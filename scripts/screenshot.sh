#!/usr/bin/env bash
# Remakes docs/export.png from a real run on Linux: mardevin right after an export of
# generated trade files, with its "Success" box, beside the workbook that the program itself
# opened in LibreOffice Calc; all on a virtual display.
#   scripts/screenshot.sh
# Drives the window with xdotool as a user would: types both paths, presses "Generate Excel
# File" and takes the save dialog's default name. Installs what it needs (Xvfb, xdotool,
# wmctrl, ImageMagick, LibreOffice Calc with its window, xdg-utils, the Openbox window
# manager);
# LibreOffice runs with a fresh profile in a home folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
OUTPUT=docs/export.png
ARTICLES=2000
DISPLAY_NUMBER=:78
SCREEN=1910x640
WAIT_SECONDS=120

packages=(xvfb xdotool wmctrl imagemagick libreoffice-calc xdg-utils openbox)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
make --no-print-directory build >/dev/null

# The first shown window whose name matches $1. xdotool fails now and then on a window that
# vanishes while it looks (LibreOffice's splash): it looks again.
find_window() {
  local id=""
  for _ in $(seq "$WAIT_SECONDS"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 1
  done
  echo "No window named '$1' appeared" >&2
  return 1
}

work=$(mktemp -d /tmp/mardevin-screenshot.XXXXXX)
cleanup() {
  local pid
  for pid in ${app_pid-} ${wm_pid-} ${xvfb_pid-}; do kill "$pid" 2>/dev/null || true; done
  pkill -f "soffice.*-env:UserInstallation=file://$work" 2>/dev/null || true
  pkill -u "$(id -u)" -f "$work/home" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
./build/bench/generate_trade_files "$work" "$ARTICLES" >/dev/null

# A home of its own: LibreOffice's first start shows no tip, and .xlsx opens in Calc.
source scripts/lib/office-home.sh
make_office_home "$work/home"

Xvfb "$DISPLAY_NUMBER" -screen 0 "${SCREEN}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$DISPLAY_NUMBER
sleep 1
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

QT_QPA_PLATFORM=xcb ./build/app/mardevin >/dev/null 2>&1 &
app_pid=$!
# Qt's helper windows bear the name too; the main window is the one shown.
main=$(find_window '^Mardevin$')
xdotool windowmove --sync "$main" 5 30
xdotool windowactivate --sync "$main"
# The archive's entry has the focus at start; Tab passes its Browse button.
xdotool type --delay 5 "$work/pab-$ARTICLES.zip"
xdotool key Tab Tab
xdotool type --delay 5 "$work/icc-$ARTICLES.txt"
xdotool key Tab Tab space  # "Generate Excel File"
find_window '^Save match output as XLSX' >/dev/null
sleep 1
xdotool key Return  # the save dialog's default: the ICC file's folder and the default name

# The program asks the desktop to open the workbook and says "Success".
calc=$(find_window 'icc-.*_discount_export_.*LibreOffice Calc')
sleep 5  # Calc drawing its sheet
# Calc starts maximized; it goes to the right of the window.
wmctrl -i -r "$calc" -b remove,maximized_vert,maximized_horz
wmctrl -i -r "$calc" -e 0,875,30,1030,565
success=$(find_window '^Success$')
xdotool windowactivate --sync "$main"
xdotool windowactivate --sync "$success"
xdotool windowmove --sync "$success" 230 390  # below the log's lines
sleep 2
import -window root "$OUTPUT"
echo "$OUTPUT: mardevin after exporting $ARTICLES generated articles, the workbook in Calc"
