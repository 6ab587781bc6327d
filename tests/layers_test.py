#!/usr/bin/env python3
# Quillmark tests — every include in lib/ runs down the layers that lib/CMakeLists.txt declares:
# a folder includes its own headers and those of the folders it depends on (directly or through
# them), the Qt-free folders include no Qt, no folder includes widgets, and a backend of one system
# includes nothing of the other's. Prints each include that breaks a rule; fails when there is one.
import pathlib
import re
import sys

lib = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "lib")
declared = {}
qt = set()
for m in re.finditer(r"^qm_service\((\w+)([^)]*)\)", (lib / "CMakeLists.txt").read_text(), re.M):
    words = m.group(2).split()
    declared[m.group(1)] = set(words[words.index("DEPENDS") + 1:]) if "DEPENDS" in words else set()
    if "QT" in words:
        qt.add(m.group(1))


def below(folder, seen=None):
    seen = set() if seen is None else seen
    for d in declared[folder]:
        if d not in seen:
            seen.add(d)
            below(d, seen)
    return seen


faults = []
files = [p for p in lib.rglob("*") if p.suffix in (".h", ".cpp")]
for path in files:
    rel = path.relative_to(lib)
    folder = rel.parts[0]
    if folder not in declared:
        faults.append(f"{rel}: folder {folder}/ is no library of lib/CMakeLists.txt")
        continue
    allowed = below(folder) | {folder}
    backend = next((p for p in rel.parts[1:-1] if p in ("posix", "win")), None)
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
        if not m:
            continue
        name = m.group(2)
        where = f"{rel}:{n}: {name}"
        if m.group(1) == "<":
            top = name.split("/")[0]
            if top in ("QtWidgets", "QtGui") or re.match(r"Q(Widget|Application|Painter|Font|Color|Pixmap|Image|Screen)", top):
                faults.append(f"{where}: widgets and gui are no part of lib/")
            elif top.startswith("Q") and folder not in qt:
                faults.append(f"{where}: {folder}/ is built without Qt")
            continue
        parts = name.split("/")
        if len(parts) < 2 or parts[0] not in declared:
            if not (path.parent / name).exists():
                faults.append(f"{where}: name it by its folder below lib/")
            continue
        if parts[0] not in allowed:
            faults.append(f"{where}: {folder}/ does not depend on {parts[0]}/")
        other = {"posix": "win", "win": "posix"}
        if other.get(backend) in parts[1:-1] or (backend is None and ("posix" in parts[1:-1] or "win" in parts[1:-1])):
            faults.append(f"{where}: a backend's own header, from {'portable code' if backend is None else backend + '/'}")
for f in faults:
    print(f)
print(f"{len(files)} files of {len(declared)} folders read, {len(faults)} faults")
sys.exit(1 if faults else 0)
