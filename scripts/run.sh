#!/usr/bin/env bash
# Installs what is missing, builds, and starts zordashboard. Without the camera's
# kernel driver it runs on the virtual camera, whose EEPROM persists in build/vcam.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release

# The driver may give the camera any node from /dev/zor0 to /dev/zor255.
camera_node_exists() {
  local n
  for ((n = 0; n <= 255; n++)); do
    [ -e "/dev/zor$n" ] && return 0
  done
  return 1
}

# OmbrixApp's settings on a first start: its defaults, but the rectified pair and
# a coloured depth map, so the virtual scene shows as depth at once.
write_first_app_settings() {
  local file=build/bin/settings/OmbrixApp.cfg
  [ -e "$file" ] && return 0
  mkdir -p "$(dirname "$file")"
  cat > "$file" <<'CFG'
AppConfig :
{
  Zor :
  {
    Gain = 0;
    Exposure = 80;
    AutoExposure = false;
    Led = 0;
    Flip = 0;
    Swap = false;
    Undistort = true;
  };
  Ombrix :
  {
    Scale = 0;
    Mode = 0;
    NumberOfDisparities = 4;
    SADWindowSize = 4;
    PreFilterCap = 1;
    UniquenessRatio = 0;
    SpeckleWindowSize = 0;
    SpeckleRange = 0;
    ColorizeDepthMap = true;
    OverlayInputImage = false;
  };
};
CFG
}

if ! camera_node_exists && [ -z "${ZOR_VIRTUAL_CAMERA:-}" ]; then
  mkdir -p build/vcam
  export ZOR_VIRTUAL_CAMERA=$PWD/build/vcam
fi
if [ ! -x build/bin/zordashboard ]; then
  echo "zordashboard is not built yet; built deliverables:"; ls build/bin
  exit 0
fi
if [ -n "${ZOR_VIRTUAL_CAMERA:-}" ]; then
  write_first_app_settings
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Absolute paths, so the command works from any folder; a camera folder given
  # relative to the checkout, where this script runs, is named from it. The
  # screen holds the whole 1300 x 750 window (xvfb-run's default is 1280 wide).
  # Plain words as they are, others in single quotes, so the line pastes as is.
  quote() {
    if [[ "$1" =~ ^[A-Za-z0-9_./:+,-]+$ ]]; then
      printf '%s' "$1"
    else
      printf "'%s'" "${1//\'/\'\\\'\'}"
    fi
  }
  line=
  if [ -n "${ZOR_VIRTUAL_CAMERA:-}" ]; then
    camera=$ZOR_VIRTUAL_CAMERA
    case "$camera" in 0 | 1 | /*) ;; *) camera=$PWD/$camera ;; esac
    line="ZOR_VIRTUAL_CAMERA=$(quote "$camera") "
  fi
  for word in xvfb-run -a -s "-screen 0 1600x1000x24" "$PWD/build/bin/zordashboard"; do
    line+="$(quote "$word") "
  done
  echo "No display available: run it under a virtual X server with: ${line% }"
  exit 1
fi
exec build/bin/zordashboard "$@"
