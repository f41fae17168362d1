#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test.
#
# Stages run in the order of STAGES; a stage marked "beside" runs in the
# background next to the stages after it, its output kept and shown once the
# foreground stages are done. A failing stage does not stop the later ones
# (unless they need its result), and the script fails at the end naming every
# stage that failed. Each stage is a function stage_<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Two jobs more than cores, as ninja picks for itself: the cores stay busy
# while a job waits on the disk, a link or a child process. A compile of a
# batch may take about one and a half gigabytes, so never more jobs than the
# free memory holds.
cores=$(nproc)
free_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)
job_kib=1572864
jobs_within_memory() {
  local want=$1 room=$2
  if [[ -n "$room" ]] && ((want > room / job_kib)); then want=$((room / job_kib > 1 ? room / job_kib : 1)); fi
  echo "$want"
}
jobs=$(jobs_within_memory $((cores + 2)) "$free_kib")

# How many of this run's cores other work kept busy over a second, before the
# run starts anything (steal time is not counted: more jobs cannot win that).
other_busy_cores() {
  local allowed
  allowed=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status 2>/dev/null) || { echo 0; return; }
  [[ -n "$allowed" ]] || { echo 0; return; }
  local sample='
    BEGIN { n = split(list, ranges, ","); for (i = 1; i <= n; i++) { m = split(ranges[i], r, "-"); for (c = r[1]; c <= (m > 1 ? r[2] : r[1]); c++) mine["cpu" c] = 1 } }
    ($1 in mine) { busy += $2 + $3 + $4 + $7 + $8; all += $2 + $3 + $4 + $5 + $6 + $7 + $8 }
    END { print busy, all }'
  local b1 a1 b2 a2
  read -r b1 a1 < <(awk -v list="$allowed" "$sample" /proc/stat)
  sleep 1
  read -r b2 a2 < <(awk -v list="$allowed" "$sample" /proc/stat)
  # Busy share of the allowed cores, in whole cores, rounded.
  if ((a2 > a1)); then echo $(((2 * cores * (b2 - b1) + (a2 - a1)) / (2 * (a2 - a1)))); else echo 0; fi
}
# On cores that other work shares, the scheduler gives each runnable process
# an equal part, so the build's part of them grows with its jobs: two more
# for each core another program keeps busy (a loaded build of the tests took
# 13 % less time with eight jobs than with four on two cores beside two busy
# loops; on idle cores the extra jobs cost it 7 %, so they are only added
# where the cores are busy). CTest keeps two more than cores: more tests at
# once would slow the scenarios' windows.
busy_cores=$(other_busy_cores)
build_jobs=$(jobs_within_memory $((cores + 2 + 2 * busy_cores)) "$free_kib")
# The fuzz targets build beside it, in the memory the build's first jobs
# leave (most compiles take well under the figure above, and the ones added
# for busy cores run only part of the time).
fuzz_jobs=$jobs
[[ -z "$free_kib" ]] || fuzz_jobs=$(jobs_within_memory "$jobs" $((free_kib - jobs * job_kib)))

# Public test tables: QUENLOW_FIXTURES_DIR, else ../shared/fixtures beside the repository.
fixtures="${QUENLOW_FIXTURES_DIR:-$root/../shared/fixtures}"
if [[ -d "$fixtures" ]]; then fixtures=$(cd "$fixtures" && pwd); fi

stage_packages() {
  bash scripts/deps.sh --tests
  bash scripts/npm.sh
}

stage_build() {
  local launcher=()
  if command -v ccache >/dev/null; then
    echo "==> Compiling through ccache ($(ccache --get-config cache_dir 2>/dev/null || echo default cache))"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  else
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
  fi
  # lld links the sanitizer binaries (about forty, 100 MB each) in half the
  # processor time of the default linker; named empty otherwise, so a cached
  # choice never outlives the linker.
  local linker=(-DCMAKE_EXE_LINKER_FLAGS=)
  if command -v ld.lld >/dev/null; then linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld); fi
  if [[ -d "$fixtures" ]]; then
    echo "==> Public test tables: $fixtures"
  else
    echo "==> Public test tables: not found at $fixtures (set QUENLOW_FIXTURES_DIR; table tests will be skipped)"
  fi
  echo "==> Configuring the sanitizer build in build-test/"
  # Line tables are enough for sanitizer reports; Debug's own -g (full debug
  # information) makes every compile about 40% slower. Nearly all of a
  # compile goes on optimising and generating code (parsing is a tenth; a
  # precompiled header gained nothing measurable), so the levels decide:
  # -Og compiles the code under test in two thirds of -O1's time and runs
  # close to it; the test bodies themselves run once, -O0 halves theirs.
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-Og -g1" \
    -DCMAKE_CXX_FLAGS_DEBUG= -DCMAKE_C_FLAGS_DEBUG= -DQUENLOW_TEST_CODE_FLAGS=-O0 \
    -DQUENLOW_SANITIZE=ON -DQUENLOW_TESTS=ON -DQUENLOW_FIXTURES_DIR="$fixtures" "${launcher[@]}" "${linker[@]}" >/dev/null
  echo "==> Building with $build_jobs jobs, other programs keeping $busy_cores of $cores cores busy (this takes a few minutes on a fresh machine)"
  cmake --build build-test -j "$build_jobs"
}

stage_frontend() {
  if [[ ! -f frontend/package.json ]]; then
    echo "==> No front end to test"
    return 0
  fi
  (cd frontend && npx vitest run --reporter=dot)
}

stage_ctest() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Two tests more than cores: the scenarios wait on their windows much of
  # the time. Each test then takes longer; its limit only catches a hang,
  # since every wait inside a test has a bound of its own.
  (cd build-test && ctest --output-on-failure -j "$jobs" --timeout 3600)
}

stage_fuzz() {
  # Each target runs as one process; where other programs keep the cores
  # busy, more of them at once take a larger part of the cores, as the
  # build's jobs do (within the memory the run found free).
  FUZZ_SMOKE_PARALLEL="${FUZZ_SMOKE_PARALLEL:-$(jobs_within_memory $((cores + 2 * busy_cores)) "$free_kib")}" bash scripts/fuzz_smoke.sh
}

# The fuzz targets build with another compiler into their own folder, needing
# nothing from the other stages. They build in the background from the start,
# at the lowest priority, on processor time the other stages leave idle (link
# steps, waits in scenarios); the fuzz stage first takes over what is left.
fuzz_background=""
fuzz_background_start() {
  mkdir -p build-fuzz
  # A process group of its own (job control), in this session: a new session
  # would get a scheduling group of its own, where its low priority counts
  # for nothing against the other stages.
  set -m
  # Unoptimised, as the smoke run builds them (scripts/fuzz_smoke.sh).
  FUZZ_OPT="${FUZZ_OPT:--O0}" FUZZ_JOBS="${FUZZ_JOBS:-$fuzz_jobs}" nice -n 19 bash scripts/fuzz_build.sh >build-fuzz/background.log 2>&1 &
  fuzz_background=$!
  set +m
  echo "==> Building the fuzz targets in the background (log: build-fuzz/background.log)"
}
fuzz_background_end() {
  [[ -n "$fuzz_background" ]] || return 0
  # Back to normal priority for what is left, or, where this user may not
  # raise a priority, stopped: the fuzz stage's own build carries on from
  # what it finished.
  # Ninja starts each compile in a process group of its own, so the compiles
  # already running are raised one by one, after the group that starts more.
  if renice -n 0 -g "$fuzz_background" >/dev/null 2>&1; then
    local pids=() next=("$fuzz_background") parent
    while ((${#next[@]})); do
      parent=${next[0]}
      next=("${next[@]:1}")
      for child in $(pgrep -P "$parent" || true); do pids+=("$child"); next+=("$child"); done
    done
    ((${#pids[@]} == 0)) || renice -n 0 -p "${pids[@]}" >/dev/null 2>&1 || true
    echo "==> Finishing the background build of the fuzz targets"
  else
    kill -TERM -- "-$fuzz_background" 2>/dev/null || true
  fi
  wait "$fuzz_background" 2>/dev/null || true
  fuzz_background=""
}

# Stages running beside the others: name -> process group, log, start time.
declare -A beside_pid=() beside_log=() beside_started=()
beside_dir=$(mktemp -d)
stop_background() {
  local pid
  for pid in $fuzz_background "${beside_pid[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  rm -rf "$beside_dir"
}
trap stop_background EXIT

# name, title, the stage it needs (its failure skips this one; "-": none),
# and "beside" for a stage that runs in the background next to the later ones.
# The front-end tests run beside CTest: the scenarios spend much of their time
# waiting on their windows. The fuzz run stays last: beside the tests, its
# compiles and runs slowed them more than the overlap saved, and at a low
# priority there a starved run could outlast an input's time limit.
STAGES=(
  "packages|Installing packages|-|"
  "build|Building|packages|"
  "frontend|Running the front-end tests|packages|beside"
  "ctest|Running the C++ and end-to-end tests (CTest)|build|"
  "fuzz|Fuzz smoke run of every libFuzzer target (clang-19)|packages|"
)

declare -A outcome=()
summary=()
failed=()
start_all=$(date +%s)

duration() {
  local seconds=$1
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}

record() {
  local name=$1 rc=$2 elapsed=$3
  if ((rc == 0)); then
    outcome[$name]=ok
    summary+=("$(printf '  %-10s %s' "$name" "$(duration "$elapsed")")")
  else
    outcome[$name]=failed
    failed+=("$name")
    summary+=("$(printf '  %-10s %s  FAILED (exit %d)' "$name" "$(duration "$elapsed")" "$rc")")
  fi
  echo "==> Stage $name: ${outcome[$name]} after $(duration "$elapsed")"
}

for entry in "${STAGES[@]}"; do
  IFS='|' read -r name title needs mode <<<"$entry"
  if [[ "$needs" != "-" && "${outcome[$needs]:-}" != ok ]]; then
    echo "==> Skipping: $title ($needs did not succeed)"
    outcome[$name]=skipped
    failed+=("$name (skipped)")
    summary+=("$(printf '  %-10s skipped' "$name")")
    continue
  fi
  if [[ "$mode" == beside ]]; then
    echo "==> Stage $name: $title, in the background (log: shown when the other stages are done)"
    beside_log[$name]="$beside_dir/$name.log"
    beside_started[$name]=$(date +%s)
    set -m
    (
      set +e
      (set -e; "stage_$name")
      rc=$?
      date +%s >"$beside_dir/$name.end"
      exit "$rc"
    ) >"${beside_log[$name]}" 2>&1 </dev/null &
    beside_pid[$name]=$!
    set +m
    continue
  fi
  echo "==> Stage $name: $title"
  started=$(date +%s)
  if [[ "$name" == fuzz ]]; then fuzz_background_end; fi
  set +e
  (set -e; "stage_$name")
  rc=$?
  set -e
  record "$name" "$rc" $(($(date +%s) - started))
  # Without packages nothing else can run.
  if [[ "$name" == packages && "${outcome[$name]}" != ok ]]; then break; fi
  if [[ "$name" == packages ]]; then fuzz_background_start; fi
done

# The stages that ran beside the others, in their order, each with its output.
for entry in "${STAGES[@]}"; do
  IFS='|' read -r name title needs mode <<<"$entry"
  [[ -n "${beside_pid[$name]:-}" ]] || continue
  set +e
  wait "${beside_pid[$name]}"
  rc=$?
  set -e
  elapsed=$(($(date +%s) - ${beside_started[$name]}))
  # Its own end, not when this loop reached it.
  [[ -f "$beside_dir/$name.end" ]] && elapsed=$(($(cat "$beside_dir/$name.end") - ${beside_started[$name]}))
  echo "==> Stage $name: $title (ran beside the others); its output:"
  cat "${beside_log[$name]}"
  record "$name" "$rc" "$elapsed"
  unset "beside_pid[$name]"
done

echo "==> Stage times"
printf '%s\n' "${summary[@]}"
echo "  total      $(duration $(($(date +%s) - start_all)))"
if ((${#failed[@]})); then
  echo "==> FAILED stages: ${failed[*]}"
  exit 1
fi
echo "==> All stages passed"
