#!/usr/bin/env bash
# Quillmark tests — no program looks for libraries in the current directory:
#   entries FILE...        no RUNPATH or RPATH of the ELF files has an empty entry (the loader
#                          reads one as the current directory)
#   cwd PROGRAM PLANTED    PROGRAM, started from a folder that holds PLANTED as
#                          libfontconfig.so.1, loads the system's library and not the planted one
set -euo pipefail
export LC_ALL=C
step=$1
shift

case $step in
entries)
  (($#)) || { echo "FAIL: no files given"; exit 1; }
  for file in "$@"; do
    dynamic=$(readelf -d "$file") || { echo "FAIL: $file: not readable as ELF"; exit 1; }
    while IFS= read -r line; do
      path=${line#*\[}
      path=${path%\]*}
      if [[ -z $path || $path == :* || $path == *: || $path == *::* ]]; then
        echo "FAIL: $file has an empty search path entry: $line"; exit 1
      fi
    done < <(grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic" || true)
  done
  echo "PASS: no empty RUNPATH or RPATH entry in $# files"
  ;;

cwd)
  program=$1 planted=$2
  scratch=$(mktemp -d /tmp/qm-runpath.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  cp "$planted" "$scratch/libfontconfig.so.1"
  # Without a display the program says so and ends with 1, after the loader has found, loaded
  # and initialised every library it needs; LD_DEBUG=libs shows where it looked.
  rc=0
  (cd "$scratch" && env -i PATH=/usr/bin:/bin LD_DEBUG=libs "$program") >"$scratch/run.log" 2>&1 || rc=$?
  fail() { cat "$scratch/run.log"; echo "FAIL: $1"; exit 1; }
  [[ ! -e $scratch/planted-library-loaded ]] || fail "the planted libfontconfig.so.1 was loaded"
  ! grep -E 'trying file=[^/]' "$scratch/run.log" || fail "the loader looked in the current directory"
  grep -qE 'calling init: /.*/libfontconfig\.so\.1$' "$scratch/run.log" ||
    fail "the system's libfontconfig.so.1 was not loaded"
  [[ $rc == 1 ]] && grep -q 'no display' "$scratch/run.log" || fail "the program did not start (exit $rc)"
  echo "PASS: started in a folder holding libfontconfig.so.1, $program loaded the system's"
  ;;
*)
  echo "unknown step $step"; exit 2
  ;;
esac
