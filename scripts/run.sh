#!/usr/bin/env bash
# Builds Quenlow (optimised) and starts it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/npm.sh
echo "==> Building Quenlow in build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
echo "==> Starting Quenlow"
exec ./build/quenlow "$@"
