#!/usr/bin/env bash
# Quillmark: cross-builds the platform backends and their tests for Windows (mingw-w64, no Qt)
# into build-win/ and runs every test program under wine in a private prefix
# (build-win/wineprefix). When the Windows Qt is in the cache (scripts/build-windows.sh builds
# it), it also builds the whole program and its MSI, runs the window tests under wine (offscreen)
# and the installed program on Xvfb (tests/wine/wine_lane.py). Ends with one summary line; exits
# non-zero when any test fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-win"
start=$(date +%s)

"$root/scripts/setup.sh" windows
# The workbook writer's libraries, built once per machine.
xlsx_libs=$("$root/scripts/windows/build-xlsx-libs.sh" | tail -n 1)

cmake -S "$root/tests/win" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-toolchain.cmake" -DQM_WINDOWS_PREFIXES="$xlsx_libs" >/dev/null
cmake --build "$build"

wine64=$(command -v wine64 || true)
[[ -n $wine64 ]] || wine64=/usr/lib/wine/wine64
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# A Japanese system: the ANSI code page is Shift-JIS (932), as for the program's users (wine
# takes it from the locale, which setup.sh windows makes). A zone with summer time, so that local
# time stamps show whether each date's own offset is used. A hung program is stopped.
run_wine() { timeout 600 env LC_ALL=ja_JP.UTF-8 TZ=Europe/Berlin "$wine64" "$@"; }
wineserver=$(dirname "$(readlink -f "$wine64")")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  t0=$(date +%s)
  if ! run_wine wineboot -i >"$build/wineboot.log" 2>&1; then
    echo "test-windows: wineboot could not make the prefix, see $build/wineboot.log"
    tail -n 20 "$build/wineboot.log"
    exit 1
  fi
  # The prefix is made by a server of its own: one started before it would keep wine's RPC
  # service from starting, and with it the running-object table.
  "$wineserver" -w
  echo "test-windows: wine prefix made in $(($(date +%s) - t0))s"
fi
# One wine server for everything here (it would stop and start again between the programs),
# stopped at the end.
"$wineserver" -p 2>/dev/null || true

total=0 passed=0 failed=0 skipped=0 broken=()
shopt -s nullglob
for exe in "$build"/*_test.exe; do
  name=$(basename "$exe" .exe)
  log="$build/$name.log"
  status=0
  t0=$(date +%s%N)
  (cd "$build" && run_wine "$exe" "$@") >"$log" 2>&1 || status=$?
  echo "test-windows: $name ran in $((($(date +%s%N) - t0) / 1000000)) ms"
  tr -d '\r' <"$log" | grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|^\[==========\]' || true
  ran=$(tr -d '\r' <"$log" | sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p')
  ok=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p')
  skip=$(tr -d '\r' <"$log" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?,.*/\1/p')
  if [[ -z $ran ]]; then
    # It ended before GoogleTest's summary (a crash, or wine could not start it).
    echo "test-windows: $name ended without a summary (exit $status), see $log"
    tail -n 20 "$log"
    broken+=("$name")
    failed=$((failed + 1))
    continue
  fi
  total=$((total + ran))
  passed=$((passed + ${ok:-0}))
  skipped=$((skipped + ${skip:-0}))
  bad=$((ran - ${ok:-0} - ${skip:-0}))
  failed=$((failed + bad))
  if ((status != 0 && bad == 0)); then
    echo "test-windows: $name exited with $status"
    broken+=("$name")
    failed=$((failed + 1))
  fi
done

echo "test-windows: backends: $total tests, $passed passed, $failed failed, $skipped skipped" \
     "in $(($(date +%s) - start))s${broken:+ (broken: ${broken[*]})}"
((failed == 0 && total > 0)) || exit 1

# The whole program, when the Windows Qt has been built on this machine.
if ! "$root/scripts/windows/build-qtbase.sh" --cached >/dev/null; then
  echo "test-windows: skipped the whole program (the program, its window tests, the MSI under" \
       "wine): no Windows Qt in ${XDG_CACHE_HOME:-~/.cache}/quillmark-win; scripts/build-windows.sh builds it"
  exit 0
fi
"$wineserver" -k 2>/dev/null || true
t0=$(date +%s)
"$root/scripts/build-windows.sh"
# Both programs declare themselves long-path aware in their embedded manifests, so that paths
# past MAX_PATH work where the system allows them.
for exe in "$build"/stage/quillmark.exe "$build"/stage/quillmark-export.exe; do
  manifest=$(wrestool -x --raw --type=24 "$exe" | tr -d '\r\n ' || true)
  if [[ ! $manifest =~ \<longPathAware[^\>]*\>true\</longPathAware\> ]]; then
    echo "test-windows: the manifest of $(basename "$exe") declares no longPathAware"
    exit 1
  fi
done
echo "test-windows: both programs' manifests declare longPathAware"
qt=$("$root/scripts/windows/build-qtbase.sh" --cached)
"$root/scripts/windows/run-window-tests.sh" "$build/program" "$qt"
msi=$(ls "$build"/quillmark-*-x64.msi)
user_msi=$(ls "$build"/quillmark-*-x64-user.msi)
# The same files as a newer version, for the upgrades.
mkdir -p "$build/upgrade"
"$root/scripts/windows/make-msi.sh" "$build" 1.99 "$build/upgrade/quillmark-1.99-x64.msi"
"$root/scripts/windows/make-msi.sh" "$build" 1.99 "$build/upgrade/quillmark-1.99-x64-user.msi" user
timeout 900 python3 "$root/tests/wine/wine_lane.py" "$msi" "$build/upgrade/quillmark-1.99-x64.msi" \
  "$WINEPREFIX" "$build/open_recorder.exe"
# A per-user install, upgrade and removal, and PATH for both scopes.
timeout 900 python3 "$root/tests/wine/msi_scope_lane.py" "$msi" "$user_msi" \
  "$build/upgrade/quillmark-1.99-x64-user.msi" "$WINEPREFIX"
# The command-line export as installed (the stage is what the MSI holds).
QM_WINEPREFIX="$WINEPREFIX" "$root/tests/wine/cli_lane.sh" "$build/stage" "$qt"
echo "test-windows: the whole program passed in $(($(date +%s) - t0))s"

