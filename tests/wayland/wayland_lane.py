#!/usr/bin/env python3
# Quillmark tests — the built program as a native Wayland client (Qt's wayland plugin) of weston.
#
# Usage: wayland_lane.py PROGRAM DESKTOP_ENTRY SCENARIO   (SCENARIO: identity, input)
#
#   identity  weston with its headless backend: the program's toplevel carries the exact title
#             and an app id equal to the desktop entry's name, as its own requests say
#             (WAYLAND_DEBUG=1 prints every request the client sends).
#   input     weston's headless backend has no seat, so no input reaches a client there. This
#             scenario runs weston with its X11 backend on a private Xvfb instead: weston's seat
#             takes the pointer of its X window, and xdotool moves and clicks that pointer
#             (XTest). The clicks reach the program as wl_pointer events, as a user's would: a
#             click on 「検 索」, on 「Excel」 (a stand-in soffice records the workbook), and on the
#             close box of the title bar Qt draws itself. The program must end with exit code 0.
#
# Weston places windows itself and tells no client where; the window is found by moving the
# pointer until the program's log shows wl_pointer.enter on its surface, whose surface-local
# coordinates give the window's place. Exit code 77 (skipped) when weston cannot start.
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_lane import Failure, Skip, check, fake_soffice, handed_over_sheet, private_env, start_xvfb, \
    wait_for, write_registry  # noqa: E402

MAIN_TITLE = "クイルマーク Ver.1.21"
SKIP = 77

# The frame Qt's default Wayland decoration ("bradient") draws around the client area: 3 pixels
# left, right and below, a title bar of 30 above; its close button is 18 pixels square, 8 from
# the right and centred in the title bar.
FRAME_LEFT, FRAME_TOP = 3, 30
# Client coordinates of the controls' centres, as in the X11 lane.
BTN_SEARCH = (338 + 28, 44 + 12)
BTN_XLSCNV = (403 + 28, 44 + 12)


class Session:
    """A private home and runtime folder, weston (and Xvfb under it for input), the program."""

    def __init__(self, program):
        self.tmp = tempfile.mkdtemp(prefix="qm_wayland_")
        self.procs = []
        self.app = None
        self.app_log = None
        self.program = os.path.join(self.tmp, "bin", "quillmark")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(program, self.program)  # its settings file beside it stays private
        self.env = private_env(self.tmp)
        self.registry = os.path.join(self.env["XDG_CONFIG_HOME"], "Quillmk", "registry.reg")

    def spawn(self, args, log_name, env=None):
        log = open(os.path.join(self.tmp, log_name), "w+b")
        proc = subprocess.Popen(args, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        self.procs.append(proc)
        return proc, log

    # --- the servers --------------------------------------------------------------------------
    def start_xvfb(self):
        xvfb, self.env["DISPLAY"] = start_xvfb(Skip)
        self.procs.append(xvfb)

    def start_weston(self, backend, *options):
        weston = shutil.which("weston")
        if not weston:
            raise Skip("weston is not installed (scripts/setup.sh installs it)")
        socket = "wayland-qm"
        log = os.path.join(self.tmp, "weston.log")
        proc, _ = self.spawn([weston, "--backend=" + backend, "--socket=" + socket, "--idle-time=0",
                              "--log=" + log, *options], "weston.out")
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], socket)
        deadline = time.monotonic() + 20
        while not os.path.exists(path):
            if proc.poll() is not None or time.monotonic() > deadline:
                lines = open(log, errors="replace").read().split("\n") if os.path.exists(log) else []
                last = [line for line in lines if line.strip()][-1:]
                raise Skip(f"weston {backend} did not start" + (": " + last[0] if last else ""))
            time.sleep(0.05)
        self.env["WAYLAND_DISPLAY"] = socket

    # --- the program --------------------------------------------------------------------------
    def write_registry(self, folder, height=630, width=551):
        write_registry(self.registry, folder, height, width)

    def fake_soffice(self):
        return fake_soffice(self.tmp, self.env)

    def start_app(self):
        env = dict(self.env, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="1")
        env.pop("DISPLAY", None)  # no way back to X: the window is Wayland's or none
        if "ASAN_OPTIONS" in env:
            # libwayland-client and Qt's Wayland plugin keep some blocks until the process ends,
            # which LeakSanitizer reports (the plugin's frames unnamed once it is unloaded); the
            # program's own leaks are checked by the other window tests.
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.app, self.app_log = self.spawn([self.program], "quillmark.log", env)
        return wait_for("the main window's toplevel", self.main_toplevel)

    def output(self):
        self.app_log.flush()
        with open(self.app_log.name, "rb") as f:
            return f.read().decode(errors="replace")

    def main_toplevel(self):
        """(wl_surface id, xdg_toplevel id) of the toplevel titled as the main window, or None."""
        log = self.output()
        surfaces = dict((x, s) for x, s in re.findall(
            r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)", log))
        toplevels = dict((t, x) for x, t in re.findall(
            r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", log))
        for t in re.findall(r"-> xdg_toplevel@(\d+)\.set_title\(\"" + re.escape(MAIN_TITLE) + r"\"\)", log):
            if t in toplevels and toplevels[t] in surfaces:
                return surfaces[toplevels[t]], t
        return None

    def requests(self, toplevel, name):
        """The string arguments of every NAME request sent on the toplevel, in order."""
        return re.findall(r"-> xdg_toplevel@" + toplevel + r"\." + name + r"\(\"((?:[^\"\\]|\\.)*)\"\)",
                          self.output())

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                    proc.wait(timeout=10)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- scenarios ----------------------------------------------------------------------------------
def identity(s, desktop_entry):
    s.start_weston("headless-backend.so")
    s.write_registry(s.tmp, height=600, width=560)
    _, toplevel = s.start_app()
    app_id = os.path.basename(desktop_entry)
    app_id = app_id[:-len(".desktop")] if app_id.endswith(".desktop") else app_id
    wait_for("set_app_id", lambda: s.requests(toplevel, "set_app_id"))
    titles = s.requests(toplevel, "set_title")
    check(titles == [MAIN_TITLE], f"the main window's titles were {titles}, expected [{MAIN_TITLE!r}]")
    ids = s.requests(toplevel, "set_app_id")
    check(ids == [app_id], f"the main window's app id was {ids}, expected [{app_id!r}] "
                           f"(the desktop entry {os.path.basename(desktop_entry)})")
    # The compositor places the window; its size is the stored one, the frame Qt draws included
    # (as the outer size stored under X11 includes the window manager's frame).
    geometry = lambda: re.findall(r"-> xdg_surface@\d+\.set_window_geometry\((\d+), (\d+), (\d+), (\d+)\)",
                                  s.output())
    sizes = lambda: [tuple(map(int, g[2:])) for g in geometry()]
    try:
        wait_for("the stored size", lambda: sizes() and sizes()[-1] == (560, 600), timeout=10)
    except Failure:
        raise Failure(f"the window's sizes were {sizes()}, the stored size is 560 x 600")
    size = sizes()[-1]
    check(s.app.poll() is None, "the program ended on its own:\n" + s.output()[-2000:])
    print(f"title {titles[0]!r}, app id {ids[0]!r}, size {size[0]} x {size[1]}")


def find_window(s, surface):
    """The output coordinates of the window's surface: the pointer is moved over the output until
    the program is told it entered that surface, at which surface-local point."""
    enter = re.compile(r"wl_pointer@\d+\.enter\(\d+, wl_surface@" + surface + r", (-?[\d.]+), (-?[\d.]+)\)")
    for y in range(60, 760, 40):
        for x in range(20, 1020, 40):
            seen = len(enter.findall(s.output()))
            s.x("xdotool", "mousemove", str(x), str(y))
            # An enter comes only when the pointer crosses into the surface; leave it first.
            try:
                found = wait_for("enter", lambda: enter.findall(s.output())[seen:], timeout=0.3)
            except Failure:
                continue
            sx, sy = map(float, found[-1])
            return x - round(sx), y - round(sy)
    raise Failure("the pointer never entered the main window")


def input_(s, desktop_entry):
    s.start_xvfb()
    s.start_weston("x11-backend.so", "--use-pixman", "--width=1024", "--height=768", "--output-count=1")
    tree = os.path.join(s.tmp, "tree")
    folders = ("フォルダー一", "folder-two")
    for name in folders:
        os.makedirs(os.path.join(tree, name))
    s.write_registry(tree)
    soffice_log = s.fake_soffice()
    surface, toplevel = s.start_app()
    ox, oy = find_window(s, surface)
    print(f"the window's surface is at {ox},{oy}")

    def click(point):
        s.x("xdotool", "mousemove", str(ox + point[0]), str(oy + point[1]), "click", "1")

    def client(point):
        return FRAME_LEFT + point[0], FRAME_TOP + point[1]

    click(client(BTN_SEARCH))
    _, sheet = handed_over_sheet(soffice_log, lambda: click(client(BTN_XLSCNV)))
    for name in folders:
        check(name in sheet, f"the sheet lacks {name}: the search did not list the tree")

    # The close box of the title bar: Qt's decoration turns the click into a close of the window.
    width = int(re.findall(r"-> xdg_surface@\d+\.set_window_geometry\(\d+, \d+, (\d+), \d+\)", s.output())[-1])
    click((width - 8 - 9, FRAME_TOP // 2))
    try:
        code = s.app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after a click on the close box")
    check(code == 0, f"exit code {code}: {s.output()[-2000:]}")
    with open(s.registry, encoding="utf-8") as f:
        stored = f.read()
    check(f'"FolderNam"="{tree}"' in stored, "the folder was not stored at the close:\n" + stored)


def x_tool(s, *args):
    done = subprocess.run(list(args), env=s.env, capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise Failure(f"{' '.join(args)}: exit {done.returncode}: {done.stderr.strip()}")
    return done.stdout


Session.x = x_tool
SCENARIOS = {"identity": identity, "input": input_}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in SCENARIOS:
        print(f"usage: {sys.argv[0]} PROGRAM DESKTOP_ENTRY {{{','.join(SCENARIOS)}}}", file=sys.stderr)
        return 2
    program, desktop_entry, scenario = sys.argv[1:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session = Session(program)
    try:
        SCENARIOS[scenario](session, desktop_entry)
    except Skip as e:
        print(f"SKIP {scenario}: {e}")
        return SKIP
    except Failure as e:
        print(f"FAIL {scenario}: {e}", file=sys.stderr)
        return 1
    finally:
        session.close()
    print(f"PASS {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
