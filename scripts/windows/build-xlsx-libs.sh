#!/usr/bin/env bash
# Quillmark: libxlsxwriter and libzip for Windows, cross-built as static libraries with mingw-w64
# from Debian's own source packages, against Debian's zlib for mingw (libz-mingw-w64-dev). Built
# once per machine into ${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win/, in a folder named by the
# two source versions and a key of the build options; prints that install prefix as its last line
# (how long each step took goes to standard error).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/windows/common.sh"

xlsxwriter_version=1.1.4-2
libzip_version=1.7.3-1
toolchain="$root/cmake/mingw-w64-toolchain.cmake"
# Static zlib: CMake's own search would take the import library of zlib1.dll first.
zlib=/usr/x86_64-w64-mingw32/lib/libz.a

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
        -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include)
xlsxwriter_options=(-DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF
                    -DUSE_OPENSSL_MD5=OFF -DUSE_NO_MD5=OFF)
# Only deflate through zlib: no encryption, bzip2 or lzma (this version knows no zstd).
libzip_options=(-DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF
                -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
                -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF)

if [[ ! -f $zlib ]] || ! command -v x86_64-w64-mingw32-gcc-posix >/dev/null; then
  echo "build-xlsx-libs: the mingw-w64 compilers or zlib for them are missing: run scripts/setup.sh windows" >&2
  exit 1
fi
key=$(qm_win_key "${common[@]}" "${xlsxwriter_options[@]}" "${libzip_options[@]}" \
  "$(cat "$toolchain" "$root/cmake/mingw-w64-common.cmake")" \
  "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)")
prefix="$qm_win_cache/xlsxwriter-$xlsxwriter_version-libzip-$libzip_version-$key"
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

build() {
  local name=$1 package=$2 version=$3
  shift 3
  local src="$work/$name-src" out="$work/$name-build"
  qm_win_timed "$name: source" qm_win_source "$package" "$version" "$src"
  qm_win_timed "$name: configure" qm_win_logged "$work/$name-configure.log" \
    cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
      "${common[@]}" "$@"
  qm_win_timed "$name: build" qm_win_logged "$work/$name-build.log" nice cmake --build "$out" -j2
  qm_win_timed "$name: install" qm_win_logged "$work/$name-install.log" cmake --install "$out"
}

work="$qm_win_cache/work/xlsx-libs-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
build xlsxwriter libxlsxwriter "$xlsxwriter_version" "${xlsxwriter_options[@]}"
build libzip libzip "$libzip_version" "${libzip_options[@]}"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
