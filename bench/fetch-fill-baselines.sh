#!/usr/bin/env bash
# Installs what tandrel-fill-quality compares the patch-based fill with and
# the program itself never needs: Debian's gmic (its patch-based inpaint).
# OpenCV's Telea and xphoto's FSR come with the OpenCV development packages
# the build already uses. Safe to run again.
set -euo pipefail

if command -v gmic >/dev/null; then
  echo "gmic already installed: $(command -v gmic)"
  exit 0
fi
as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}
if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gmic; then
  # The package lists may be missing or stale; refresh them once.
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gmic
fi
echo "gmic installed: $(command -v gmic)"
