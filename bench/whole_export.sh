#!/usr/bin/env bash
# The whole `mardevin-cli export` of a PAB archive and an ICC file against its floor, as a
# user meets it:
#   whole_export.sh <mardevin-cli> <archive> <icc-file> <output.xlsx> [runs, default 3]
# Prints, for each of `runs` rounds, the wall time and peak resident memory of the whole
# command and the time of `unzip -p` of the same member, then the best ratio; and the
# workbook's size against the same parts deflated by zlib at level 6.
set -euo pipefail
cli=$1 archive=$2 icc=$3 output=$4 runs=${5:-3}

artlev_bytes=$(unzip -Zl "$archive" ARTLEV.txt | awk 'NR==1 {print $4}')
best_ratio=""
for round in $(seq 1 "$runs"); do
  export_stats=$( { /usr/bin/time -f '%e %M' "$cli" export "$archive" "$icc" "$output" >/dev/null; } 2>&1 )
  read -r export_s peak_kib <<<"$export_stats"
  unzip_s=$( { /usr/bin/time -f '%e' sh -c 'unzip -p "$1" ARTLEV.txt >/dev/null' _ "$archive"; } 2>&1 )
  ratio=$(awk -v a="$export_s" -v b="$unzip_s" 'BEGIN {printf "%.2f", a / b}')
  peak_ratio=$(awk -v k="$peak_kib" -v n="$artlev_bytes" 'BEGIN {printf "%.2f", k * 1024 / n}')
  printf 'round %d: export %5.2f s, unzip -p %5.2f s, ratio %s; peak %d MiB = %s x ARTLEV.txt\n' \
    "$round" "$export_s" "$unzip_s" "$ratio" $((peak_kib / 1024)) "$peak_ratio"
  if [ -z "$best_ratio" ] || awk -v r="$ratio" -v b="$best_ratio" 'BEGIN {exit !(r < b)}'; then
    best_ratio=$ratio
  fi
done
echo "best ratio: $best_ratio x unzip -p"

# The same parts, deflated by zlib at level 6 into a package of the same layout.
python3 - "$output" <<'PY'
import io, os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as ours:
    parts = [(info.filename, ours.read(info)) for info in ours.infolist()]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zlib6:
    for name, content in parts:
        zlib6.writestr(name, content)
reference = len(buffer.getvalue())
size = os.path.getsize(sys.argv[1])
print(f"workbook {size:,} bytes; zlib level 6: {reference:,} bytes; {size / reference:.3f} x")
PY
