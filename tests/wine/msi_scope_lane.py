#!/usr/bin/env python3
# Quillmark tests — the installers' two scopes under wine, without a display: the per-user
# package installs into %LOCALAPPDATA%\Programs\Quillmark with an entry under the user's installed
# programs and the folder on the user's PATH, is upgraded by a newer per-user package, and is
# removed, touching neither Program Files nor the machine's registry; the per-machine install puts
# its folder on the machine's PATH and takes it off again. After each install a new console finds
# quillmark-export by name, after each removal it does not.
#
# Usage: msi_scope_lane.py MSI USER_MSI NEWER_USER_MSI BASE_PREFIX
#   MSI: the package for either scope (per machine unless MSIINSTALLPERUSER=1 ALLUSERS=2);
#   USER_MSI, NEWER_USER_MSI: the per-user package, and the same files as version 1.99;
#   BASE_PREFIX: a booted wine prefix, copied so that the run starts from a known state.
import os
import re
import subprocess
import sys

from wine_lane import (INSTALLED, NEWER_VERSION, UNINSTALL, Failure, WineSession, check,
                       installed_programs, start_menu_entries, to_windows, uninstall_entries)

MACHINE_ENV = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
USER_ENV = r"HKCU\Environment"
# Windows Installer's own records of what it installed, for either scope; they are its
# bookkeeping, not the program's.
INSTALLER_KEYS = (r"Software\Microsoft\Windows\CurrentVersion\Installer",
                  r"Software\Classes\Installer")


def reg_value(s, key, name):
    out = s.wine("reg", "query", key, "/v", name, ok=(0, 1))
    m = re.search(rf"^\s+{re.escape(name)}\s+REG_\w+\s*(.*?)\s*$", out, re.M | re.I)
    return m[1] if m else None


def path_entries(s, key):
    value = reg_value(s, key, "PATH") or ""
    return [p.rstrip("\\").lower() for p in value.split(";") if p]


def machine_software(s):
    """HKLM\\Software as {key: [lines]}, Windows Installer's bookkeeping left out, and its hidden
    entries under installed programs too (marked SystemComponent)."""
    path = os.path.join(s.tmp, "hklm.reg")
    s.wine("reg", "export", r"HKLM\Software", to_windows(path), "/y")
    with open(path, encoding="utf-16") as f:
        text = f.read()
    keys, key = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1].split("\\", 1)[1]
            keys[key] = []
        elif key and line.strip():
            keys[key].append(line)
    hidden = {k for k, lines in keys.items()
              if k.startswith(UNINSTALL + "\\") and '"SystemComponent"=dword:00000001' in lines}
    return {k: v for k, v in keys.items()
            if not k.startswith(INSTALLER_KEYS) and not any(k.startswith(h) for h in hidden)}


def tree(root):
    """Every path below root (relative), to tell whether an install touched it."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def console_finds_command(s):
    """A console started now (a new process tree, with PATH from the registry) runs
    quillmark-export by name: (found, output)."""
    out = s.wine("cmd", "/c", "quillmark-export --version", ok=range(256))
    return "1." in out and "quillmark-export" in out.lower(), out.strip()


def restart_wine(s):
    """Ends the wine server, so that the next console reads the environment afresh."""
    subprocess.run([s.wineserver, "-k"], env=s.env, capture_output=True)
    subprocess.run([s.wineserver, "-w"], env=s.env, capture_output=True)


def per_user(s, user_msi, newer_user_msi):
    local = s.wine("cmd", "/c", "echo %LOCALAPPDATA%").strip()
    folder = local + r"\Programs\Quillmark"
    program_files = s.unix_path(r"C:\Program Files")
    files_before = tree(program_files)
    machine_before = machine_software(s)
    machine_path_before = path_entries(s, MACHINE_ENV)
    user_path_before = path_entries(s, USER_ENV)
    found, out = console_finds_command(s)
    check(not found, f"quillmark-export is found before any install: {out}")

    s.wine("msiexec", "/i", to_windows(user_msi), "/qn")
    for name in ("quillmark.exe", "quillmark-export.exe", "Qt6Core.dll", "plugins/platforms/qwindows.dll"):
        check(os.path.isfile(os.path.join(s.unix_path(folder), name)), f"{name} is not in {folder}")
    check(tree(program_files) == files_before,
          f"the per-user install changed Program Files: {sorted(tree(program_files) ^ files_before)[:10]}")
    machine_after = machine_software(s)
    changed = {k for k in machine_before.keys() | machine_after.keys()
               if machine_before.get(k) != machine_after.get(k)}
    check(not changed, f"the per-user install wrote to the machine's registry: {sorted(changed)[:10]}")
    check(not installed_programs(s, "HKLM"), "a per-user install is under the machine's installed programs")
    entries = uninstall_entries(s, "HKCU")
    check(len(entries) == 1, f"the user's installed programs: {entries}")
    entry = next(iter(entries.values()))
    check(entry.get("DisplayVersion") == "1.21.0", f"the user's entry: {entry}")
    check(entry.get("InstallLocation", "").rstrip("\\").lower() == folder.lower(), f"the user's entry: {entry}")
    check(entry.get("UninstallString", "").lower().startswith("msiexec.exe /x{"), f"the user's entry: {entry}")
    shortcuts = start_menu_entries(s)
    check(len(shortcuts) == 1 and "users" in shortcuts[0].lower() and "public" not in shortcuts[0].lower(),
          f"the Start menu shortcut is not the user's: {shortcuts}")
    check(folder.lower() in path_entries(s, USER_ENV), f"the user's PATH lacks {folder}: {reg_value(s, USER_ENV, 'PATH')}")
    check(path_entries(s, MACHINE_ENV) == machine_path_before, "the per-user install changed the machine's PATH")
    restart_wine(s)
    found, out = console_finds_command(s)
    check(found, f"a new console does not find quillmark-export after the per-user install: {out}")

    # A newer per-user package replaces the older one.
    s.wine("msiexec", "/i", to_windows(newer_user_msi), "/qn")
    versions = installed_programs(s, "HKCU")
    check(versions == [NEWER_VERSION + ".0"], f"the user's installed programs after the upgrade: {versions}")
    check(path_entries(s, USER_ENV).count(folder.lower()) == 1,
          f"the user's PATH after the upgrade: {reg_value(s, USER_ENV, 'PATH')}")
    check(os.path.isfile(os.path.join(s.unix_path(folder), "quillmark.exe")), "the program is gone after the upgrade")

    s.wine("msiexec", "/x", to_windows(newer_user_msi), "/qn")
    check(not os.path.exists(s.unix_path(folder)), f"left after removal: {folder}")
    check(not start_menu_entries(s), "the Start menu shortcut is left")
    check(not uninstall_entries(s, "HKCU"), "the user's entry under installed programs is left")
    check(path_entries(s, USER_ENV) == user_path_before,
          f"the user's PATH after removal: {reg_value(s, USER_ENV, 'PATH')}")
    check(tree(program_files) == files_before, "the per-user removal changed Program Files")
    check(machine_software(s) == machine_before, "the per-user removal left the machine's registry changed")
    restart_wine(s)
    found, out = console_finds_command(s)
    check(not found, f"quillmark-export is still found after the removal: {out}")


def per_machine(s, msi):
    folder = INSTALLED.lower()
    user_path_before = path_entries(s, USER_ENV)
    s.wine("msiexec", "/i", to_windows(msi), "/qn")
    check(folder in path_entries(s, MACHINE_ENV), f"the machine's PATH lacks {INSTALLED}: {reg_value(s, MACHINE_ENV, 'PATH')}")
    check(path_entries(s, USER_ENV) == user_path_before, "the per-machine install changed the user's PATH")
    check(installed_programs(s, "HKLM") == ["1.21.0"] and not installed_programs(s, "HKCU"),
          "the per-machine install is not (only) under the machine's installed programs")
    restart_wine(s)
    found, out = console_finds_command(s)
    check(found, f"a new console does not find quillmark-export after the per-machine install: {out}")
    s.wine("msiexec", "/x", to_windows(msi), "/qn")
    check(folder not in path_entries(s, MACHINE_ENV), f"the machine's PATH after removal: {reg_value(s, MACHINE_ENV, 'PATH')}")
    check(not installed_programs(s, "HKLM"), "the machine's entry under installed programs is left")
    restart_wine(s)
    found, out = console_finds_command(s)
    check(not found, f"quillmark-export is still found after the removal: {out}")


def standard_switches(s, msi):
    """MSIINSTALLPERUSER=1 ALLUSERS=2 on the package for either scope: wine's installer always
    runs privileged and resolves ALLUSERS=2 to a per-machine install; said, not failed."""
    s.wine("msiexec", "/i", to_windows(msi), "MSIINSTALLPERUSER=1", "ALLUSERS=2", "/qn")
    machine = os.path.exists(s.unix_path(INSTALLED))
    s.wine("msiexec", "/x", to_windows(msi), "/qn")
    if machine:
        return "SKIP scopes: wine installs MSIINSTALLPERUSER=1 ALLUSERS=2 per machine (its installer " \
               "is always privileged); the per-user package stands in for that half"
    return None


def main():
    if len(sys.argv) != 5:
        print(f"usage: {sys.argv[0]} MSI USER_MSI NEWER_USER_MSI BASE_PREFIX", file=sys.stderr)
        return 2
    msi, user_msi, newer_user_msi, base = map(os.path.abspath, sys.argv[1:])
    session = WineSession(base)
    try:
        per_user(session, user_msi, newer_user_msi)
        per_machine(session, msi)
        note = standard_switches(session, msi)
    except Failure as e:
        print(f"FAIL scopes: {e}", file=sys.stderr)
        return 1
    finally:
        session.close()
    if note:
        print(note)
    print("PASS scopes: per-user install, upgrade and removal; PATH of both scopes; a new console finds the command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
