#!/usr/bin/env bash
# Fetches the real camera photographs the alignment-quality benchmark builds
# its pairs from: the Debian packages ukui-wallpapers and
# lomiri-wallpapers-16.04, unpacked (not installed) into
# ${TANDREL_PHOTO_CACHE:-$HOME/.cache/tandrel/photos}. Safe to run again: a
# filled cache is left as it is. No photograph is kept in the repository.
set -euo pipefail

cache="${TANDREL_PHOTO_CACHE:-$HOME/.cache/tandrel/photos}"
photos="$cache/usr/share/backgrounds"
packages=(ukui-wallpapers lomiri-wallpapers-16.04)
# One photograph from each package tells that both are unpacked.
if [[ -f "$photos/seeding_by_Clements_Engelhardt.jpg" && -f "$photos/life_by_Aitzol_Berasategi.jpg" ]]; then
  echo "photographs already in $photos"
  exit 0
fi

mkdir -p "$cache"
download="$(mktemp -d)"
trap 'rm -rf "$download"' EXIT
chmod 755 "$download" # apt-get downloads as its own user
cd "$download"
if ! apt-get download "${packages[@]}"; then
  # The package lists may be missing or stale; refresh them once.
  if [[ $(id -u) -eq 0 ]]; then apt-get update; else sudo apt-get update; fi
  apt-get download "${packages[@]}"
fi
for deb in ./*.deb; do
  dpkg -x "$deb" "$cache"
done
echo "photographs in $photos"
