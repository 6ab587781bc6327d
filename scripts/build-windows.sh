#!/usr/bin/env bash
# Quillmark for Windows: builds what is missing of Qt and the xlsx libraries (cross-built from
# Debian's source into ${XDG_CACHE_HOME:-~/.cache}/quillmark-win/, once per machine), then the
# program and its window tests into build-win/program/, installs the program into
# build-win/stage/ and packs that as build-win/quillmark-VERSION-x64.msi (per machine, or per user) and
# build-win/quillmark-VERSION-x64-user.msi (per user only). Says how long each
# step took.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-win"
start=$(date +%s)

"$root/scripts/setup.sh" windows
source "$root/scripts/windows/common.sh"

qt=$("$root/scripts/windows/build-qtbase.sh" | tail -n 1)
xlsx=$("$root/scripts/windows/build-xlsx-libs.sh" | tail -n 1)

mkdir -p "$build"
qm_win_timed "program: configure" cmake -S "$root" -B "$build/program" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-shared-toolchain.cmake" \
  -DQM_WINDOWS_PREFIXES="$qt;$xlsx" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >"$build/program-configure.log" 2>&1 \
  || { tail -n 30 "$build/program-configure.log"; exit 1; }
qm_win_timed "program: build" cmake --build "$build/program"
rm -rf "$build/stage"
cmake --install "$build/program" --prefix "$build/stage" >/dev/null
# Debian's mingw-w64 runtime DLLs carry their debugging symbols; nobody debugs an installed copy.
find "$build/stage" \( -name '*.dll' -o -name '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

version=$(sed -n 's/^project(Quillmark VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
msi="$build/quillmark-$version-x64.msi"
qm_win_timed "installer" "$root/scripts/windows/make-msi.sh" "$build" "$version" "$msi"
# The same files for per-user installs only.
user_msi="$build/quillmark-$version-x64-user.msi"
qm_win_timed "per-user installer" "$root/scripts/windows/make-msi.sh" "$build" "$version" "$user_msi" user
echo "build-windows: $msi ($(du -h "$msi" | cut -f1)), $user_msi in $(($(date +%s) - start)) s"
