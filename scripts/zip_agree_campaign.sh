#!/usr/bin/env bash
# A longer comparison of the ZIP reader with Python's zipfile and Info-ZIP's
# unzip than the test command's: zip_agree_campaign.sh [layouts] [seed]
# reads that many random layouts (100,000 by default) made from the seed (the
# time by default; a failure names seed:index, and
# `tests/archive_agree/zip_agree.py --probe ... --seed S --only I` replays
# it), ZIP_AGREE_JOBS at a time (half the cores by default), through the
# sanitized probe of build-test/ (configured by scripts/test.sh, the probe
# built here). The archives of failed layouts land in build-test/zip-agree-failures/.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-100000}"
seed="${2:-$(date +%s)}"
jobs="${ZIP_AGREE_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
if [[ ! -f build-test/build.ninja ]]; then
  echo "build-test/ is not configured: run scripts/test.sh (its build stage) first" >&2
  exit 1
fi
cmake --build build-test --target zip_probe
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec python3 tests/archive_agree/zip_agree.py --probe build-test/tests/support/tools/zip_probe \
  --count "$count" --seed "$seed" --jobs "$jobs" --keep build-test/zip-agree-failures
