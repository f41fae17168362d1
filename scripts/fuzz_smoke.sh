#!/usr/bin/env bash
# The fuzz smoke run of the test command: builds every libFuzzer target and
# runs each for a fixed number of inputs over its seeds (a few seconds each).
# New inputs go to a scratch folder, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
# Readable stacks in findings when a symbolizer is installed.
for symbolizer in llvm-symbolizer-19 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v "$symbolizer")}"; break; fi
done
runs="${FUZZ_SMOKE_RUNS:-4000}"

FUZZ_OPT="${FUZZ_OPT:--O0}" bash scripts/fuzz_build.sh
scratch=$(mktemp -d)
# Targets that write files (registration flushes each one) work on a memory
# file system when there is one, so a busy disk does not set their pace.
targets_tmp=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch" "$targets_tmp"' EXIT
bash scripts/fuzz_seeds.sh "$scratch/fixtures"

# One target per core at a time (each run is a single process), unless
# FUZZ_SMOKE_PARALLEL says how many.
run_target() {
  local binary=$1 target=$2 dict=() start=$SECONDS
  mkdir -p "$scratch/new/$target" "$scratch/fixtures/$target" "$scratch/artifacts/$target"
  [[ -f "fuzz/dict/$target.dict" ]] && dict=(-dict="fuzz/dict/$target.dict")
  if TMPDIR="$targets_tmp" "$binary" -runs="$runs" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$scratch/artifacts/$target/" "$scratch/new/$target" "fuzz/corpus/$target" "$scratch/fixtures/$target" \
      >"$scratch/$target.log" 2>&1; then
    stats=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$scratch/$target.log" | grep -Eo '[0-9]+$' || echo "?")
    cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$scratch/$target.log" | tail -n 1 || echo "cov: ?")
    echo "fuzz $target: ok, $stats inputs, $cov, $((SECONDS - start)) s" >"$scratch/$target.result"
  else
    touch "$scratch/$target.failed"
  fi
}

parallel="${FUZZ_SMOKE_PARALLEL:-$(nproc)}"
targets=()
for binary in build-fuzz/fuzz/fuzz_*; do
  [[ -x "$binary" && -f "$binary" ]] || continue
  target=${binary##*/fuzz_}
  targets+=("$target")
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_target "$binary" "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  if [[ -f "$scratch/$target.failed" || ! -f "$scratch/$target.result" ]]; then
    echo "fuzz $target: FAILED" >&2
    tail -n 60 "$scratch/$target.log" >&2
    for artifact in "$scratch/artifacts/$target"/*; do
      [[ -f "$artifact" ]] && { echo "input ($artifact):" >&2; base64 -w 0 "$artifact" >&2; echo >&2; }
    done
    failed+=("$target")
  else
    cat "$scratch/$target.result"
  fi
done
if ((${#failed[@]})); then
  echo "fuzz smoke run failed: ${failed[*]}" >&2
  exit 1
fi
