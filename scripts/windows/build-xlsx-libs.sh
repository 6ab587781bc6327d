#!/usr/bin/env bash
# Quillmark: libxlsxwriter and libzip for Windows, cross-built as static libraries with mingw-w64
# from Debian's own source packages, against Debian's zlib for mingw (libz-mingw-w64-dev). Built
# once per machine into ${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win/, in a folder named by the
# two source versions and a key of the build options; prints that install prefix as its last line
# (how long each step took goes to standard error).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win"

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
key=$({
  printf '%s\n' "${common[@]}" "${xlsxwriter_options[@]}" "${libzip_options[@]}"
  cat "$toolchain" "$root/cmake/mingw-w64-common.cmake"
  x86_64-w64-mingw32-gcc-posix -dumpfullversion
  dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
} | sha256sum | cut -c1-10)
prefix="$cache/xlsxwriter-$xlsxwriter_version-libzip-$libzip_version-$key"
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

# Runs a command, then says how long it took.
timed() {
  local what=$1 t0 status=0
  shift
  t0=$(date +%s)
  "$@" || status=$?
  echo "build-xlsx-libs: $what took $(($(date +%s) - t0)) s" >&2
  return $status
}

# Runs a command with its output in a log; on failure shows the log's end.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 30 "$log" >&2; return 1; }
}

# apt's source download needs deb-src entries: when there are none, the machine's own Debian
# entries are added as deb-src (as root, once).
ensure_deb_src() {
  apt-get source --print-uris "libzip=$libzip_version" >/dev/null 2>&1 && return 0
  local list=/etc/apt/sources.list.d/quillmark-deb-src.sources
  if [[ $(id -u) -ne 0 ]]; then
    echo "build-xlsx-libs: Debian's source packages are not reachable; as root, add $list" >&2
    return 1
  fi
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  else
    list=${list%.sources}.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$list"
  fi
  echo "build-xlsx-libs: added Debian's source packages to apt ($list)" >&2
  apt-get update -qq
}

# Fetches one source package into the cache (kept for later builds) and unpacks it, Debian's
# patches applied, into a fresh folder.
unpack() {
  local package=$1 version=$2 dest=$3
  local downloads="$cache/src"
  mkdir -p "$downloads"
  if [[ ! -f $downloads/${package}_$version.dsc ]]; then
    ensure_deb_src
    (cd "$downloads" && apt-get source --download-only "$package=$version" >/dev/null 2>&1)
  fi
  rm -rf "$dest"
  dpkg-source --no-check -x --skip-debianization "$downloads/${package}_$version.dsc" "$dest" >/dev/null
}

build() {
  local name=$1 package=$2 version=$3
  shift 3
  local src="$work/$name-src" out="$work/$name-build"
  timed "$name: source" unpack "$package" "$version" "$src"
  timed "$name: configure" logged "$work/$name-configure.log" \
    cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
      "${common[@]}" "$@"
  timed "$name: build" logged "$work/$name-build.log" nice cmake --build "$out" -j2
  timed "$name: install" logged "$work/$name-install.log" cmake --install "$out"
}

work="$cache/work/xlsx-libs-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
build xlsxwriter libxlsxwriter "$xlsxwriter_version" "${xlsxwriter_options[@]}"
build libzip libzip "$libzip_version" "${libzip_options[@]}"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
