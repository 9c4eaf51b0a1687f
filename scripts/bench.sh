#!/usr/bin/env bash
# Builds Release and runs every benchmark, printing each one's report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
export ZOR_VIRTUAL_CAMERA=${ZOR_VIRTUAL_CAMERA:-1}
for b in build/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] && [[ "$b" != *.so ]] || continue
  echo "=== $(basename "$b") ==="
  "$b"
done
