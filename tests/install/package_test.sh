#!/usr/bin/env bash
# Quillmark tests — the Debian package, in steps that share one package:
#   build BUILD_DIR OUT        cpack into OUT, lintian without errors
#   contents OUT EXPECTED PLANTED
#                              file list, fields, libraries, Depends satisfiable here, no library
#                              looked for in the current directory (PLANTED: runpath_test.sh cwd)
#   starts OUT                 the extracted program, run by a plain user, maps its window (Xvfb)
#   exports OUT                the extracted program searches a folder and hands its workbook to
#                              a stand-in soffice; the workbook is a sound .xlsx (the X11 lane)
set -euo pipefail
export LC_ALL=C.UTF-8
step=$1 out=$2
deb() { ls "$out"/quillmark_*_amd64.deb; }
here=$(dirname "$0")

case $step in
build)
  build=$3
  rm -rf "$out"
  mkdir -p "$out"
  source "$here/keep_manifest.sh"
  keep_manifest "$build" "$out"
  trap 'restore_manifest "$build" "$out"' EXIT
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; exit 1; }
  rm -rf "$out/_CPack_Packages"
  [[ $(deb | wc -l) == 1 ]] || { echo "FAIL: expected one package in $out"; ls "$out"; exit 1; }
  lintian --allow-root --fail-on error "$(deb)" | tee "$out/lintian.log"
  echo "PASS: $(deb) built, lintian shows no errors"
  ;;

contents)
  expected=$3 planted=$4
  pkg=$(deb)
  # Every file and link with its kind; directories are implied by them.
  dpkg-deb -c "$pkg" | awk '$1 !~ /^d/ { k = substr($1, 1, 1); p = $6; sub(/^\./, "", p); print k, p }' |
    sort > "$out/files.txt"
  diff -u "$expected" "$out/files.txt" || { echo "FAIL: the package's files differ from $expected"; exit 1; }
  [[ $(dpkg-deb -f "$pkg" Version) == $(basename "$pkg" | cut -d_ -f2) ]] || { echo "FAIL: Version"; exit 1; }
  depends=$(dpkg-deb -f "$pkg" Depends)
  for need in fonts-ipafont-gothic libqt6widgets6 libqt6core6 libc6 libxlsxwriter4 libzip4; do
    [[ $depends == *"$need"* ]] || { echo "FAIL: Depends lacks $need: $depends"; exit 1; }
  done
  # The workbook libraries are linked, so dpkg-shlibdeps gives each its version floor.
  for lib in libxlsxwriter libzip; do
    versioned=", $lib[0-9]+ \(>= [0-9][^)]*\),"
    [[ ", $depends," =~ $versioned ]] ||
      { echo "FAIL: Depends has no versioned $lib entry: $depends"; exit 1; }
  done
  [[ $(dpkg-deb -f "$pkg" Recommends) == "libreoffice-calc, xdg-utils, qt6-wayland" ]] ||
    { echo "FAIL: Recommends: $(dpkg-deb -f "$pkg" Recommends)"; exit 1; }
  # No maintainer scripts: the caches are refreshed by other packages' triggers.
  control=$(dpkg-deb -I "$pkg" | awk '/^ *[0-9]+ bytes,/ { print $NF }' | sort | tr '\n' ' ')
  [[ $control == "control md5sums " ]] || { echo "FAIL: control members: $control"; exit 1; }
  # What this machine has installed satisfies every Depends.
  dpkg-checkbuilddeps -d "$depends" /dev/null ||
    { echo "FAIL: Depends not satisfiable here: $depends"; exit 1; }
  root="$out/root-contents"
  rm -rf "$root"
  dpkg-deb -x "$pkg" "$root"
  if ldd "$root/usr/bin/quillmark" | grep -q 'not found'; then
    ldd "$root/usr/bin/quillmark"; echo "FAIL: unresolved libraries"; exit 1
  fi
  "$here/runpath_test.sh" entries "$root/usr/bin/quillmark"
  "$here/runpath_test.sh" cwd "$root/usr/bin/quillmark" "$planted"
  [[ $(readlink "$root/etc/fonts/conf.d/60-quillmark-ms-gothic.conf") == \
     /usr/share/fontconfig/conf.avail/60-quillmark-ms-gothic.conf ]] || { echo "FAIL: font alias link"; exit 1; }
  rm -rf "$root"
  echo "PASS: files, fields and libraries of $pkg; Depends: $depends"
  ;;

starts)
  [[ $(id -u) -eq 0 ]] || { echo "SKIP: needs root for a root-owned install"; exit 77; }
  pkg=$(deb)
  scratch=$(mktemp -d /tmp/qm-package.XXXXXX)
  xvfb=
  app=
  # Stops a process, by force when it has not gone within five seconds.
  stop() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  }
  cleanup() {
    if [[ -n $app ]]; then stop "$app"; fi
    if [[ -n $xvfb ]]; then stop "$xvfb"; fi
    rm -rf "$scratch"
  }
  trap cleanup EXIT
  chmod 0755 "$scratch"
  dpkg-deb -x "$pkg" "$scratch/root"
  home="$scratch/home"
  mkdir -p "$home"
  chown nobody:nogroup "$home"
  # -noreset: without it each probe's disconnect resets the server, and a client that connects
  # during a reset is dropped.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix -noreset 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
  display=":$(cat "$scratch/display")"
  [[ $display != ":" ]] || { cat "$scratch/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
      XDG_RUNTIME_DIR="$home/runtime" DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
      setpriv --reuid=nobody --regid=nogroup --clear-groups "$scratch/root/usr/bin/quillmark" \
      >"$scratch/app.log" 2>&1 &
  app=$!
  title="クイルマーク Ver.1.21"
  found=
  for _ in $(seq 150); do
    for w in $(DISPLAY=$display xdotool search --onlyvisible --name 'Ver' 2>/dev/null); do
      name=$(DISPLAY=$display LC_ALL=C.UTF-8 xprop -id "$w" _NET_WM_NAME 2>/dev/null || true)
      if [[ $name == *"= \"$title"* ]] &&
         DISPLAY=$display xwininfo -id "$w" | grep -q 'Map State: IsViewable'; then
        found=$w
        break 2
      fi
    done
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $found ]]; then
    cat "$scratch/app.log"
    echo "--- Xvfb:"
    cat "$scratch/xvfb.log"
    DISPLAY=$display xwininfo -root -tree | head -40
    echo "FAIL: no mapped window titled \"$title\""
    exit 1
  fi
  echo "PASS: $(DISPLAY=$display LC_ALL=C.UTF-8 xprop -id "$found" _NET_WM_NAME)"
  ;;
exports)
  scratch=$(mktemp -d /tmp/qm-package.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  chmod 0755 "$scratch"
  dpkg-deb -x "$(deb)" "$scratch/root"
  python3 "$here/../x11/x11_lane.py" --in-place "$scratch/root/usr/bin/quillmark" export
  ;;
*)
  echo "unknown step $step"; exit 2
  ;;
esac
