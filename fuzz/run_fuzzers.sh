#!/usr/bin/env bash
# Runs every fuzz target for a while, one after the other:
#   run_fuzzers.sh BUILD_DIR SECONDS ci|keep
# "ci" starts each target from the seed corpus alone (a fresh working corpus per run);
# "keep" grows a corpus in BUILD_DIR/corpus that later runs start from. Prints one line of
# final statistics per target; on a failure prints the end of that target's log, keeps the
# failing input in BUILD_DIR and exits 1.
set -euo pipefail

TARGETS=(fuzz_decode_cut fuzz_value_parsers fuzz_pab_archive fuzz_json_text fuzz_sheet_xml)
# A single input taking longer than this counts as a hang.
INPUT_TIMEOUT_SECONDS=10

build_dir=$(cd "$1" && pwd)
seconds=$2
mode=$3

python3 "$(dirname "$0")/make_seeds.py" "$build_dir/seeds"

for target in "${TARGETS[@]}"; do
  if [ "$mode" = ci ]; then
    corpus="$build_dir/ci-corpus/$target"
    rm -rf "$corpus"
  else
    corpus="$build_dir/corpus/$target"
  fi
  mkdir -p "$corpus"
  log="$build_dir/$target.log"
  if ! "$build_dir/$target" -max_total_time="$seconds" -timeout="$INPUT_TIMEOUT_SECONDS" \
      -print_final_stats=1 -artifact_prefix="$build_dir/$target-" \
      "$corpus" "$build_dir/seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: FAILED (log: $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  final=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  echo "$target: $runs runs in ${seconds}s, $final, no failure"
done
