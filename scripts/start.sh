#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Built build/Qelvarin5.0, but there is no display to show its window on."
  echo "Start it from a desktop session, or try it under Xvfb: xvfb-run -a build/Qelvarin5.0"
  exit 1
fi
exec ./build/Qelvarin5.0 "$@"
