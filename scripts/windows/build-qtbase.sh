#!/usr/bin/env bash
# Quillmark: Qt for Windows (qtbase: Core, Gui, Widgets, Test; the windows and offscreen platform
# plugins and the Windows styles), cross-built as DLLs with mingw-w64 from Debian's source package
# of the same version as the host's Qt, whose tools (moc, rcc, uic) it uses. Built once into the
# cache; prints the install prefix as its last line. With --cached it only says whether the cache
# has it: the prefix and exit 0, or nothing and exit 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/windows/common.sh"

version=6.4.2+dfsg-10
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [[ $host_version != "$version" ]]; then
  echo "build-windows: the host's Qt is ${host_version:-missing}, the Windows Qt is built from $version;" \
       "their tools must match" >&2
  exit 1
fi

options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # What the program does not use.
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_zstd=OFF
  # OpenGL loaded at run time (the windows plugin does not build without OpenGL).
  -DFEATURE_opengl_dynamic=ON -DINPUT_opengl=dynamic
  # Qt's own copies of these libraries.
  -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF
  # Debian's source leaves out wintab (tablet input) and iaccessible2 (Direct2D's accessibility).
  # Without Direct2D, Gui has no DirectWrite 3 font database, which the windows plugin would
  # otherwise link against; GDI's is the default anyway.
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
)
key=$(qm_win_key "$version" "${options[@]}" "$(cat "$root/cmake/mingw-w64-common.cmake" "$root/cmake/mingw-w64-shared-toolchain.cmake")")
prefix="$qm_win_cache/qtbase-$version-$key"
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi
[[ ${1:-} != --cached ]] || exit 1

work="$qm_win_cache/work/qtbase-$key"
mkdir -p "$work"
qm_win_timed "qtbase: source" qm_win_source qt6-base "$version" "$work/src"
rm -rf "$work/build" "$prefix"
qm_win_timed "qtbase: configure" qm_win_logged "$work/configure.log" cmake -S "$work/src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-shared-toolchain.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}"
qm_win_timed "qtbase: build" qm_win_logged "$work/build.log" cmake --build "$work/build" --parallel "$(nproc)"
qm_win_timed "qtbase: install" qm_win_logged "$work/install.log" cmake --install "$work/build"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
