#!/usr/bin/env bash
# Quillmark: runs each window test program of a Windows build (BUILD/*_test.exe) under wine
# on the offscreen platform, in a private prefix (BUILD/wineprefix-windows-tests), with the Qt
# DLLs and plugins of QT_PREFIX and the mingw-w64 runtime DLLs. Ends with one summary line;
# exits non-zero when any test fails or a program ends without its totals.
#   scripts/windows/run-window-tests.sh BUILD QT_PREFIX [test name ...]
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 BUILD_DIR QT_PREFIX [test name ...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
qt="$(cd "$2" && pwd)"
shift 2
start=$(date +%s)

wine64=$(command -v wine64 || true)
[[ -n $wine64 ]] || wine64=/usr/lib/wine/wine64
wineserver=$(dirname "$(readlink -f "$wine64")")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver

# A Unix path as wine's drive Z: shows it.
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

# The DLLs the programs load: Qt's, and the C++ runtime every mingw-w64 program shares.
gxx=x86_64-w64-mingw32-g++-posix
runtime=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
  runtime+=("$(dirname "$("$gxx" -print-file-name="$dll")")")
done
runtime+=(/usr/x86_64-w64-mingw32/lib)
dllpath="$(winpath "$qt/bin")"
for dir in "${runtime[@]}"; do dllpath+=";$(winpath "$dir")"; done

# The offscreen platform reads fonts from one folder: the Japanese gothic faces the windows ask
# for (through their substitutes) and a plain Latin face, as on a Debian desktop.
fonts="$build/wine-fonts"
mkdir -p "$fonts"
for font in /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf \
            /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf \
            /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
  ln -sf "$font" "$fonts/"
done

export WINEPREFIX="$build/wineprefix-windows-tests"
# No Mono or Gecko installer, and no desktop entries or file associations made on this machine.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export WINEPATH="$dllpath"
# Wine keeps this machine's QT_* settings from Windows programs and hands them WINEQT_* as QT_*.
# QtTest's output and Qt's messages go to the debugger on Windows unless told a console reads them.
export WINEQT_PLUGIN_PATH="$(winpath "$qt/plugins")" WINEQT_QPA_FONTDIR="$(winpath "$fonts")"
export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
unset DISPLAY WAYLAND_DISPLAY
# A Japanese system (code page 932), as the program's users have; a hung program is stopped.
run_wine() { timeout 900 env LC_ALL=ja_JP.UTF-8 "$wine64" "$@"; }
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  if ! run_wine wineboot -i >"$build/wineboot-windows-tests.log" 2>&1; then
    echo "window tests: wineboot could not make the prefix, see $build/wineboot-windows-tests.log"
    tail -n 20 "$build/wineboot-windows-tests.log"
    exit 1
  fi
  # The prefix is made by a server of its own; the tests get a fresh one.
  "$wineserver" -w
fi
# A second drive, D:, on a folder of the build holding one folder: the picker is opened on a
# folder of a drive after the first. Made again on every run (a fresh prefix has no D:).
second_drive="$build/wine-drive-d"
mkdir -p "$second_drive/data"
ln -sfn "$second_drive" "$WINEPREFIX/dosdevices/d:"
# One wine server for all the programs, stopped at the end.
"$wineserver" -p 2>/dev/null || true

# Qt's project set-up puts a Windows build's programs beside each other in the build folder.
shopt -s nullglob
programs=()
for exe in "$build"/*_test.exe "$build"/tests/*_test.exe; do
  name=$(basename "$exe" .exe)
  if (($# == 0)) || [[ " $* " == *" $name "* ]]; then programs+=("$exe"); fi
done

count=0 passed=0 failed=0 skipped=0 broken=()
for exe in "${programs[@]}"; do
  name=$(basename "$exe" .exe)
  log="${exe%.exe}.wine.log"
  status=0
  t0=$(date +%s)
  (cd "$(dirname "$exe")" && run_wine "$exe") >"$log" 2>&1 || status=$?
  count=$((count + 1))
  # QtTest writes in the system's code page (932 here); shown in UTF-8.
  text=$(tr -d '\r' <"$log" | iconv -c -f CP932 -t UTF-8)
  # Each failure with its details and place, and each skip with its reason.
  awk -v name="$name" '/^(FAIL!|SKIP) / { shown = 1 } /^(PASS|QWARN|QDEBUG|Totals)/ { shown = 0 }
                       shown { print "  " name ": " $0 } /failure location/ { shown = 0 }' <<<"$text"
  totals=$(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/\1 \2 \3/p' <<<"$text")
  if [[ -z $totals ]]; then
    # It ended before QtTest's totals: a crash, or wine could not start it.
    echo "window tests: $name ended without totals (exit $status), see $log"
    tail -n 20 <<<"$text"
    broken+=("$name")
    failed=$((failed + 1))
    continue
  fi
  read -r ok bad skip <<<"$totals"
  echo "window tests: $name: $ok passed, $bad failed, $skip skipped in $(($(date +%s) - t0))s"
  passed=$((passed + ok)) failed=$((failed + bad)) skipped=$((skipped + skip))
  if ((status != 0 && bad == 0)); then
    echo "window tests: $name exited with $status"
    broken+=("$name")
    failed=$((failed + 1))
  fi
done

echo "window tests under wine: $count programs, $passed passed, $failed failed, $skipped skipped" \
     "in $(($(date +%s) - start))s${broken:+ (broken: ${broken[*]})}"
((failed == 0 && count > 0))
