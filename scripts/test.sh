#!/usr/bin/env bash
# Installs what is missing, builds Release and the sanitizer build, and runs
# every test in both under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
status=0
for kind in release asan; do
  dir=build; [ "$kind" = asan ] && dir=build-asan
  echo "=== $kind build ==="
  bash scripts/build.sh "$kind"
  echo "=== $kind tests ==="
  (cd "$dir" && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j2) || status=1
done
exit $status
