#!/usr/bin/env python3
# Quillmark tests — the built program on a real X server (Xvfb, the xcb platform plugin, no window
# manager), driven only through X: titles and mapped windows as the server holds them, and real
# mouse input sent through XTest (xdotool).
#
# Usage: x11_lane.py [--in-place] PROGRAM SCENARIO
#        (SCENARIO: titles, capnotice, exitduringsearch, export, closeduringsearch,
#        closeondeadshare)
# The close scenarios take the helper that sends a close box's message from QM_CLOSE_WINDOW, and
# the share's file system from QM_LATENCYFS.
# Each run starts its own Xvfb on a free display and a private home, settings and cache folder,
# and stops everything it started, also when a check fails. The program runs from a private copy,
# so that its settings file beside it is private too; --in-place runs it where it is (an
# installed program, whose folder it does not write). With QM_X11_SHOTS=DIR set, it saves a
# screenshot of the screen at each step into DIR.
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_lane import Failure, check, fake_soffice, handed_over_sheet, private_env, start_xvfb, \
    wait_for, write_registry  # noqa: E402

MAIN_TITLE = "クイルマーク Ver.1.21"
SETTINGS_TITLE = "fmFtSetting"
PICKER_TITLE = "ドライブ＆フォルダーの選択"
BUSY_TITLE = "ファイルの検索処理中！！"
PROGRAM_NAME = "Quillmark"  # the title of an error's message box

# Controls of the main window: client coordinates of their centres.
BTN_SETTING = (86 + 28, 44 + 12)
BTN_FMDIR = (469 + 28, 10 + 10)
BTN_SEARCH = (338 + 28, 44 + 12)
BTN_XLSCNV = (403 + 28, 44 + 12)
BTN_PRGEND = (469 + 28, 44 + 12)
# The settings dialog's "登 録" and "ｷｬﾝｾﾙ", the picker's "決 定".
BTN_ENTRY = (134 + 30, 144 + 12)
BTN_CANCEL = (134 + 30, 188 + 12)
BTN_SELECT = (225 + 26, 32 + 12)


class Session:
    """One Xvfb, one private home, and the program started in it."""

    def __init__(self, program, name, in_place=False):
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix="qm_x11_")
        self.xvfb = None
        self.app = None
        self.log = None
        self.shots = os.environ.get("QM_X11_SHOTS")
        self.shot_no = 0
        self.share = None
        # The settings file lives beside the executable: a private copy keeps the build's own.
        if in_place:
            self.program = os.path.abspath(program)
        else:
            self.program = os.path.join(self.tmp, "bin", "quillmark")
            os.makedirs(os.path.dirname(self.program))
            shutil.copy2(program, self.program)
        self.bin = os.path.dirname(self.program)
        # A sanitizer build keeps the options its test run was given, but for strict string
        # checks: libxkbcommon-x11 under the xcb plugin calls strndup on an unterminated buffer.
        self.env = private_env(self.tmp, ("strict_string_checks",), QT_QPA_PLATFORM="xcb")
        self.registry = os.path.join(self.env["XDG_CONFIG_HOME"], "Quillmk", "registry.reg")

    # --- the X server -------------------------------------------------------------------------
    def start_x(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def x(self, *args, ok_codes=(0,)):
        """Runs an X tool against this session's display; its standard output."""
        done = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)
        if done.returncode not in ok_codes:
            raise Failure(f"{' '.join(args)}: exit {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    # --- the program --------------------------------------------------------------------------
    def write_registry(self, folder, height=630, width=551):
        write_registry(self.registry, folder, height, width)

    def fake_soffice(self):
        return fake_soffice(self.tmp, self.env)

    def start_app(self):
        # Into a file: a pipe nobody reads could fill up and stop the program.
        self.log = open(os.path.join(self.tmp, "quillmark.log"), "w+b")
        self.app = subprocess.Popen([self.program], env=self.env, cwd=self.tmp,
                                    stdout=self.log, stderr=subprocess.STDOUT)
        return wait_for("the main window", lambda: self.window_titled(MAIN_TITLE))

    def mapped_windows(self):
        """The program's top-level windows that are mapped (viewable). Without a window manager
        they are the root window's children; native child windows of the controls are not."""
        out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), ok_codes=(0, 1))
        ours = {int(w) for w in out.split() if w.isdigit()}
        tree = self.x("xwininfo", "-root", "-children")
        top = [int(h, 16) for h in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M)]
        return [w for w in top if w in ours
                and "IsViewable" in self.x("xwininfo", "-id", str(w), ok_codes=(0, 1))]

    def titles(self, window):
        """_NET_WM_NAME and WM_NAME of a window, as the server holds them."""
        try:
            out = self.x("xprop", "-id", str(window), "-notype", "_NET_WM_NAME", "WM_NAME")
        except Failure:
            # The window went away after it was listed (a closing dialog): it has no title.
            return None, None
        found = {}
        for name in ("_NET_WM_NAME", "WM_NAME"):
            m = re.search(r"^" + name + r' = "((?:[^"\\]|\\.)*)"$', out, re.M)
            found[name] = m and re.sub(r"\\(.)", r"\1", m.group(1))
        return found["_NET_WM_NAME"], found["WM_NAME"]

    def window_titled(self, title, exclude=()):
        for w in self.mapped_windows():
            if w not in exclude and self.titles(w)[0] == title:
                return w
        return None

    def geometry(self, window):
        out = self.x("xwininfo", "-id", str(window))
        fields = r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)"
        values = {k: int(v) for k, v in re.findall(fields, out, re.M)}
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
                values["Height"])

    def click(self, window, point):
        """A real click (XTest) at a point of the window's client area."""
        self.x("xdotool", "mousemove", "--window", str(window), str(point[0]), str(point[1]), "click", "1")

    def key(self, window, key):
        self.x("xdotool", "windowfocus", "--sync", str(window), "key", key)

    def shot(self, label):
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        self.shot_no += 1
        path = os.path.join(self.shots, f"{self.name}-{self.shot_no:02d}-{label}.png")
        self.x("import", "-window", "root", path)

    def close_box(self, window):
        """What a window manager sends when the user clicks the close box (WM_DELETE_WINDOW)."""
        self.x(os.environ["QM_CLOSE_WINDOW"], str(window))

    def expect_title(self, window, title):
        net, icccm = self.titles(window)
        check(net == title, f"_NET_WM_NAME is {net!r}, expected {title!r}")
        check(icccm == title, f"WM_NAME is {icccm!r}, expected {title!r}")

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def close(self):
        if self.share:  # first: it releases a program stuck in the share
            self.share.close()
        for proc in (self.app, self.xvfb):
            if proc is None or proc.poll() is not None:
                continue
            try:
                os.killpg(proc.pid, signal.SIGTERM) if proc is self.xvfb else proc.terminate()
                proc.wait(timeout=10)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                proc.kill()
                proc.wait()
        if self.log:
            self.log.close()
        # rm is many times faster than shutil.rmtree on a tree of 40,000 folders.
        if subprocess.run(["rm", "-rf", "--", self.tmp]).returncode != 0:
            shutil.rmtree(self.tmp, ignore_errors=True)


# --- scenarios ----------------------------------------------------------------------------------
def titles(s):
    """Every window's title is exactly its caption, with nothing appended."""
    s.write_registry(s.tmp)
    main = s.start_app()
    s.shot("main")
    s.expect_title(main, MAIN_TITLE)

    for button, title, close_button in ((BTN_SETTING, SETTINGS_TITLE, BTN_CANCEL),
                                        (BTN_FMDIR, PICKER_TITLE, BTN_SELECT)):
        s.click(main, button)
        window = wait_for(title, lambda: s.window_titled(title))
        s.shot(title)
        s.expect_title(window, title)
        s.click(window, close_button)
        wait_for(title + " to close", lambda: window not in s.mapped_windows())

    # An error's message box: the settings file cannot be written (a folder stands in its place).
    os.makedirs(os.path.join(s.bin, "Quillmark.ini"))
    s.click(main, BTN_SETTING)
    dialog = wait_for("the settings dialog", lambda: s.window_titled(SETTINGS_TITLE))
    s.click(dialog, BTN_ENTRY)
    box = wait_for("the error box", lambda: s.window_titled(PROGRAM_NAME))
    s.shot("errorbox")
    s.expect_title(box, PROGRAM_NAME)
    s.key(box, "Return")
    wait_for("the error box to close", lambda: box not in s.mapped_windows())
    s.click(dialog, BTN_CANCEL)
    wait_for("the settings dialog to close", lambda: dialog not in s.mapped_windows())
    s.click(main, BTN_PRGEND)
    check(s.app.wait(timeout=20) == 0, "the program did not end with exit code 0")


def make_wide_tree(root, files):
    os.makedirs(root, exist_ok=True)
    for i in range(files):
        open(os.path.join(root, f"f{i:05d}.txt"), "w").close()


def capnotice(s):
    """While the row-limit notice shows, only the main window and the notice are mapped."""
    tree = os.path.join(s.tmp, "wide")
    make_wide_tree(tree, 50001)
    s.write_registry(tree)
    main = s.start_app()
    s.click(main, BTN_SEARCH)
    notice = wait_for("the row-limit notice", lambda: s.window_titled(MAIN_TITLE, exclude=(main,)), timeout=60)
    s.shot("capnotice")
    mapped = sorted(s.mapped_windows())
    check(mapped == sorted([main, notice]),
          f"mapped while the notice shows: {[(w, s.titles(w)[0]) for w in mapped]}")
    s.key(notice, "Return")
    wait_for("the notice to close", lambda: notice not in s.mapped_windows())
    s.shot("after-capnotice")
    check(s.mapped_windows() == [main], "more than the main window is left mapped")
    s.click(main, BTN_PRGEND)
    check(s.app.wait(timeout=20) == 0, "the program did not end with exit code 0")


def make_deep_tree(root, outer=200, inner=200):
    for i in range(outer):
        parent = os.path.join(root, f"d{i:03d}")
        os.makedirs(parent)
        for j in range(inner):
            os.mkdir(os.path.join(parent, f"s{j:03d}"))


def exitduringsearch(s):
    """The busy window's title during a search, and a real click on "終 了" while a long search
    runs: the program ends with exit code 0 and stores the folder and the window size."""
    tree = os.path.join(s.tmp, "tree")
    make_deep_tree(tree)  # 40,200 folders
    s.write_registry(tree, height=600, width=560)
    main = s.start_app()
    _, _, width, height = s.geometry(main)

    s.click(main, BTN_SEARCH)
    pattern = "^" + re.escape(BUSY_TITLE) + "$"

    def busy_window():
        out = s.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(s.app.pid),
                  "--name", pattern, ok_codes=(0, 1))
        return int(out.split()[0]) if out.split() else None

    busy = wait_for("the busy window", busy_window, timeout=30, interval=0.01)
    s.shot("busy")
    s.expect_title(busy, BUSY_TITLE)
    wait_for("the first search to end", lambda: not busy_window(), timeout=120, interval=0.1)

    # Both clicks go out at once: the second waits in the X server's queue and reaches the
    # program through the search's own message pump, so it lands while the search runs.
    s.x("xdotool", "mousemove", "--window", str(main), *map(str, BTN_SEARCH), "click", "1",
        "mousemove", "--window", str(main), *map(str, BTN_PRGEND), "click", "1")
    try:
        code = s.app.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after the click on 終 了")
    check(code == 0, f"exit code {code}: {s.output()}")
    with open(s.registry, encoding="utf-8") as f:
        stored = f.read()
    check(f'"FolderNam"="{tree}"' in stored, "the folder was not stored:\n" + stored)
    check(f'"Height"=dword:{height:08x}' in stored and f'"Width"=dword:{width:08x}' in stored,
          f"the window size {width} x {height} was not stored:\n" + stored)


def busy_window_of(s):
    """The busy window of a running search, or None."""
    out = s.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(s.app.pid),
              "--name", "^" + re.escape(BUSY_TITLE) + "$", ok_codes=(0, 1))
    return int(out.split()[0]) if out.split() else None


def registry_bytes(s):
    with open(s.registry, "rb") as f:
        return f.read()


def expect_quick_end_after_close(s, main, stored):
    """The close box on the main window ends the program at once, with exit code 0, and stores
    neither the folder nor the window size."""
    s.close_box(main)
    # Generous for a sanitizer build, which also checks the heap at exit.
    patience = 10 if any(k in os.environ for k in ("ASAN_OPTIONS", "TSAN_OPTIONS")) else 1
    started = time.monotonic()
    try:
        code = s.app.wait(timeout=patience)
    except subprocess.TimeoutExpired:
        threads = len(os.listdir(f"/proc/{s.app.pid}/task")) if os.path.isdir(f"/proc/{s.app.pid}") else 0
        raise Failure(f"the program still runs {patience} s after the close box ({threads} threads)")
    s.shot("closed")
    check(code == 0, f"exit code {code}: {s.output()}")
    check(registry_bytes(s) == stored, "the close box changed the registry file:\n"
          + registry_bytes(s).decode(errors="replace"))
    print(f"ended {time.monotonic() - started:.3f} s after the close box")


def closeduringsearch(s):
    """The close box during a long search of a healthy tree stops the search and ends the program:
    5,050 folders on a share that answers every call after 5 ms, many seconds of walking."""
    s.share = LatencyShare(s.tmp, ["--delay=5"])
    make_deep_tree(s.share.source, outer=50, inner=100)
    wait_for("the share to mount", s.share.mounted, timeout=10)
    s.write_registry(s.share.mountpoint, height=600, width=560)
    stored = registry_bytes(s)
    main = s.start_app()
    s.click(main, BTN_SEARCH)
    wait_for("the busy window", lambda: busy_window_of(s), timeout=30, interval=0.01)
    s.shot("searching")
    expect_quick_end_after_close(s, main, stored)


class LatencyShare:
    """A folder mounted through latencyfs with the given options (a delay, a folder that never
    answers)."""

    def __init__(self, tmp, options):
        self.source = os.path.join(tmp, "source")
        self.mountpoint = os.path.join(tmp, "share")
        self.log = os.path.join(tmp, "blocked.log")
        os.makedirs(self.source)
        os.makedirs(self.mountpoint)
        self.proc = subprocess.Popen(
            [os.environ["QM_LATENCYFS"], *options, "--log=" + self.log, "--die-with-parent",
             self.source, self.mountpoint], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def mounted(self):
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as f:
            return any(f" {self.mountpoint} " in line and " - fuse" in line for line in f)

    def blocked(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        # latencyfs fails the blocked calls, detaches the mount and ends on SIGTERM.
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.mounted():
            subprocess.run(["fusermount3", "-u", "-z", self.mountpoint], check=False)


def closeondeadshare(s):
    """The close box while the search waits for a folder on a share that stopped answering."""
    s.share = LatencyShare(s.tmp, ["--block=/b-dead"])
    for folder in ("a-live/x", "a-live/y", "b-dead/inner", "c-live/z"):
        os.makedirs(os.path.join(s.share.source, folder))
    wait_for("the share to mount", s.share.mounted, timeout=10)
    s.write_registry(s.share.mountpoint, height=600, width=560)
    stored = registry_bytes(s)
    main = s.start_app()
    s.click(main, BTN_SEARCH)
    wait_for("the search to reach the dead folder", lambda: "blocked /b-dead" in s.share.blocked(), timeout=30)
    wait_for("the busy window", lambda: busy_window_of(s), timeout=10)
    s.shot("waiting")
    expect_quick_end_after_close(s, main, stored)


def export(s):
    """"Excel" after a search hands one workbook to the spreadsheet program (a stand-in soffice);
    the workbook is a sound .xlsx file that holds the listed folders."""
    tree = os.path.join(s.tmp, "tree")
    folders = ("フォルダー一", "folder-two")
    for name in folders:
        os.makedirs(os.path.join(tree, name))
    s.write_registry(tree)
    soffice_log = s.fake_soffice()
    main = s.start_app()
    s.click(main, BTN_SEARCH)
    workbook, sheet = handed_over_sheet(soffice_log, lambda: s.click(main, BTN_XLSCNV))
    tested = subprocess.run(["unzip", "-t", workbook], capture_output=True, text=True)
    check(tested.returncode == 0, f"unzip -t {workbook}: {tested.stdout}{tested.stderr}")
    for name in folders:
        check(name in sheet, f"the sheet lacks {name}")
    s.click(main, BTN_PRGEND)
    check(s.app.wait(timeout=20) == 0, "the program did not end with exit code 0")


SCENARIOS = {"titles": titles, "capnotice": capnotice, "exitduringsearch": exitduringsearch,
             "export": export, "closeduringsearch": closeduringsearch,
             "closeondeadshare": closeondeadshare}


def main():
    args = sys.argv[1:]
    in_place = args[:1] == ["--in-place"]
    if in_place:
        args = args[1:]
    if len(args) != 2 or args[1] not in SCENARIOS:
        print(f"usage: {sys.argv[0]} [--in-place] PROGRAM {{{','.join(SCENARIOS)}}}", file=sys.stderr)
        return 2
    program, scenario = args
    missing = [t for t in ("Xvfb", "xdotool", "xprop", "xwininfo") if not shutil.which(t)]
    if missing:
        print("x11 lane: missing " + ", ".join(missing) + " (scripts/setup.sh installs them)", file=sys.stderr)
        return 1
    # A termination (a test driver's time-out) still stops what this run started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session = Session(program, scenario, in_place)
    try:
        session.start_x()
        SCENARIOS[scenario](session)
    except Failure as e:
        print(f"FAIL {scenario}: {e}", file=sys.stderr)
        return 1
    finally:
        session.close()
    print(f"PASS {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
