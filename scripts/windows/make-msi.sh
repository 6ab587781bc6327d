#!/usr/bin/env bash
# Quillmark: packs an installed program folder (BUILD/stage) as an MSI with wixl.
# Usage: make-msi.sh BUILD VERSION MSI [dual|user]   (VERSION as major.minor, e.g. 1.21)
#   dual (the default): per machine, or per user with MSIINSTALLPERUSER=1 ALLUSERS=2;
#   user: per user only, without asking for administrator rights.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=$(realpath "$1") version=$2 msi=$(realpath -m "$3") scope=${4:-dual}
[[ $scope == dual || $scope == user ]] || { echo "make-msi: scope is dual or user, not $scope" >&2; exit 2; }
cd "$build"
# Every installed file but the program itself (which the shortcut points to) as one component
# group, as wixl-heat lists them.
find stage -type f ! -path stage/quillmark.exe | LC_ALL=C sort \
  | wixl-heat -p stage/ --var var.StageDir --directory-ref INSTALLDIR --component-group Runtime --win64 \
  >Runtime.wxs
# wixl takes source files by relative paths only.
wixl -a x64 -D Win64=yes -D StageDir=stage -D SourceDir="$(realpath --relative-to=. "$root")" \
  -D Version="$version" -D Scope="$scope" -o "$msi" "$root/packaging/windows/quillmark.wxs" Runtime.wxs
# What wixl has no element or attribute for: the PATH rows (the Environment table), the
# condition that picks the machine's or the user's PATH, and HKMU (Root -1: HKLM per machine,
# HKCU per user) for the entry under installed programs.
msibuild "$msi" -i "$root/packaging/windows/Environment.idt"
msibuild "$msi" -q "UPDATE Component SET Condition='ALLUSERS=1' WHERE Component='PathMachine'"
msibuild "$msi" -q "UPDATE Component SET Condition='NOT ALLUSERS' WHERE Component='PathUser'"
msibuild "$msi" -q "UPDATE Registry SET Root=-1 WHERE Component_='InstalledPrograms'"
