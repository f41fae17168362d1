#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh --tests
bash scripts/npm.sh

fixtures="${QUENLOW_FIXTURES_DIR:-}"
if [[ -z "$fixtures" ]]; then
  for candidate in "$root/../shared/fixtures" /work/shared/fixtures; do
    if [[ -d "$candidate" ]]; then fixtures=$(cd "$candidate" && pwd); break; fi
  done
fi
echo "==> Public test tables: ${fixtures:-not found (table tests will be skipped)}"

jobs=$(nproc)
echo "==> Configuring the sanitizer build in build-test/"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DQUENLOW_SANITIZE=ON -DQUENLOW_TESTS=ON -DQUENLOW_FIXTURES_DIR="${fixtures:-/nonexistent}" >/dev/null
echo "==> Building (this takes a few minutes on a fresh machine)"
cmake --build build-test -j "$jobs"

if [[ -f frontend/package.json ]]; then
  echo "==> Running the front-end tests"
  (cd frontend && npx vitest run --reporter=dot)
fi

echo "==> Running the tests"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-test
ctest --output-on-failure -j "$jobs" --timeout 1200
