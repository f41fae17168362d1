#!/usr/bin/env bash
# A longer fuzzing campaign: fuzz_campaign.sh [seconds-per-target] [target...]
# Runs each target (all by default) for the given time (600 s by default),
# FUZZ_PARALLEL targets at a time (1 by default), one process each. New
# corpus entries are kept in build-fuzz/corpus/<target>/ and reused by the
# next campaign; with FUZZ_MERGE=1 the ones that add coverage are folded
# into fuzz/corpus/<target>/ afterwards. Findings land in
# build-fuzz/findings/<target>/ and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
# Readable stacks in findings when a symbolizer is installed.
for symbolizer in llvm-symbolizer-19 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v "$symbolizer")}"; break; fi
done
seconds="${1:-600}"
shift || true
parallel="${FUZZ_PARALLEL:-1}"

bash scripts/fuzz_build.sh
seeds=build-fuzz/fixture-seeds
rm -rf "$seeds"
bash scripts/fuzz_seeds.sh "$seeds"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for binary in build-fuzz/fuzz/fuzz_*; do
    [[ -x "$binary" && -f "$binary" ]] && targets+=("${binary##*/fuzz_}")
  done
fi

run_one() {
  local target=$1
  local corpus=build-fuzz/corpus/$target findings=build-fuzz/findings/$target log=build-fuzz/campaign/$target.log
  mkdir -p "$corpus" "$findings" "$seeds/$target" build-fuzz/campaign
  local dict=()
  [[ -f "fuzz/dict/$target.dict" ]] && dict=(-dict="fuzz/dict/$target.dict")
  local status=0
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" "$seeds/$target" >"$log" 2>&1 || status=$?
  local execs cov
  execs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -n 1 || echo "cov: ?")
  if ((status == 0)); then
    echo "$target: no finding in ${seconds} s; $execs executions; $cov"
  else
    echo "$target: FINDING (exit $status), see $log and $findings/"
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done

if [[ "${FUZZ_MERGE:-0}" == 1 ]]; then
  for target in "${targets[@]}"; do
    "build-fuzz/fuzz/fuzz_$target" -merge=1 "fuzz/corpus/$target" "build-fuzz/corpus/$target" \
      >"build-fuzz/campaign/$target.merge.log" 2>&1
    echo "$target: fuzz/corpus/$target now holds $(ls "fuzz/corpus/$target" | wc -l) entries"
  done
fi
exit "$failed"
