#!/usr/bin/env bash
# Installs what is missing, builds Tandrel and starts it; an optional image
# path is opened as the main image.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target tandrel -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Tandrel is a desktop program: run it from a desktop session," >&2
  echo "or under a virtual X server, for example:" >&2
  echo "  xvfb-run -a build/tandrel ${1:-photo.jpg}" >&2
  exit 1
fi
exec build/tandrel "$@"
