#!/usr/bin/env bash
# latencyfs: a listing through the mount equals the real folder, every operation waits its
# delay (read from the file system's own counters), a blocked folder blocks only itself, and
# unmounting ends the blocked callers, the mount and the file system.
#   latencyfs_test.sh LATENCYFS_BINARY LATENCYFS_RUN
set -uo pipefail
fs=$1
run=$2
if [[ ! -c /dev/fuse ]] || ! command -v fusermount3 >/dev/null; then
  echo "SKIP: no /dev/fuse or fusermount3"
  exit 77
fi

work=$(mktemp -d)
trap 'fusermount3 -u -z "$work/mnt" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mounted() { grep -q " $work/mnt [^ ]* - fuse" /proc/self/mountinfo; }

src=$work/src
mkdir -p "$src/alive/deeper" "$src/dead/inner" "$src/空 白" "$work/mnt"
printf 'hello' > "$src/alive/a.txt"
head -c 70000 /dev/zero > "$src/alive/deeper/big.bin"
: > "$src/.hidden"
printf 'x' > "$src/空 白/ファイル.txt"
: > "$src/dead/inner/never.txt"
ln -s alive/a.txt "$src/link"
touch -h -d '2001-02-03 04:05:06.789' "$src/alive/a.txt" "$src/link"
touch -d '1999-12-31 23:59:59' "$src/alive/deeper"

listing() { (cd "$1" && find . -printf '%p|%y|%s|%T@|%l\n' | LC_ALL=C sort); }

# 1. The same names, kinds, sizes, time stamps and link targets; every operation delayed.
"$run" --fs="$fs" --delay=2 --stats="$work/stats" "$src" "$work/mnt" -- \
  bash -c "cd '$work/mnt' && find . -printf '%p|%y|%s|%T@|%l\n' | LC_ALL=C sort > '$work/through'; cat alive/a.txt > '$work/read'"
rc=$?
((rc == 0)) || fail "mounted listing exited with $rc"
listing "$src" > "$work/real"
diff -u "$work/real" "$work/through" || fail "the listing through the mount differs"
[[ $(cat "$work/read") == hello ]] || fail "reading a file through the mount"
mounted && fail "still mounted after the command"
while read -r op count delayed; do
  case $op in getattr | opendir | readdir | readlink | open | read)
    ((count > 0)) || fail "no $op seen"
    ((delayed == count * 2000)) || fail "$op: $count calls delayed $delayed us, not $((count * 2000))" ;;
  esac
done < "$work/stats"

# 2. One operation's own delay overrides the common one.
"$run" --fs="$fs" --delay=0 --delay-readdir=3 --stats="$work/stats2" "$src" "$work/mnt" -- ls -R "$work/mnt" > /dev/null \
  || fail "ls -R through the mount"
read -r _ readdirs readdirDelay < <(grep '^readdir ' "$work/stats2")
read -r _ getattrs getattrDelay < <(grep '^getattr ' "$work/stats2")
((readdirs > 0 && readdirDelay == readdirs * 3000)) || fail "readdir: $readdirs calls delayed $readdirDelay us"
((getattrs > 0 && getattrDelay == 0)) || fail "getattr: $getattrs calls delayed $getattrDelay us, not 0"

# 3. A blocked folder blocks its callers only; unmounting fails them and ends the file system.
# "alive" is looked up once before: a new name's first lookup waits on its folder's lock.
cat > "$work/blocked.sh" <<SCRIPT
set -u
timeout -s KILL 20 ls "$work/mnt/alive" > /dev/null || exit 11
ls "$work/mnt/dead/inner" > "$work/dead-out" 2>&1 &
echo \$! > "$work/dead-pid"
for _ in \$(seq 200); do grep -q '^blocked /dead' "$work/log" 2>/dev/null && break; sleep 0.05; done
grep -q '^blocked /dead' "$work/log" || exit 12
timeout -s KILL 20 ls "$work/mnt/alive" "$work/mnt/alive/deeper" > "$work/alive-out" || exit 13
kill -0 \$(cat "$work/dead-pid") || exit 14
exit 0
SCRIPT
"$run" --fs="$fs" --block=dead --log="$work/log" --stats="$work/stats3" "$src" "$work/mnt" -- bash "$work/blocked.sh"
rc=$?
case $rc in
  0) ;;
  11) fail "a folder beside the blocked one could not be listed before the block" ;;
  12) fail "the blocked folder's operation never arrived" ;;
  13) fail "a folder beside the blocked one could not be listed" ;;
  14) fail "the caller in the blocked folder returned before the unmount: $(cat "$work/dead-out")" ;;
  *) fail "blocking run exited with $rc" ;;
esac
grep -q '^a.txt$' "$work/alive-out" || fail "listing beside the blocked folder: $(cat "$work/alive-out")"
deadPid=$(cat "$work/dead-pid" 2>/dev/null)
if [[ -n $deadPid ]]; then
  for _ in $(seq 100); do kill -0 "$deadPid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$deadPid" 2>/dev/null && { fail "the blocked caller still runs after the unmount"; kill -KILL "$deadPid"; }
fi
grep -q never.txt "$work/dead-out" && fail "the blocked folder was listed"
mounted && fail "still mounted after the blocking run"
[[ -s $work/stats3 ]] || fail "the file system did not end cleanly (no stats written)"

# 4. A failing command and a signal both unmount.
"$run" --fs="$fs" "$src" "$work/mnt" -- false
rc=$?
((rc == 1)) || fail "a failing command's status is $rc, not 1"
mounted && fail "still mounted after a failing command"
"$run" --fs="$fs" "$src" "$work/mnt" -- sleep 300 &
runner=$!
for _ in $(seq 100); do mounted && break; sleep 0.05; done
mounted || fail "not mounted while the command runs"
kill -TERM "$runner"
wait "$runner"
rc=$?
((rc == 143)) || fail "a terminated run exits with $rc, not 143"
mounted && fail "still mounted after SIGTERM"
pgrep -f "latencyfs .*$work/mnt" > /dev/null && fail "latencyfs still runs"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "latencyfs: all checks passed"
