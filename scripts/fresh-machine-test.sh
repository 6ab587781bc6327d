#!/usr/bin/env bash
# Quillmark: runs ./test on a fresh Debian 12 (a minbase debootstrap root, entered with chroot),
# from a clean clone of HEAD, so only what the repository installs is there. Needs root.
# Downloaded .deb files are kept between runs in QM_FRESH_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-fresh); the root itself starts from nothing each time.
# Ends with ctest's summary line; the exit status is that of ./test.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)

if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-machine-test: needs root (debootstrap, mount, chroot)" >&2
  exit 1
fi
for tool in debootstrap chroot mount umount; do
  if ! command -v "$tool" >/dev/null; then
    echo "fresh-machine-test: $tool is missing (scripts/setup.sh ci installs it)" >&2
    exit 1
  fi
done

# The Debian mirror apt uses here, else Debian's own.
mirror=${QM_FRESH_MIRROR:-}
if [[ -z $mirror ]]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -v '^[[:space:]]*#' | grep -oE 'https?://[^ ]*/debian/?( |$)' | head -1 |
    tr -d ' ') || true
  mirror=${mirror:-http://deb.debian.org/debian}
fi
cache=${QM_FRESH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-fresh}
mkdir -p "$cache/debootstrap" "$cache/apt"
cache=$(cd "$cache" && pwd)

root=$(mktemp -d /var/tmp/quillmark-fresh.XXXXXX)
chmod 0755 "$root"  # the root folder of a machine: every user may enter it
log=$cache/last-run.log

# Everything mounted below the root, deepest first.
mounts_below() {
  awk -v r="$root/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

cleanup() {
  local status=$?
  set +e
  # Processes left running inside the root (started by the tests) hold the mounts.
  for p in /proc/[0-9]*; do
    if [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]]; then
      kill -9 "${p#/proc/}" 2>/dev/null
    fi
  done
  for m in $(mounts_below); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if [[ -n $(mounts_below) ]]; then
    echo "fresh-machine-test: still mounted below $root, left in place:" >&2
    mounts_below >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s; }
declare -a timings=()
phase_start=$(now)
phase_done() {
  local t=$(($(now) - phase_start))
  timings+=("$1 ${t}s")
  phase_start=$(now)
}

echo "fresh-machine-test: debootstrap minbase bookworm from $mirror into $root"
if ! debootstrap --variant=minbase --cache-dir="$cache/debootstrap" bookworm "$root" "$mirror" \
  >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "fresh-machine-test: debootstrap failed, log: $log" >&2
  exit 1
fi
phase_done debootstrap

# What a booted machine has: /proc, /sys, /dev (with /dev/pts, /dev/shm, /dev/fuse), name
# resolution, a HOME. Services are not started inside the root.
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mkdir -p "$root/run/lock"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
# apt's downloads go to the cache outside the root, so the next run fetches nothing twice.
mount --bind "$cache/apt" "$root/var/cache/apt/archives"
mkdir -p "$root/var/cache/apt/archives/partial"

git clone --quiet --no-checkout "$repo" "$root/root/quillmark"
git -C "$root/root/quillmark" checkout --quiet --detach "$commit"
phase_done "root ready"

# A login's plain environment inside the root.
inside() {
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/quillmark && $1" >>"$log" 2>&1
}

echo "fresh-machine-test: ./test of $commit inside the root (log: $log)"
# The package set-up first on its own, only to time it; ./test runs it again and finds it done.
status=0
inside scripts/setup.sh || status=$?
phase_done packages
if ((status == 0)); then
  inside ./test || status=$?
  phase_done "./test (build, tests)"
fi

if ((status != 0)); then
  grep -nE 'Error|error:|FAILED|Failed|\*\*\*' "$log" | tail -n 40 >&2 || true
  tail -n 40 "$log" >&2
fi
echo "fresh-machine-test: ${timings[*]/%/,} exit $status"
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 || true)
echo "${summary:-fresh-machine-test: no test summary, see $log}"
exit "$status"
