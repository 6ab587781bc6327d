#!/usr/bin/env python3
# Quillmark tests — the Windows program from its MSI, under wine on a real X server (Xvfb, Qt's
# windows platform plugin, no window manager): a silent install, the program started from the
# installed folder, its resources (icon, version, manifest), its title, a real click on "検 索"
# and on "Excel" (with no Excel, the workbook goes to the program associated with .xlsx: a
# recording stand-in), the window state that "終 了" leaves in wine's registry, an upgrade by a
# newer MSI, and a silent removal that leaves nothing in Program Files.
#
# Usage: wine_lane.py MSI NEWER_MSI BASE_PREFIX RECORDER_EXE
#   NEWER_MSI: the same files as version 1.99, installed over the first (an upgrade);
#   BASE_PREFIX: a booted wine prefix, copied so that each run starts from the same state;
#   RECORDER_EXE: open_recorder.exe (tests/win), the stand-in for the program that opens .xlsx
#   files.
# With QM_X11_SHOTS=DIR set, it saves a screenshot of the screen at each step into DIR.
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
import x11_lane  # noqa: E402
from x11_lane import BTN_PRGEND, BTN_SEARCH, BTN_XLSCNV, MAIN_TITLE, Failure, check, wait_for  # noqa: E402

KEY = r"HKEY_CURRENT_USER\Software\Quillmk\Quillmark"
INSTALLED = r"C:\Program Files\Quillmark"
# The version of the second installer, made from the same files (scripts/test-windows.sh).
NEWER_VERSION = "1.99"


def wine64():
    return shutil.which("wine64") or "/usr/lib/wine/wine64"


class WineSession(x11_lane.Session):
    """One Xvfb, one private wine prefix; the program runs inside it."""

    def __init__(self, base_prefix):
        self.name = "wine"
        self.tmp = tempfile.mkdtemp(prefix="qm_wine_")
        self.xvfb = None
        self.app = None
        self.log = None
        self.share = None
        self.shots = os.environ.get("QM_X11_SHOTS")
        self.shot_no = 0
        self.prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cp", "-a", base_prefix, self.prefix], check=True)
        wine = os.path.realpath(wine64())
        self.wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        if not os.access(self.wineserver, os.X_OK):
            self.wineserver = shutil.which("wineserver") or "wineserver"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(self.tmp, "home"),
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # No host menu entries for the shortcut (winemenubuilder).
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            # A Japanese system: wine takes the ANSI code page (932) from the locale.
            "LANG": "ja_JP.UTF-8",
            "LC_ALL": "ja_JP.UTF-8",
        }
        os.makedirs(self.env["HOME"], mode=0o700)

    # --- wine ---------------------------------------------------------------------------------
    def wine(self, *args, timeout=300, ok=(0,)):
        done = subprocess.run([wine64(), *args], env=self.env, capture_output=True, timeout=timeout)
        out = done.stdout.decode("utf-8", errors="replace") + done.stderr.decode("utf-8", errors="replace")
        if done.returncode not in ok:
            raise Failure(f"wine {' '.join(args)}: exit {done.returncode}: {out.strip()[-2000:]}")
        return out

    def unix_path(self, windows_path):
        """The host path of a path on wine's C: or Z: drive."""
        drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/")
        if drive == "z":
            return rest
        check(drive == "c", f"unexpected drive in {windows_path}")
        return os.path.join(self.prefix, "drive_c", rest.lstrip("/"))

    def reg_values(self):
        """The program's values under HKEY_CURRENT_USER, as `reg query` lists them."""
        out = self.wine("reg", "query", KEY, ok=(0, 1))
        values = {}
        for name, kind, data in re.findall(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\r?$", out, re.M):
            values[name] = int(data, 16) if kind == "REG_DWORD" else data
        return values

    def import_reg(self, text):
        path = os.path.join(self.tmp, "import.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n"))
        self.wine("regedit", "/S", "Z:" + path.replace("/", "\\"))

    # --- the program --------------------------------------------------------------------------
    def start_app(self):
        self.log = open(os.path.join(self.tmp, "quillmark.log"), "w+b")
        self.app = subprocess.Popen([wine64(), INSTALLED + r"\quillmark.exe"], env=self.env,
                                    cwd=self.tmp, stdout=self.log, stderr=subprocess.STDOUT)
        return wait_for("the main window", lambda: self.window_titled(MAIN_TITLE), timeout=90)

    def mapped_windows(self):
        """The program's mapped top-level windows: wine makes one X window of each, named by
        WM_CLASS after the executable."""
        tree = self.x("xwininfo", "-root", "-children")
        found = []
        for handle, cls in re.findall(r'^\s+(0x[0-9a-f]+) .*\("([^"]*)" "[^"]*"\)', tree, re.M):
            if cls.lower() == "quillmark.exe":
                w = int(handle, 16)
                if "IsViewable" in self.x("xwininfo", "-id", str(w), ok_codes=(0, 1)):
                    found.append(w)
        return found

    def close(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True)
        super().close()


def to_windows(path):
    return "Z:" + path.replace("/", "\\")


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def start_menu_entries(s):
    """Quillmark's shortcuts in the Start menu: the machine's (where Windows puts a per-machine
    install's) or the user's (where wine may)."""
    drive_c = os.path.join(s.prefix, "drive_c")
    found = []
    for folder, _, files in os.walk(drive_c):
        if "Start Menu" in folder:
            found += [os.path.join(folder, f) for f in files if f.lower() == "quillmark.lnk"]
    return found


UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


def uninstall_entries(s, hive="HKLM"):
    """The entries under installed programs in one hive (HKLM or HKCU) that name Quillmark, as
    {key: {value: data}}; those marked SystemComponent (Windows Installer's own, hidden) are
    left out, as the list of installed programs leaves them out."""
    out = s.wine("reg", "query", hive + "\\" + UNINSTALL, "/s", ok=(0, 1))
    entries, key = {}, None
    for line in out.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
            entries[key] = {}
        elif key and (m := re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*?)\s*$", line)):
            entries[key][m[1]] = m[3]
    return {k: v for k, v in entries.items()
            if v.get("DisplayName") == "Quillmark" and v.get("SystemComponent") != "0x1"}


def installed_programs(s, hive="HKLM"):
    """The DisplayVersion of each entry under installed programs naming Quillmark."""
    return [v.get("DisplayVersion") for v in uninstall_entries(s, hive).values()]


def check_resources(program):
    """The executable carries the program's icon, its version (1.21) in a version resource, and a
    manifest asking for per-monitor DPI awareness and Common Controls 6 (read with wrestool)."""
    def resource(kind):
        done = subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", program], capture_output=True)
        check(done.returncode == 0 and done.stdout, f"no resource of type {kind} in {program}")
        return done.stdout
    check(resource(14), "no icon")
    version = resource(16).decode("utf-16-le", errors="replace")
    for text in ("VS_VERSION_INFO", "FileVersion", "1.21", "クイルマーク"):
        check(text in version, f"the version resource lacks {text!r}")
    manifest = resource(24).decode("utf-8", errors="replace")
    for text in ("PerMonitorV2", "Microsoft.Windows.Common-Controls", 'version="6.0.0.0"'):
        check(text in manifest, f"the manifest lacks {text!r}")


def run(s, msi, newer, recorder):
    # A silent install, as administrators roll it out.
    s.wine("msiexec", "/i", to_windows(msi), "/qn")
    program = s.unix_path(INSTALLED + r"\quillmark.exe")
    check(os.path.isfile(program), "the program is not in Program Files after the install")
    check_resources(program)
    for name in ("quillmark-export.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "qt.conf",
                 "plugins/platforms/qwindows.dll", "translations/qtbase_ja.qm"):
        check(os.path.isfile(os.path.join(os.path.dirname(program), name)), f"{name} was not installed")
    check(start_menu_entries(s), "no Start menu shortcut")
    check(installed_programs(s), "no entry under installed programs")

    # The folder to search, and the program that opens .xlsx files: a recording stand-in
    # (registered for the machine: wine's association lookup does not see the user's classes).
    tree = os.path.join(s.tmp, "tree")
    folders = ("フォルダー一", "folder-two")
    for name in folders:
        os.makedirs(os.path.join(tree, name))
    opened = os.path.join(s.tmp, "opened.txt")
    command = f'"{to_windows(recorder)}" "{to_windows(opened)}" "%1"'
    s.import_reg(
        f"[{KEY}]\n\"FolderNam\"={reg_string(to_windows(tree))}\n"
        "\"Height\"=dword:00000276\n\"Width\"=dword:00000227\n\n"
        "[HKEY_CLASSES_ROOT\\.xlsx]\n@=\"QuillmarkTest.Workbook\"\n\n"
        "[HKEY_CLASSES_ROOT\\QuillmarkTest.Workbook\\shell\\open\\command]\n"
        f"@={reg_string(command)}\n")

    s.start_x()
    main = s.start_app()
    s.shot("main")
    s.expect_title(main, MAIN_TITLE)
    s.click(main, BTN_SEARCH)
    clicked = []

    def handed_over():
        if os.path.exists(opened):
            with open(opened, encoding="utf-8") as f:
                line = f.read()
            if line.endswith("\n"):  # written whole
                return line
        if not clicked or time.monotonic() - clicked[-1] > 5.0:
            s.click(main, BTN_XLSCNV)
            clicked.append(time.monotonic())
        return None

    record = wait_for("the workbook to reach the program associated with .xlsx", handed_over, timeout=90)
    s.shot("exported")
    # A click may come again before the first hand-off arrives: one line per workbook handed over.
    handed = [line.partition("\t") for line in record.splitlines()]
    check(all(state == "opened" for _, _, state in handed),
          f"the program given the workbook could not open it alone: {record!r}")
    workbook = handed[0][0]
    check(workbook.lower().endswith(".xlsx"), f"the stand-in was given {workbook!r}")
    check(r"\Quillmk" in workbook, f"the workbook is not in the program's folder: {workbook!r}")
    with zipfile.ZipFile(s.unix_path(workbook)) as book:
        check(book.testzip() is None, "the workbook's zip is damaged")
        sheet = book.read("xl/worksheets/sheet1.xml").decode("utf-8")
        strings = book.read("xl/sharedStrings.xml").decode("utf-8") if "xl/sharedStrings.xml" in book.namelist() else ""
    for name in folders:
        check(name in sheet or name in strings, f"the sheet lacks {name}")

    # The key goes while the program runs: what is there after "終 了" is what it stored.
    s.wine("reg", "delete", KEY, "/f")
    check(not s.reg_values(), "the key is still there after reg delete")
    # "終 了" waits for an export still under way (a second click on "Excel"): clicked again until
    # the program has ended.
    def ended():
        if s.app.poll() is not None:
            return True
        try:
            s.click(main, BTN_PRGEND)
        except Failure:  # the window went away meanwhile
            pass
        try:
            s.app.wait(timeout=5)
            return True
        except subprocess.TimeoutExpired:
            return False
    wait_for("the program to end after 終 了", ended, timeout=60)
    check(s.app.returncode == 0, f"the program ended with exit code {s.app.returncode}")
    values = s.reg_values()
    check(values.get("FolderNam") == to_windows(tree), f"FolderNam is {values.get('FolderNam')!r}")
    check(isinstance(values.get("Height"), int) and isinstance(values.get("Width"), int),
          f"Height and Width are not stored as numbers: {values}")

    # A newer version replaces the older one: one entry under installed programs, the newer.
    s.wine("msiexec", "/i", to_windows(newer), "/qn")
    versions = installed_programs(s)
    check(versions == [NEWER_VERSION + ".0"], f"installed programs after the upgrade: {versions}")
    check(os.path.isfile(program), "the program is gone after the upgrade")

    # A silent removal leaves nothing in Program Files.
    s.wine("msiexec", "/x", to_windows(newer), "/qn")
    left = s.unix_path(INSTALLED)
    check(not os.path.exists(left), f"left in Program Files: {os.listdir(left) if os.path.isdir(left) else left}")
    check(not start_menu_entries(s), "the Start menu shortcut is left")
    check(not installed_programs(s), "the entry under installed programs is left")


def main():
    if len(sys.argv) != 5:
        print(f"usage: {sys.argv[0]} MSI NEWER_MSI BASE_PREFIX RECORDER_EXE", file=sys.stderr)
        return 2
    msi, newer, base, recorder = map(os.path.abspath, sys.argv[1:])
    missing = [t for t in ("Xvfb", "xdotool", "xprop", "xwininfo", "wrestool") if not shutil.which(t)]
    if missing:
        print("wine lane: missing " + ", ".join(missing) + " (scripts/setup.sh windows installs them)",
              file=sys.stderr)
        return 1
    session = WineSession(base)
    try:
        run(session, msi, newer, recorder)
    except Failure as e:
        print(f"FAIL wine: {e}", file=sys.stderr)
        if session.xvfb:
            session.shot("failure")
        if session.log:
            print(session.output()[-3000:], file=sys.stderr)
        return 1
    finally:
        session.close()
    print("PASS wine: install, resources, title, search, export, window state, upgrade, removal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
