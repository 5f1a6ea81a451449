#!/usr/bin/env bash
# mardevin-cli.exe writing to a Windows console, as under Wine on a pseudo-terminal: a path
# and texts with accented letters show as themselves, not as UTF-8 bytes read in the
# console's code page ("é" as "├⌐" under code page 437).
#   windows_console_test.sh WINE_RUN CACHE CLI GENERATE_SAMPLES
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 WINE_RUN CACHE CLI GENERATE_SAMPLES" >&2; exit 2; }
wine_run=$1
cache=$2
cli=$3
generate_samples=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$wine_run" --cache "$cache" "$generate_samples" samples >/dev/null
fail() { echo "FAILED: $*" >&2; exit 1; }

# What the console shows of the program's output, without the terminal's control sequences
# (Wine draws a space as a cursor move).
console() {
  LANG=C.UTF-8 script -qec "$(printf '%q ' "$wine_run" --cache "$cache" "$cli" "$@")" /dev/null |
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r'
}

shown=$(console export samples/sample-pab.zip samples/sample-icc.txt uitvoer-é-ß-ø.xlsx)
grep -qF 'to:uitvoer-é-ß-ø.xlsx' <<<"${shown// /}" || fail "export showed: $shown"
[ -f uitvoer-é-ß-ø.xlsx ] || fail "no workbook uitvoer-é-ß-ø.xlsx"

# JSON text goes out in pieces, which may cut a character in two.
shown=$(console json artlev samples/sample-pab.zip)
for word in café één geïsoleerd Übergang crème; do
  grep -qF "$word" <<<"$shown" || fail "the JSON text in the console lacks $word"
done
! grep -qF '├' <<<"$shown" || fail "the console shows UTF-8 bytes as code page 437"
echo "mardevin-cli.exe writes Unicode to the console"
