#!/usr/bin/env bash
# Quillmark tests — `cmake --install` into a prefix owned by root, then a plain user saves
# settings from the installed program and starts it again with them. The installed settings
# file beside the executable stays as it was.
# Usage: installed_settings_test.sh BUILD_DIR SETTINGS_DRIVER
set -euo pipefail
build=$1 driver=$2
[[ $(id -u) -eq 0 ]] || { echo "SKIP: needs root to make a prefix the test user cannot write"; exit 77; }
user=nobody
uid=$(id -u "$user") gid=$(id -g "$user")

scratch=$(mktemp -d /tmp/qm-installed.XXXXXX)
source "$(dirname "$0")/keep_manifest.sh"
keep_manifest "$build" "$scratch"
trap 'restore_manifest "$build" "$scratch"; rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
prefix="$scratch/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null
# The check program runs from the installed folder, so it finds the settings the same way.
install -m 0755 "$driver" "$prefix/bin/settings_driver"
printf '[Quillmark]\nFldrStr=#\nExtend=INSTALLED\n' > "$prefix/bin/Quillmark.ini"
chmod 0644 "$prefix/bin/Quillmark.ini"
before=$(cd "$prefix/bin" && ls -la --time-style=full-iso . && sha256sum Quillmark.ini)

home="$scratch/home"
mkdir -p "$home"
chown "$uid:$gid" "$home"
as_user() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
      XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
      setpriv --reuid="$uid" --regid="$gid" --clear-groups "$@"
}
# The test user may not write the program's folder, not even as root's group or others.
if as_user sh -c "touch '$prefix/bin/probe'" 2>/dev/null; then
  echo "FAIL: $user can write $prefix/bin"; exit 1
fi

as_user "$prefix/bin/settings_driver" save
user_ini="$home/.config/Quillmk/Quillmark.ini"
expected=$'[Quillmark]\nFldrStr=<>\nExtend=TXT,CSV\nTmStamp=0\nFldrNam=1\n'
[[ -f "$user_ini" ]] || { echo "FAIL: no $user_ini after saving"; exit 1; }
[[ "$(cat "$user_ini"; echo x)" == "${expected}x" ]] || { echo "FAIL: $user_ini holds:"; cat "$user_ini"; exit 1; }
[[ $(stat -c %u "$user_ini") == "$uid" ]] || { echo "FAIL: $user_ini is not the user's"; exit 1; }
as_user "$prefix/bin/settings_driver" restart
after=$(cd "$prefix/bin" && ls -la --time-style=full-iso . && sha256sum Quillmark.ini)
[[ "$before" == "$after" ]] || { echo "FAIL: the installed folder changed:"; diff <(echo "$before") <(echo "$after"); exit 1; }
echo "PASS: saved to $user_ini and read back; $prefix/bin unchanged"
