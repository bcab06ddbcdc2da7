#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ccache
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools qt5-image-formats-plugins
  kimageformat-plugins  # reads HEIF (HEIC) and AVIF photos
  libheif-examples libavif-bin  # heif-enc and avifenc make the tests' HEIC and AVIF files
  qttools5-dev          # lupdate and lrelease for CMake (Qt5LinguistTools)
  qttranslations5-l10n  # the toolkit's own texts in the interface's language
  python3               # scripts/update-translations.py, also the translation check
  dpkg-dev file         # cpack's package dependencies (dpkg-shlibdeps)
  appstream             # validates the AppStream metainfo file
  libopencv-dev libexiv2-dev libbenchmark-dev
  libpng-dev            # the undo blocks' PNG bands
  xvfb xauth
  fonts-wqy-microhei    # the Chinese interface texts in real windows and screenshots
  opencv-doc            # real photographs and image pairs used by the tests
  binutils-mingw-w64-x86-64   # windres, to check the Windows resource script
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
