#!/usr/bin/env bash
# Configures and builds the libFuzzer targets with clang-19 in build-fuzz/
# (the main build stays on g++ in its own folder).
set -euo pipefail
cd "$(dirname "$0")/.."

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# lld links in half the time of the default linker, where it is installed.
linker=(-DCMAKE_EXE_LINKER_FLAGS=)
if command -v ld.lld >/dev/null; then linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld); fi
# FUZZ_OPT: -O1 (default) for campaigns; the smoke run asks for -O0, which
# compiles in half the time and finds the same faults in a few thousand inputs.
# Line tables only: Debug's own -g would add full debug information.
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="${FUZZ_OPT:--O1} -g1" \
    -DCMAKE_CXX_FLAGS_DEBUG= -DCMAKE_C_FLAGS_DEBUG= \
  -DQUENLOW_FUZZ=ON -DQUENLOW_GUI=OFF "${launcher[@]}" "${linker[@]}" >/dev/null
cmake --build build-fuzz --target fuzz_all -j "${FUZZ_JOBS:-$(nproc)}"
