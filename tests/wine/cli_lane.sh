#!/usr/bin/env bash
# Quillmark tests — quillmark-export.exe under wine, as a Japanese system, on a small tree in a
# folder with a Japanese name that also holds letters beyond the ANSI code page: --help, a CSV
# export read back, an .xlsx export with links read back, JSON Lines read back (paths with "/"), a missing folder (exit code 3), targets
# that are not files, a read-only report, a path past MAX_PATH, a report inside the searched
# folder, -o - (also into a closed pipe), and (as nobody) a folder that cannot be read (exit
# code 6).
# Every path goes in as a Z:\ path on the command line.
#
# Usage: tests/wine/cli_lane.sh EXE_DIR QT_PREFIX
#   EXE_DIR: the folder of quillmark-export.exe (a build's bin/, or an installed copy);
#   QT_PREFIX: the Windows Qt, whose bin/ holds Qt6Core.dll.
# The wine prefix is $QM_WINEPREFIX, else EXE_DIR/wineprefix-cli (made on the first run).
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 EXE_DIR QT_PREFIX" >&2
  exit 2
fi
exe_dir=$(cd "$1" && pwd)
qt=$(cd "$2" && pwd)
exe="$exe_dir/quillmark-export.exe"
[[ -f $exe ]] || { echo "cli_lane: no $exe" >&2; exit 2; }

wine64=$(command -v wine64 || true)
[[ -n $wine64 ]] || wine64=/usr/lib/wine/wine64
wineserver=$(dirname "$(readlink -f "$wine64")")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver
export WINEPREFIX=${QM_WINEPREFIX:-$exe_dir/wineprefix-cli}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A Unix path as wine's drive Z: names it.
zpath() { printf 'Z:%s' "${1//\//\\}"; }

# Qt's DLLs and the mingw-w64 runtime (libstdc++, libgcc, libwinpthread), found through WINEPATH.
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(zpath "$qt/bin");$(zpath "$gcc_runtime");$(zpath /usr/x86_64-w64-mingw32/lib)"

work=$(mktemp -d "${TMPDIR:-/tmp}/qm_cli_lane.XXXXXX")
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  LC_ALL=ja_JP.UTF-8 timeout 600 "$wine64" wineboot -i >"$work/wineboot.log" 2>&1 \
    || { tail -n 20 "$work/wineboot.log"; exit 1; }
  "$wineserver" -w
fi

failures=0
fail() {
  echo "cli_lane: FAILED: $*"
  failures=$((failures + 1))
}

# Runs the program with the arguments; its exit code in $code, its output in out.txt / err.txt.
run() {
  code=0
  (cd "$work" && LC_ALL=ja_JP.UTF-8 TZ=Asia/Tokyo timeout 300 "$wine64" "$exe" "$@") \
    >"$work/out.txt" 2>"$work/err.txt" || code=$?
}

# Hangul is outside Shift-JIS, the ANSI code page here: a path that went through it would break.
tree="$work/棚卸し_한글"
mkdir -p "$tree/サブ" "$work/出力"
printf 'x' >"$tree/a.txt"
printf 'xy' >"$tree/表.csv"
printf 'xyz' >"$tree/サブ/c.txt"

run --help
[[ $code -eq 0 ]] || fail "--help exited with $code"
grep -q '使い方: quillmark-export' "$work/out.txt" || fail "--help: no usage text in UTF-8: $(head -c 200 "$work/out.txt")"

csv="$work/出力/一覧.csv"
run "$(zpath "$tree")" -o "$(zpath "$csv")" --all --no-times --no-ancestors --marker '*' --quiet
if [[ $code -ne 0 ]]; then
  fail "CSV export exited with $code: $(tr -d '\r' <"$work/err.txt")"
else
  # UTF-8 with a BOM, CRLF; the rows in any order (wine lists a folder in the host's order).
  head -c 3 "$csv" | cmp -s - <(printf '\xef\xbb\xbf') || fail "CSV: no UTF-8 BOM"
  got=$(tail -c +4 "$csv" | tr -d '\r' | LC_ALL=C sort)
  want=$(printf '%s\n' 'Tree 1,Tree 2' 'a.txt,' '表.csv,' '* サブ *,' ',c.txt' | LC_ALL=C sort)
  [[ $got == "$want" ]] || fail "CSV rows: got"$'\n'"$got"$'\n'"want"$'\n'"$want"
  [[ $(grep -c $'\r$' "$csv") -eq 5 ]] || fail "CSV: lines do not end in CRLF"
fi

xlsx="$work/出力/一覧.xlsx"
run "$(zpath "$tree")" -o "$(zpath "$xlsx")" --all --hyperlinks --quiet
if [[ $code -ne 0 ]]; then
  fail "xlsx export exited with $code: $(tr -d '\r' <"$work/err.txt")"
else
  # The names as text cells, the links as file URLs of the drive, names beyond ASCII as they are.
  python3 - "$xlsx" "Z:${tree}" <<'EOF' || fail "xlsx: the sheet or its links are not as expected"
import sys, zipfile
book, tree = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(book) as z:
    sheet = z.read("xl/worksheets/sheet1.xml").decode()
    rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode()
ok = True
for name in ("a.txt", "表.csv", "c.txt"):
    if f"<t>{name}</t>" not in sheet:
        print(f"cli_lane: no cell {name}")
        ok = False
for rel in ("/a.txt", "/サブ/c.txt"):
    target = f'Target="file:///{tree}{rel}"'
    if target not in rels:
        print(f"cli_lane: no link {target} in\n{rels}")
        ok = False
sys.exit(0 if ok else 1)
EOF
fi
jsonl="$work/出力/一覧.jsonl"
run "$(zpath "$tree")" -o "$(zpath "$jsonl")" --all --quiet
if [[ $code -ne 0 ]]; then
  fail "JSON Lines export exited with $code: $(tr -d '\r' <"$work/err.txt")"
else
  # "/" between names as on any system, sizes, the zone's offset (Tokyo: +09:00).
  python3 - "$jsonl" <<'EOF' || fail "JSON Lines: the lines are not as expected: $(cat "$jsonl")"
import json, sys
with open(sys.argv[1], "rb") as f:
    text = f.read().decode("utf-8")
lines = [json.loads(line) for line in text.split("\n")[:-1]]
got = {(o["path"], o["kind"], o["depth"], o.get("size")) for o in lines}
want = {("a.txt", "file", 1, 1), ("表.csv", "file", 1, 2), ("サブ", "folder", 1, None), ("サブ/c.txt", "file", 2, 3)}
ok = got == want and len(lines) == 4 and "\r" not in text
ok = ok and all(o["time"].endswith("+09:00") and "T" in o["time"] for o in lines)
sys.exit(0 if ok else 1)
EOF
fi
# No temporary file is left beside the outputs.
leftover=$(ls -A "$work/出力" | grep -v -x -e '一覧.csv' -e '一覧.xlsx' -e '一覧.jsonl' || true)
[[ -z $leftover ]] || fail "left beside the outputs: $leftover"

missing="$work/ない"
run "$(zpath "$missing")" -o "$(zpath "$work/出力/x.csv")"
[[ $code -eq 3 ]] || fail "a missing folder exited with $code, not 3"
message=$(tr -d '\r' <"$work/err.txt")
[[ $message == *"フォルダー「$(zpath "$missing")」を開けません。"* ]] || fail "a missing folder: $message"
[[ ! -e $work/出力/x.csv ]] || fail "a missing folder left x.csv"

# Targets that are not files: refused with exit code 4 and a message that names them, before the
# search; nothing is made or changed beside them.
mkdir "$work/出力/フォルダ.csv"
for target in "$(zpath "$work/出力/フォルダ.csv")" NUL "$(zpath "$work/出力")\\NUL" "$(zpath "$work/出力")\\COM1"; do
  run "$(zpath "$tree")" -o "$target" --quiet
  [[ $code -eq 4 ]] || fail "-o $target exited with $code, not 4"
  message=$(tr -d '\r' <"$work/err.txt")
  [[ $message == *"ファイル「$target」に書き込めません。"*"通常のファイルではありません"* ]] \
    || fail "-o $target: $message"
done
[[ -d $work/出力/フォルダ.csv && -z $(ls -A "$work/出力/フォルダ.csv") ]] || fail "the folder as target was changed"
leftover=$(ls -A "$work/出力" | grep -v -x -e '一覧.csv' -e '一覧.xlsx' -e '一覧.jsonl' -e 'フォルダ.csv' || true)
[[ -z $leftover ]] || fail "left beside refused targets: $leftover"
rmdir "$work/出力/フォルダ.csv"

# A read-only report: refused (4) and kept, unless --force.
cp "$csv" "$work/出力/固定.csv"
run "$(zpath "$tree")" -o "$(zpath "$work/出力/固定.csv")" --quiet
[[ $code -eq 0 ]] || fail "a writable report exited with $code: $(tr -d '\r' <"$work/err.txt")"
chmod a-w "$work/出力/固定.csv"
before=$(sha256sum <"$work/出力/固定.csv")
run "$(zpath "$tree")" -o "$(zpath "$work/出力/固定.csv")" --quiet --no-times
[[ $code -eq 4 ]] || fail "a read-only report exited with $code, not 4"
[[ $(sha256sum <"$work/出力/固定.csv") == "$before" ]] || fail "a read-only report was changed without --force"
run "$(zpath "$tree")" -o "$(zpath "$work/出力/固定.csv")" --quiet --no-times --force
[[ $code -eq 0 ]] || fail "--force over a read-only report exited with $code: $(tr -d '\r' <"$work/err.txt")"
[[ $(sha256sum <"$work/出力/固定.csv") != "$before" ]] || fail "--force left the read-only report as it was"
chmod u+w "$work/出力/固定.csv"
rm -f "$work/出力/固定.csv"

# A path past MAX_PATH (260 characters), as typed: the CSV is written there, and nothing else is
# left in its folder.
deep="$work/出力"
for part in a b c d e; do deep+="/$(printf "$part%.0s" {1..60})"; done
mkdir -p "$deep"
long="$(zpath "$deep")\\長い一覧.csv"
((${#long} > 260)) || fail "the long path is only ${#long} characters"
run "$(zpath "$tree")" -o "$long" --all --no-times --no-ancestors --quiet
if [[ $code -ne 0 ]]; then
  fail "CSV export to a path of ${#long} characters exited with $code: $(tr -d '\r' <"$work/err.txt")"
else
  [[ $(tail -c +4 "$deep/長い一覧.csv" | tr -d '\r' | LC_ALL=C sort) == "$want" ]] || fail "the CSV past MAX_PATH differs"
fi
[[ $(ls -A "$deep") == 長い一覧.csv ]] || fail "beside the CSV past MAX_PATH: $(ls -A "$deep")"
rm -rf "$work/出力/aaaa"*

# The report inside the searched folder: its private folder and the report itself are not listed,
# and nothing of them is left after the run.
inside="$tree/一覧.csv"
run "$(zpath "$tree")" -o "$(zpath "$inside")" --all --no-times --no-ancestors --quiet
if [[ $code -ne 0 ]]; then
  fail "CSV export into the searched folder exited with $code: $(tr -d '\r' <"$work/err.txt")"
else
  [[ $(tail -c +4 "$inside" | tr -d '\r' | LC_ALL=C sort) == "$want" ]] \
    || fail "the report inside the searched folder lists: $(tail -c +4 "$inside" | tr -d '\r')"
fi
leftover=$(ls -A "$tree" | grep -v -x -e a.txt -e 表.csv -e サブ -e 一覧.csv || true)
[[ -z $leftover ]] || fail "left in the searched folder: $leftover"
rm -f "$inside"

# -o -: the workbook, whole, on standard output; into a pipe nobody reads: exit 4, naming it.
run "$(zpath "$tree")" -o - --all --quiet
[[ $code -eq 0 ]] || fail "-o - exited with $code: $(tr -d '\r' <"$work/err.txt")"
python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$work/out.txt" \
  || fail "-o -: standard output is no whole workbook"
set +e
(cd "$work" && LC_ALL=ja_JP.UTF-8 timeout 300 "$wine64" "$exe" "$(zpath "$tree")" -o - --all --quiet) \
  2>"$work/err.txt" | head -c 0
code=${PIPESTATUS[0]}
set -e
[[ $code -eq 4 ]] || fail "-o - into a closed pipe exited with $code, not 4"
[[ $(tr -d '\r' <"$work/err.txt") == *"標準出力に書き込めません。"* ]] || fail "-o - into a closed pipe: $(tr -d '\r' <"$work/err.txt")"

# A folder the user may not read: still listed, named on standard error, and the run exits 6 with
# the report written. Root reads every folder, so this part runs as nobody, in a wine prefix and
# with a copy of the program of its own.
if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
  other="$work/nobody"
  mkdir -p "$other/bin" "$other/tree/開けない" "$other/out"
  cp "$exe" "$qt/bin/"*.dll "$gcc_runtime/libstdc++-6.dll" "$gcc_runtime/libgcc_s_seh-1.dll" \
     /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$other/bin/"
  printf 'x' >"$other/tree/a.txt"
  printf 'y' >"$other/tree/開けない/b.txt"
  chown -R nobody:nogroup "$other"
  chmod 711 "$work"
  chmod 000 "$other/tree/開けない"
  as_nobody() {
    runuser -u nobody -- env HOME="$other" WINEPREFIX="$other/prefix" WINEDEBUG=-all \
      WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=ja_JP.UTF-8 TZ=Asia/Tokyo timeout 300 "$@"
  }
  as_nobody "$wine64" wineboot -i >"$work/wineboot-nobody.log" 2>&1 || true
  code=0
  (cd "$other" && as_nobody "$wine64" "$other/bin/quillmark-export.exe" "$(zpath "$other/tree")" \
     -o "$(zpath "$other/out/r.csv")" --all --no-times --no-ancestors --quiet) >"$work/out.txt" 2>"$work/err.txt" || code=$?
  message=$(tr -d '\r' <"$work/err.txt")
  [[ $code -eq 6 ]] || fail "a folder nobody may read exited with $code, not 6: $message"
  [[ $message == *"$(zpath "$other/tree")\\開けない"* ]] || fail "the unreadable folder is not named: $message"
  grep -q '開けない' "$other/out/r.csv" 2>/dev/null || fail "the unreadable folder has no row in the report"
  chmod 755 "$other/tree/開けない"
  runuser -u nobody -- env WINEPREFIX="$other/prefix" "$wineserver" -k 2>/dev/null || true
else
  echo "cli_lane: skipped exit code 6: an unreadable folder needs a user other than root (run as root)"
fi

if ((failures)); then
  echo "cli_lane: $failures failed"
  exit 1
fi
echo "cli_lane: --help, CSV, xlsx, JSON Lines, a missing folder, targets that are not files, a read-only report," \
     "a path past MAX_PATH, a report inside the searched folder, -o - and an unreadable folder passed"
