#!/usr/bin/env bash
# Quillmark: installs the Debian packages the build, the tests and the program need.
# Both ./run and ./test call this; it does nothing when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n
  libgtest-dev googletest
  libxlsxwriter-dev libzip-dev
  fonts-ipafont-gothic fontconfig libfontconfig-dev
  libreoffice-calc xdg-utils
  unzip tree strace bindfs tzdata
  fd-find bfs gdu
  dpkg-dev file lintian desktop-file-utils appstream
  python3 xvfb xdotool x11-utils xauth
  weston qt6-wayland
  libfuse3-dev fuse3 libxcb1-dev
)

# Only for the checks around ./test, same rules: `scripts/setup.sh fuzz` for fuzz/run,
# `scripts/setup.sh ci` for .ci/run (the fresh-machine check), `scripts/setup.sh windows` for
# scripts/test-windows.sh and scripts/windows/run-window-tests.sh (the mingw-w64 cross builds, run
# under wine).
case "${1:-}" in
  fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
  ci) PACKAGES+=(debootstrap git) ;;
  windows) PACKAGES+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest locales tzdata
                     fonts-dejavu-core dpkg-dev wixl msitools icoutils qt6-translations-l10n xvfb xdotool
                     x11-utils) ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [fuzz|ci|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: these Debian packages are missing, install them as root: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows tests run wine as a Japanese system; wine needs the locale to exist.
if [[ ${1:-} == windows ]] && ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
  else
    echo "setup: the ja_JP.UTF-8 locale is missing (needs root): localedef -i ja_JP -f UTF-8 ja_JP.UTF-8" >&2
    exit 1
  fi
fi

# "ＭＳ ゴシック" and "ＭＳ Ｐゴシック" have no alias on Debian; map them to IPA Gothic
# for every program that uses fontconfig (Qt and LibreOffice alike).
conf=/etc/fonts/conf.d/60-quillmark-ms-gothic.conf
src="$(dirname "$0")/fonts/60-quillmark-ms-gothic.conf"
if ! cmp -s "$src" "$conf" 2>/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    install -m 0644 "$src" "$conf"
    fc-cache -f >/dev/null 2>&1 || true
  else
    echo "setup: the font alias is not installed (needs root): $conf" >&2
  fi
fi
