#!/usr/bin/env bash
# Installs the npm packages of the front end and of the test tools (npm ci, idempotent).
set -euo pipefail
cd "$(dirname "$0")/.."
for dir in frontend tests/node; do
  if [[ -f "$dir/package-lock.json" ]]; then
    if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
      echo "==> Installing npm packages in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
