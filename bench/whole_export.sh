#!/usr/bin/env bash
# The whole `mardevin-cli export` and `mardevin-cli json` of a PAB archive and an ICC file
# against their floors, as a user meets them, on two CPUs and on more:
#   whole_export.sh <mardevin-cli> <inflate_bench> <archive> <icc-file> <output.xlsx> [runs, default 5]
# The floors are `unzip -p` of ARTLEV.txt, to /dev/null and to a file, and one thread
# inflating the member with ISA-L and nothing else (inflate_bench: the time of its inflate
# calls alone, output into a reused 1 MiB buffer).
#
# Every command runs in two placements: pinned with `taskset -c $PINNED_CPUS` (default 0,1:
# two CPUs) and unpinned, or with `taskset -c $UNPINNED_CPUS` where that is set (on a shared
# machine, the CPUs free for it). Each round runs every command once in each placement, so
# the commands alternate round by round; /usr/bin/time gives each run's wall time, CPU time
# (user + system) and peak resident memory. With BASELINE_CLI set to another build's
# mardevin-cli, its export and json artlev run in every round too, side by side. Even
# rounds take the commands and placements in reverse order.
#
# Prints each command exactly as it ran, every round's figures, then for each placement a
# table of the medians (each peak also as a multiple of ARTLEV.txt's size) and the ratios of
# the medians; last, each workbook's size against the same parts deflated by zlib at level
# 6. The JSON texts and a copy of ARTLEV.txt are written beside <output.xlsx>; each command
# starts after a `sync`.
set -euo pipefail
cli=$1 inflate=$2 archive=$3 icc=$4 output=$5 runs=${6:-5}
pinned_cpus=${PINNED_CPUS:-0,1}
unpinned_cpus=${UNPINNED_CPUS:-}
baseline=${BASELINE_CLI:-}
dir=$(dirname "$output")
baseline_output=${output%.xlsx}-baseline.xlsx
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
if [ -n "$baseline" ]; then
  names=(export export-base unzip-null isal-inflate json-artlev json-artlev-base unzip-file
         json-icc)
  words[export-base]=$(printf '%q ' "$baseline" export "$archive" "$icc" "$baseline_output")
  out[export-base]=/dev/null
  words[json-artlev-base]=$(printf '%q ' "$baseline" json artlev "$archive")
  out[json-artlev-base]=$dir/artlev-baseline.json
fi

# The placements: a name and the words put before each command.
placements=(pinned unpinned)
declare -A prefix
prefix[pinned]=$(printf '%q ' taskset -c "$pinned_cpus")
prefix[unpinned]=
[ -z "$unpinned_cpus" ] || prefix[unpinned]=$(printf '%q ' taskset -c "$unpinned_cpus")

echo "ARTLEV.txt: $artlev_bytes bytes; $runs rounds, each command once a round in each placement"
echo "(even rounds in reverse order):"
for placement in "${placements[@]}"; do
  echo "  $placement: ${prefix[$placement]:-(no taskset)}"
done
for name in "${names[@]}"; do
  printf "  %-16s /usr/bin/time -f '%%e %%U %%S %%M' <placement> %s> %s\n" "$name" \
    "${words[$name]}" "${out[$name]}"
done

# Odd rounds run the commands and placements in the order above, even rounds in reverse, so
# that no command always follows the same one (the memory a command before freed, the files
# it left to write back).
reversed() { local i; for ((i = $# ; i > 0; i--)); do printf '%s\n' "${!i}"; done; }
for round in $(seq 1 "$runs"); do
  round_names=("${names[@]}") round_placements=("${placements[@]}")
  if ((round % 2 == 0)); then
    mapfile -t round_names < <(reversed "${names[@]}")
    mapfile -t round_placements < <(reversed "${placements[@]}")
  fi
  for placement in "${round_placements[@]}"; do
    line="round $round, $placement:"
    for name in "${round_names[@]}"; do
      eval "argv=(${prefix[$placement]} ${words[$name]})"
      # The files that the command before wrote go to disk first, so that their write-back
      # does not run during this command.
      sync
      /usr/bin/time -f '%e %U %S %M' -o "$stats" "${argv[@]}" >"${out[$name]}"
      read -r wall_s user_s sys_s peak_kib <"$stats"
      cpu_s=$(awk -v u="$user_s" -v s="$sys_s" 'BEGIN {printf "%.2f", u + s}')
      # inflate_bench prints the seconds of its inflate calls alone; the rest have none.
      inner_s=-
      [ "$name" = isal-inflate ] && inner_s=$(<"${out[$name]}")
      echo "$placement $name $round $wall_s $cpu_s $peak_kib $inner_s" >>"$results"
      line+=" $name $wall_s s, CPU $cpu_s s, $((peak_kib / 1024)) MiB"
      [ "$inner_s" = - ] || line+=" (inflate calls $inner_s s)"
      line+=";"
    done
    echo "${line%;}"
  done
done

# Medians over the rounds (the mean of the middle two for an even count), then the tables.
awk -v artlev="$artlev_bytes" -v order="${names[*]}" -v places="${placements[*]}" '
  function median(list,   sorted, n, i, j, v) {
    n = split(list, sorted, " ")
    for (i = 2; i <= n; i++) {  # insertion sort: a handful of values
      v = sorted[i]; j = i - 1
      while (j > 0 && sorted[j] + 0 > v + 0) { sorted[j + 1] = sorted[j]; j-- }
      sorted[j + 1] = v
    }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  function ratio(label, a, b) {
    if (!((p, a) in wall) || !((p, b) in wall)) return
    printf "  %-42s %6.2f\n", label, wall[p, a] / wall[p, b]
  }
  { key = $1 SUBSEP $2
    walls[key] = walls[key] " " $4; cpus[key] = cpus[key] " " $5; peaks[key] = peaks[key] " " $6
    if ($7 != "-") inner[key] = inner[key] " " $7 }
  END {
    n = split(order, names, " "); m = split(places, placement, " ")
    for (k = 1; k <= m; k++) {
      p = placement[k]
      printf "\n%s: median of %8s %7s %9s %12s   %s\n", p, "wall s", "CPU s", "peak MiB",
             "peak/ARTLEV", "wall s of every round"
      for (i = 1; i <= n; i++) {
        name = names[i]
        if (!((p, name) in walls)) continue
        wall[p, name] = median(walls[p, name]); peak = median(peaks[p, name])
        printf "  %-16s %10.2f %7.2f %9.1f %12.3f   %s\n", name, wall[p, name],
               median(cpus[p, name]), peak / 1024, peak * 1024 / artlev, substr(walls[p, name], 2)
      }
      isal = median(inner[p, "isal-inflate"])
      printf "  %-16s %10.3f %7s %9s %12s   %s\n", "  its inflate", isal, "", "", "",
             substr(inner[p, "isal-inflate"], 2)
      printf "%s: ratios of the medians:\n", p
      ratio("export / unzip -p (to /dev/null)", "export", "unzip-null")
      ratio("baseline export / unzip -p (to /dev/null)", "export-base", "unzip-null")
      ratio("export / baseline export", "export", "export-base")
      printf "  %-42s %6.2f\n", "export / ISA-L inflate calls", wall[p, "export"] / isal
      ratio("json artlev / unzip -p (both to a file)", "json-artlev", "unzip-file")
      ratio("baseline json artlev / unzip -p (to a file)", "json-artlev-base", "unzip-file")
    }
  }' "$results"

# The same parts, deflated by zlib at level 6 into a package of the same layout.
echo
workbooks=("$output")
[ -z "$baseline" ] || workbooks+=("$baseline_output")
python3 - "${workbooks[@]}" <<'PY'
import io, os, sys, zipfile
for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as ours:
        parts = [(info.filename, ours.read(info)) for info in ours.infolist()]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zlib6:
        for name, content in parts:
            zlib6.writestr(name, content)
    reference = len(buffer.getvalue())
    size = os.path.getsize(path)
    print(f"{path}: {size:,} bytes; zlib level 6: {reference:,} bytes; {size / reference:.3f} x")
PY
