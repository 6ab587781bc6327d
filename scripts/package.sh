#!/usr/bin/env bash
# Quillmark: builds the Debian package build/quillmark_<version>_amd64.deb and checks it with
# lintian (which fails the script on errors). Usage: scripts/package.sh [--no-setup]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != --no-setup ]]; then
  scripts/setup.sh
fi
scripts/build.sh
(cd build && cpack -G DEB >cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb="build/quillmark_${version}_amd64.deb"
[[ -f "$deb" ]] || { echo "package: $deb was not written" >&2; exit 1; }
# lintian refuses to run as root without this flag; its exit code is 0 without errors.
lintian --allow-root --fail-on error "$deb"
echo "$deb"
