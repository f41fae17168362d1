#!/usr/bin/env bash
# A longer comparison of the ZIP reader with Python's zipfile and Info-ZIP's
# unzip than the test command's: zip_agree_campaign.sh [cases] [seed] reads
# that many random cases (200,000 by default; four in five change fields of
# the writers' and made archives, one in five lays out end records) made
# from the seed (the time by default), ZIP_AGREE_JOBS at a time (half the
# cores by default), through the sanitized probe of build-test/ (configured
# by scripts/test.sh, the probe built here). A failure, or a probe that
# aborts or hangs, names seed:index, which
# `tests/archive_agree/zip_agree.py --probe ... --only seed:index` replays;
# its archive lands in build-test/zip-agree-failures/ (all failures listed
# in failures.txt there). A probe's exit status and sanitizer report are
# checked when the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-200000}"
seed="${2:-$(date +%s)}"
jobs="${ZIP_AGREE_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
if [[ ! -f build-test/build.ninja ]]; then
  echo "build-test/ is not configured: run scripts/test.sh (its build stage) first" >&2
  exit 1
fi
cmake --build build-test --target zip_probe
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
rm -rf build-test/zip-agree-failures
exec python3 tests/archive_agree/zip_agree.py --probe build-test/tests/support/tools/zip_probe \
  --count "$count" --seed "$seed" --jobs "$jobs" --keep build-test/zip-agree-failures
