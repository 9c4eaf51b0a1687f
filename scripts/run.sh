#!/usr/bin/env bash
# Installs what is missing, builds, and starts zordashboard. Without the camera's
# kernel driver it runs on the virtual camera, whose EEPROM persists in build/vcam.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ ! -e /dev/zor0 ] && [ -z "${ZOR_VIRTUAL_CAMERA:-}" ]; then
  mkdir -p build/vcam
  export ZOR_VIRTUAL_CAMERA=$PWD/build/vcam
fi
if [ ! -x build/bin/zordashboard ]; then
  echo "zordashboard is not built yet; built deliverables:"; ls build/bin
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display available: run it under a virtual X server with:" \
    "${ZOR_VIRTUAL_CAMERA:+ZOR_VIRTUAL_CAMERA=$ZOR_VIRTUAL_CAMERA }xvfb-run -a build/bin/zordashboard"
  exit 1
fi
exec build/bin/zordashboard "$@"
