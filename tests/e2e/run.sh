#!/usr/bin/env bash
# Runs the real-window scenarios (every tests/e2e/*.e2e.mjs) with the
# WebdriverIO test runner against WebKitWebDriver.
#   run.sh <quenlow binary> [wdio options, e.g. --spec tests/e2e/shell.e2e.mjs]
# Exit codes: 0 all passed, 1 a scenario failed, 77 skipped (tools missing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $# -lt 1 ]]; then
  echo "usage: run.sh <quenlow binary> [wdio options]" >&2
  exit 2
fi
binary=$(realpath "$1")
shift

missing=()
for tool in node npm WebKitWebDriver Xvfb dbus-daemon xwd; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "SKIP: end-to-end tests need ${missing[*]} (bash scripts/deps.sh --tests installs them)"
  exit 77
fi

bash "$here/../../scripts/npm.sh" tests/e2e

# Spec paths given relative to the caller's folder are resolved before the move.
args=()
for arg in "$@"; do
  if [[ -e "$arg" ]]; then args+=("$(realpath "$arg")"); else args+=("$arg"); fi
done
cd "$here"
export QUENLOW_E2E_BINARY="$binary"
# The window's process runs library code built without RTTI (window.ubsan.supp).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/window.ubsan.supp"
exec node node_modules/@wdio/cli/bin/wdio.js run wdio.conf.mjs "${args[@]}"
