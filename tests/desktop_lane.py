"""Quillmark tests — what the X11 and the Wayland lane share: failures and waits, a private home
for the program, an Xvfb of its own, the stored window state, and the hand-off of a workbook to a
stand-in soffice."""

import os
import subprocess
import time
import zipfile


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=20.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def private_env(tmp, dropped_options=(), **extra):
    """The program's environment: a home, config, cache and runtime folder of its own under tmp,
    C.UTF-8, and the sanitizer options of the test run (without any option named in
    dropped_options)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(tmp, "home"),
        "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
        "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(tmp, "runtime"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        **extra,
    }
    for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        if key in os.environ:
            options = os.environ[key].split(":")
            env[key] = ":".join(o for o in options if not o.startswith(tuple(dropped_options)))
    for key in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700)
    return env


def start_xvfb(failure=Failure):
    """An Xvfb of 1024 x 768 on a free display: (the process, "DISPLAY"). Raises `failure` when it
    does not start."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or xvfb.poll() is not None:
            break
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        raise failure("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def write_registry(registry, folder, height=630, width=551):
    """The stored window state the program starts with: the folder and the window's size."""
    os.makedirs(os.path.dirname(registry), exist_ok=True)
    escaped = folder.replace("\\", "\\\\").replace('"', '\\"')
    with open(registry, "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                f'"FolderNam"="{escaped}"\n"Height"=dword:{height:08x}\n"Width"=dword:{width:08x}\n')


def fake_soffice(tmp, env):
    """A stand-in soffice first on env's PATH that records its arguments; the record's path."""
    fake_bin = os.path.join(tmp, "fakebin")
    os.makedirs(fake_bin)
    log = os.path.join(tmp, "soffice.args")
    script = os.path.join(fake_bin, "soffice")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{log}.new' && mv '{log}.new' '{log}'\n")
    os.chmod(script, 0o755)
    env["PATH"] = fake_bin + ":" + env["PATH"]
    return log


def handed_over_sheet(soffice_log, click_excel):
    """Clicks "Excel" (through click_excel) once a second until the stand-in soffice was given a
    workbook, which "Excel" does only once the search has ended; the workbook's path and its
    sheet's XML."""
    clicked = []

    def handed_over():
        if os.path.exists(soffice_log):
            with open(soffice_log, encoding="utf-8") as f:
                return f.read().splitlines()
        if not clicked or time.monotonic() - clicked[-1] > 1.0:
            click_excel()
            clicked.append(time.monotonic())
        return None

    args = wait_for("the workbook to be handed to soffice", handed_over, timeout=60)
    check(len(args) == 2 and args[0] == "-n" and args[1].endswith(".xlsx"), f"soffice was given {args}")
    with zipfile.ZipFile(args[1]) as book:
        return args[1], book.read("xl/worksheets/sheet1.xml").decode("utf-8")
