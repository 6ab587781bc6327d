#!/usr/bin/env bash
# Quillmark: takes a screenshot of the main window under a virtual display (developer tool).
# Usage: scripts/screenshot.sh OUT.png [FOLDER]  — FOLDER, when given, is searched first.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:?usage: scripts/screenshot.sh OUT.png [FOLDER]}")
folder=${2:-}
tools=(xvfb imagemagick x11-utils xdotool)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
scripts/setup.sh
scripts/build.sh >/dev/null

tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/config HOME=$tmp
if [[ -n $folder ]]; then
  mkdir -p "$XDG_CONFIG_HOME/Quillmk"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"FolderNam"="%s"\n"Height"=dword:00000276\n"Width"=dword:00000227\n' "$folder" \
    > "$XDG_CONFIG_HOME/Quillmk/registry.reg"
fi
Xvfb :97 -screen 0 1024x768x24 >/dev/null 2>&1 &
sleep 1
export DISPLAY=:97 QT_QPA_PLATFORM=xcb
build/bin/quillmark >/dev/null 2>&1 &
sleep 2
wid=$(xdotool search --sync --name 'クイルマーク' | head -1)
if [[ -n $folder ]]; then
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  # "検 索" sits at 338,44 in the window.
  xdotool mousemove --window "$wid" 360 56 click 1
  sleep 2
fi
import -window root "$out"
echo "screenshot: $out"
