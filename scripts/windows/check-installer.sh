#!/usr/bin/env bash
# Checks the Windows installer under Wine as a user meets it, in a fresh Wine prefix:
#   scripts/windows/check-installer.sh MSI STAGE_DIR BUILD_DIR
# MSI was built from STAGE_DIR; BUILD_DIR is the Windows build whose tests/cli_test.exe runs
# the command-line cases. In order:
#  1. msiexec /i MSI /qn installs without a word: both programs and the sample files in
#     %LOCALAPPDATA%\Programs\Mardevin, a Start-menu shortcut to mardevin.exe that starts it
#     in the user's Documents folder, an entry in the list of installed programs.
#  2. The installed mardevin-cli.exe says its version and passes the command-line cases.
#  3. An MSI of a higher version, built from the same folder, replaces it in place: the old
#     entry is gone, the new one shows the new version.
#  4. msiexec /x /qn leaves no file, shortcut or entry of ours behind.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 MSI STAGE_DIR BUILD_DIR" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
stage=$2
build=$3
cache=${MARDEVIN_WINDOWS_CACHE:-$HOME/.cache/mardevin-windows}

work=$(mktemp -d)
prefix=$work/wine
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wine_run() { "$repo/scripts/windows/wine-run.sh" --cache "$cache" --prefix "$prefix" "$@"; }
fail() { echo "Installer check failed: $*" >&2; exit 1; }
property() { msiinfo export "$1" Property | sed -n "s/^$2\t//p" | tr -d '\r'; }
# The entry of a product in the list of installed programs (Wine keeps a per-user product's
# under HKLM, Windows under HKCU: both are asked).
entry() {
  local root
  for root in HKCU HKLM; do
    wine_run reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" \
      /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
  done
}

version=$(property "$msi" ProductVersion)
code=$(property "$msi" ProductCode)
wine_run --init
user=$(wine_run cmd /c echo %USERNAME% | tr -d '\r')
installed=$prefix/drive_c/users/$user/AppData/Local/Programs/Mardevin
shortcut="$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Mardevin.lnk"

echo "== install $(basename "$msi") ($version)"
wine_run msiexec /i "$msi" /qn || fail "msiexec /i exited with $?"
for file in mardevin.exe mardevin-cli.exe platforms/qwindows.dll samples/sample-pab.zip \
  samples/sample-icc.txt samples/sample-pab-cp1252.zip samples/sample-icc-cp1252.txt; do
  [ -f "$installed/$file" ] || fail "$file is not installed in $installed"
done
[ "$(find "$installed" -type f | wc -l)" -eq "$(find "$stage" -type f | wc -l)" ] ||
  fail "the installed folder does not hold what the release holds"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
python3 - "$shortcut" <<'PY' || fail "the shortcut does not point at mardevin.exe"
import sys
link = open(sys.argv[1], "rb").read().lower()
target = "\\programs\\mardevin\\mardevin.exe"
sys.exit(0 if target.encode() in link or target.encode("utf-16-le") in link else 1)
PY
working_folder=$(msiinfo export "$msi" Shortcut | tr -d '\r' | awk -F'\t' '
  NR == 1 { for (i = 1; i <= NF; i++) if ($i == "WkDir") column = i }
  NR > 3 && $1 == "MardevinShortcut" { print $column }')
[ "$working_folder" = PersonalFolder ] ||
  fail "the shortcut starts the program in '$working_folder', not in the Documents folder"
python3 - "$shortcut" "$user" <<'PY' || fail "the shortcut's working folder is not Documents"
import sys
link = open(sys.argv[1], "rb").read().lower()
folder = ("\\users\\" + sys.argv[2] + "\\documents").lower()
sys.exit(0 if folder.encode() in link or folder.encode("utf-16-le") in link else 1)
PY
[ "$(entry "$code")" = "$version" ] || fail "no uninstall entry for $code"
echo "installed: $(find "$installed" -type f | wc -l) files, shortcut and entry in place"

echo "== the installed mardevin-cli.exe"
# Started without the build's DLL folders: it must find all it needs beside it.
cli_version=$(WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wine "$installed/mardevin-cli.exe" --version | tr -d '\r')
[ "$cli_version" = "mardevin-cli $version" ] || fail "--version said '$cli_version'"
echo "$cli_version"
windows_cli="C:\\users\\$user\\AppData\\Local\\Programs\\Mardevin\\mardevin-cli.exe"
MARDEVIN_CLI=$windows_cli wine_run "$build/tests/cli_test.exe" \
  --gtest_brief=1 || fail "the installed mardevin-cli.exe failed the command-line cases"

echo "== upgrade in place"
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
"$repo/scripts/windows/installer.sh" "$stage" "$newer" "$work/newer.msi" 2>/dev/null
newer_code=$(property "$work/newer.msi" ProductCode)
wine_run msiexec /i "$work/newer.msi" /qn || fail "msiexec /i of $newer exited with $?"
[ -z "$(entry "$code")" ] || fail "the older version is still installed beside $newer"
[ "$(entry "$newer_code")" = "$newer" ] || fail "no entry for $newer"
[ -f "$installed/mardevin.exe" ] || fail "mardevin.exe is gone after the upgrade"
echo "$version replaced by $newer"

echo "== uninstall"
wine_run msiexec /x "$work/newer.msi" /qn || fail "msiexec /x exited with $?"
[ -z "$(entry "$newer_code")" ] || fail "the entry is still there"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
if [ -e "$installed" ]; then fail "left behind: $(find "$installed" | head -n 5)"; fi
echo "installer check passed"
