#!/usr/bin/env bash
# Installs the npm packages of the front end and of the test tools (npm ci, idempotent).
#   npm.sh [folder...]   only these folders (relative to the repository)
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=("$@")
if ((${#dirs[@]} == 0)); then dirs=(frontend tests/node tests/e2e); fi
for dir in "${dirs[@]}"; do
  if [[ -f "$dir/package-lock.json" ]]; then
    if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
      echo "==> Installing npm packages in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
