#!/usr/bin/env bash
# fuzz_seeds.sh <out-dir>: writes extra seeds taken from the public fixtures
# into <out-dir>/<target>/ (nothing is copied into the repository). Quietly
# does nothing without the fixtures or python3.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$1"
fixtures="${QUENLOW_FIXTURES_DIR:-../shared/fixtures}"
if [[ ! -d "$fixtures" ]] || ! command -v python3 >/dev/null; then exit 0; fi
python3 - "$fixtures" "$out" <<'PY'
import json, os, sys, glob
fixtures, out = sys.argv[1], sys.argv[2]
def put(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8", "surrogatepass"))
def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
tests = load(os.path.join(fixtures, "url", "urltestdata.json")) or []
for i, t in enumerate(x for x in tests if isinstance(x, dict) and isinstance(x.get("input"), str)):
    text = t["input"] + ("\n" + t["base"] if isinstance(t.get("base"), str) else "")
    put("url", "wpt%04d" % i, text)
    if "\n" not in t["input"]:
        put("source_link", "wpt%04d" % i, t["input"])
for i, t in enumerate(x for x in (load(os.path.join(fixtures, "url", "IdnaTestV2.json")) or [])[:400] if isinstance(x, dict)):
    if isinstance(t.get("input"), str):
        put("url", "idna%04d" % i, "https://" + t["input"] + "/")
n = 0
for name in ("range-parse", "range-include", "range-exclude", "range-intersection", "valid-versions", "invalid-versions"):
    for row in load(os.path.join(fixtures, "semver", name + ".json")) or []:
        for cell in row[:2] if isinstance(row, list) else []:
            if isinstance(cell, str):
                put("version_range", "npm%04d" % n, cell)
                n += 1
for i, path in enumerate(sorted(glob.glob(os.path.join(fixtures, "vpm", "**", "*.json"), recursive=True))[:40]):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        continue
    if len(data) <= 65536:
        put("inbox_intake", "vpm%03d" % i, b"listing.json\n" + data)
        put("source_list", "vpm%03d" % i, data)
PY
