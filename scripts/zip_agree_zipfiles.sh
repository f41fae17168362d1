#!/usr/bin/env bash
# The ZIP comparison's fixed run with two zipfile modules: the one python3
# brings, and the one of the current Debian 12 libpython3.11-minimal
# (fetched with `apt-get download`, unpacked in a temporary folder, its
# zipfile.py alone put first on PYTHONPATH). The test command runs only the
# first, as it fetches nothing; this shows that the stricter list holds with
# either zipfile. Needs build-test/ (the probe is built here) and apt.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && apt-get download -q libpython3.11-minimal >/dev/null)
dpkg-deb -x "$scratch"/libpython3.11-minimal_*.deb "$scratch/package"
mkdir -p "$scratch/zipfile"
cp "$scratch/package/usr/lib/python3.11/zipfile.py" "$scratch/zipfile/"
cmake --build build-test --target zip_probe
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run() {
  python3 tests/archive_agree/zip_agree.py --probe build-test/tests/support/tools/zip_probe \
    --jobs "${ZIP_AGREE_JOBS:-2}" --keep "build-test/zip-agree-failures-$1"
}
status=0
echo "==> zipfile of python3"
run own || status=1
echo "==> zipfile of $(basename "$scratch"/libpython3.11-minimal_*.deb)"
PYTHONPATH="$scratch/zipfile${PYTHONPATH:+:$PYTHONPATH}" run debian || status=1
exit "$status"
