#!/usr/bin/env bash
# Quillmark: packs an installed program folder (BUILD/stage) as an MSI with wixl.
# Usage: make-msi.sh BUILD VERSION MSI   (VERSION as major.minor, e.g. 1.21)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=$(realpath "$1") version=$2 msi=$(realpath -m "$3")
cd "$build"
# Every installed file but the program itself (which the shortcut points to) as one component
# group, as wixl-heat lists them.
find stage -type f ! -path stage/quillmark.exe | LC_ALL=C sort \
  | wixl-heat -p stage/ --var var.StageDir --directory-ref INSTALLDIR --component-group Runtime --win64 \
  >Runtime.wxs
# wixl takes source files by relative paths only.
wixl -a x64 -D Win64=yes -D StageDir=stage -D SourceDir="$(realpath --relative-to=. "$root")" \
  -D Version="$version" -o "$msi" "$root/packaging/windows/quillmark.wxs" Runtime.wxs
