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

# Runs a command with its output in a log; on failure shows the log's end.
qm_win_logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 30 "$log" >&2; return 1; }
}

# apt's source download needs deb-src entries: when there are none, the machine's own Debian
# entries are added as deb-src (as root, once).
qm_win_deb_src() {
  local package=$1 version=$2
  apt-get source --print-uris "$package=$version" >/dev/null 2>&1 && return 0
  local list=/etc/apt/sources.list.d/quillmark-deb-src.sources
  if [[ $(id -u) -ne 0 ]]; then
    echo "build-windows: Debian's source packages are not reachable; as root, add $list" >&2
    return 1
  fi
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  else
    list=${list%.sources}.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$list"
  fi
  echo "build-windows: added Debian's source packages to apt ($list)" >&2
  apt-get update -qq
}

# Fetches Debian's source package PACKAGE=VERSION into the cache's src/ folder (kept for later
# builds) and unpacks it, Debian's patches applied, into a fresh folder DEST.
qm_win_source() {
  local package=$1 version=$2 dest=$3
  local downloads="$qm_win_cache/src"
  mkdir -p "$downloads"
  if [[ ! -f $downloads/${package}_${version#*:}.dsc ]]; then
    qm_win_deb_src "$package" "$version"
    (cd "$downloads" && apt-get source --download-only "$package=$version" >/dev/null 2>&1)
  fi
  rm -rf "$dest"
  dpkg-source --no-check -x --skip-debianization "$downloads/${package}_${version#*:}.dsc" "$dest" >/dev/null
}
