#!/usr/bin/env bash
# The whole `mardevin-cli export` and `mardevin-cli json` of a PAB archive and an ICC file
# against their floors, as a user meets them:
#   whole_export.sh <mardevin-cli> <inflate_bench> <archive> <icc-file> <output.xlsx> [runs, default 5]
# The floors are `unzip -p` of ARTLEV.txt, to /dev/null and to a file, and one thread
# inflating the member with ISA-L and nothing else (inflate_bench: the time of its inflate
# calls alone, output into a reused 1 MiB buffer). Every command runs once a round, side by
# side, for `runs` rounds; /usr/bin/time gives its wall time and peak resident memory.
# Prints each command exactly as it ran, every round's figures, then a table of the medians
# with each peak as a multiple of ARTLEV.txt's size, the ratios of the medians, and the
# workbook's size against the same parts deflated by zlib at level 6. The JSON texts and a
# copy of ARTLEV.txt are written beside <output.xlsx>; each command starts after a `sync`.
set -euo pipefail
cli=$1 inflate=$2 archive=$3 icc=$4 output=$5 runs=${6:-5}
dir=$(dirname "$output")
stats=$(mktemp)
results=$(mktemp)
trap 'rm -f "$stats" "$results"' EXIT

artlev_bytes=$(unzip -Zl "$archive" ARTLEV.txt | awk 'NR==1 {print $4}')

# Each command: a name, its words (quoted as a shell reads them back) and its stdout.
names=(export unzip-null isal-inflate json-artlev unzip-file json-icc)
declare -A words out
words[export]=$(printf '%q ' "$cli" export "$archive" "$icc" "$output")
out[export]=/dev/null
words[unzip-null]=$(printf '%q ' unzip -p "$archive" ARTLEV.txt)
out[unzip-null]=/dev/null
words[isal-inflate]=$(printf '%q ' "$inflate" "$archive")
out[isal-inflate]=$dir/inflate_bench.out
words[json-artlev]=$(printf '%q ' "$cli" json artlev "$archive")
out[json-artlev]=$dir/artlev.json
words[unzip-file]=$(printf '%q ' unzip -p "$archive" ARTLEV.txt)
out[unzip-file]=$dir/ARTLEV.txt
words[json-icc]=$(printf '%q ' "$cli" json icc "$icc")
out[json-icc]=$dir/icc.json

echo "ARTLEV.txt: $artlev_bytes bytes; $runs rounds, each command once a round, in this order:"
for name in "${names[@]}"; do
  printf "  %-13s /usr/bin/time -f '%%e %%M' %s> %s\n" "$name" "${words[$name]}" "${out[$name]}"
done

for round in $(seq 1 "$runs"); do
  line="round $round:"
  for name in "${names[@]}"; do
    eval "argv=(${words[$name]})"
    # The files that the command before wrote go to disk first, so that their write-back
    # does not run during this command.
    sync
    /usr/bin/time -f '%e %M' -o "$stats" "${argv[@]}" >"${out[$name]}"
    read -r wall_s peak_kib <"$stats"
    # inflate_bench prints the seconds of its inflate calls alone; the rest have none.
    inner_s=-
    [ "$name" = isal-inflate ] && inner_s=$(<"${out[$name]}")
    echo "$name $round $wall_s $peak_kib $inner_s" >>"$results"
    line+=" $name $wall_s s $((peak_kib / 1024)) MiB"
    [ "$inner_s" = - ] || line+=" (inflate calls $inner_s s)"
    line+=";"
  done
  echo "${line%;}"
done

# Medians over the rounds (the mean of the middle two for an even count), then the table.
awk -v artlev="$artlev_bytes" -v order="${names[*]}" '
  function median(list, count,   sorted, n, i) {
    n = split(list, sorted, " ")
    for (i = 2; i <= n; i++) {  # insertion sort: a handful of values
      v = sorted[i]; j = i - 1
      while (j > 0 && sorted[j] + 0 > v + 0) { sorted[j + 1] = sorted[j]; j-- }
      sorted[j + 1] = v
    }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  { walls[$1] = walls[$1] " " $3; peaks[$1] = peaks[$1] " " $4
    if ($5 != "-") inner[$1] = inner[$1] " " $5 }
  END {
    n = split(order, names, " ")
    printf "\n%-13s %8s %9s %12s   %s\n", "median of", "wall s", "peak MiB", "peak/ARTLEV", "wall s of every round"
    for (i = 1; i <= n; i++) {
      name = names[i]
      wall[name] = median(walls[name]); peak = median(peaks[name])
      printf "%-13s %8.2f %9.1f %12.3f   %s\n", name, wall[name], peak / 1024,
             peak * 1024 / artlev, substr(walls[name], 2)
    }
    isal = median(inner["isal-inflate"])
    printf "%-13s %8.3f %9s %12s   %s\n", "  its inflate", isal, "", "", substr(inner["isal-inflate"], 2)
    printf "\nratios of the medians:\n"
    printf "  export / unzip -p (to /dev/null)        %6.2f\n", wall["export"] / wall["unzip-null"]
    printf "  export / ISA-L inflate calls            %6.2f\n", wall["export"] / isal
    printf "  export / inflate_bench process          %6.2f\n", wall["export"] / wall["isal-inflate"]
    printf "  json artlev / unzip -p (both to a file) %6.2f\n", wall["json-artlev"] / wall["unzip-file"]
  }' "$results"

# The same parts, deflated by zlib at level 6 into a package of the same layout.
echo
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
