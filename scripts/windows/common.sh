# Quillmark: what the Windows build scripts share (sourced). The cache of everything cross-built
# from Debian's source, keyed by source version and options, and the timing of each step.
qm_win_cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win"

# A short key for a list of build options (and the compiler that uses them).
qm_win_key() {
  { printf '%s\n' "$@"; x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null; } | sha256sum | cut -c1-10
}

# Runs a command, then says how long it took on standard error.
qm_win_timed() {
  local what=$1 t0 status=0
  shift
  t0=$(date +%s)
  "$@" || status=$?
  echo "build-windows: $what took $(($(date +%s) - t0)) s" >&2
  return $status
}

# Fetches Debian's source package PACKAGE=VERSION into the cache's src/ folder (apt's source
# download; the deb-src entries are added once, as root) and unpacks it, patches applied, into
# DEST. Nothing is built.
qm_win_source() {
  local package=$1 version=$2 dest=$3
  local src="$qm_win_cache/src"
  mkdir -p "$src"
  local dsc="$src/${package}_${version#*:}.dsc"
  if [[ ! -f $dsc ]]; then
    if ! apt-get source --print-uris "$package=$version" >/dev/null 2>&1; then
      local list=/etc/apt/sources.list.d/quillmark-deb-src.sources
      if [[ $(id -u) -ne 0 ]]; then
        echo "build-windows: Debian's source packages are not reachable; as root, add $list" >&2
        return 1
      fi
      echo "build-windows: adding Debian's source packages to apt ($list)" >&2
      cat >"$list" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
      apt-get update -qq
    fi
    (cd "$src" && apt-get source --download-only "$package=$version" >/dev/null 2>&1)
  fi
  rm -rf "$dest"
  dpkg-source --no-check -x --skip-debianization "$dsc" "$dest" >/dev/null
}
