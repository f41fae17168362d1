#!/usr/bin/env bash
# Prints the files of src/ outside src/core that the libFuzzer targets link,
# for fuzz/lib_sources.cmake: builds the library file by file with g++ (no
# sanitizers, -O0) in build-fuzz-sources/, links each target with a plain
# main() and reads the archive members each link took from its map.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz-sources
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O0 -g0" -DQUENLOW_UNITY=OFF -DQUENLOW_GUI=OFF >/dev/null
# A file that only compiles inside a batch is reported, not fatal: a target needing it fails to link below.
cmake --build "$out" --target quenlow_lib -j "${JOBS:-$(nproc)}" -- -k 0 >"$out/build.log" 2>&1 || grep FAILED "$out/build.log" >&2 || true
mkdir -p "$out/links"
rm -f "$out/links/all.a"
find "$out/CMakeFiles/quenlow_lib.dir" -name '*.o' -print0 | xargs -0 ar qc "$out/links/all.a"
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t);\nint main() { return LLVMFuzzerTestOneInput(nullptr, 0); }\n' >"$out/links/main.cpp"
libs=(-lfmt -lcrypto -lz -licui18n -licuuc -licudata -lminizip -lisal -lbrotlidec -lbrotlienc -lX11 -lXRes -lpthread -ldl)
for source in fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  g++ -std=c++23 -O0 -DFMT_SHARED -Isrc -Ifuzz -isystem /usr/include/minizip "$source" "$out/links/main.cpp" \
    "$out/links/all.a" "${libs[@]}" -o "$out/links/$name" -Wl,-Map="$out/links/$name.map" >&2
  grep -o '^[^ ]*all\.a([^)]*)' "$out/links/$name.map" | sed 's/.*all\.a(//; s/\.o)$//'
done | sort -u | while read -r file; do
  find src -name "$file" -not -path 'src/core/*'
done | sort
