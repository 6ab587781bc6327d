#!/usr/bin/env python3
# Quillmark tests — the manual page of quillmark-export and its --help list the same options,
# the same exit codes and the same order among exit codes when two apply, so the two cannot
# drift apart. Usage: manpage_help_test.py PROGRAM MANPAGE
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")


def from_help(text):
    # Option lines are indented and begin with a dash; continuation lines of a description
    # are indented further and begin with text.
    options = set()
    for line in text.splitlines():
        if re.match(r"^\s+-", line):
            head = re.split(r"\s{2,}", line.strip())[0]  # the names, not the description
            options |= set(OPTION.findall(head))
    m = re.search(r"終了コード:(.*?)二つ当てはまるときは(.*?)の順", text, re.S)
    if not m:
        raise SystemExit("FAIL: --help has no exit-code paragraph (終了コード: … の順)")
    codes = {int(n) for n in re.findall(r"(?:^|[、\s])(\d+) (?=\S)", m.group(1))}
    order = [int(n) for n in re.findall(r"\d+", m.group(2))]
    return options, codes, order


def sections(roff):
    found, name = {}, None
    for line in roff.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def plain(line):
    """A roff line without requests, font changes and quotes; \\- as -."""
    line = re.sub(r"^\.\w+\s*", "", line)
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace('"', "")
    return line


def tags(lines):
    """The tag line after each .TP."""
    return [plain(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def from_manpage(roff):
    parts = sections(roff)
    for need in ("OPTIONS", "EXIT STATUS"):
        if need not in parts:
            raise SystemExit(f"FAIL: the manual page has no {need} section")
    options = set()
    for tag in tags(parts["OPTIONS"]):
        options |= set(OPTION.findall(tag))
    codes = set()
    for tag in tags(parts["EXIT STATUS"]):
        if not tag.strip().isdigit():
            raise SystemExit(f"FAIL: an EXIT STATUS entry is not a number: {tag!r}")
        codes.add(int(tag))
    text = " ".join(plain(line) for line in parts["EXIT STATUS"])
    m = re.search(r"the first of ([\d, and]+?) is the exit status", text)
    if not m:
        raise SystemExit("FAIL: EXIT STATUS does not say which code wins (the first of … is the exit status)")
    order = [int(n) for n in re.findall(r"\d+", m.group(1))]
    return options, codes, order


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} PROGRAM MANPAGE", file=sys.stderr)
        return 2
    program, manpage = sys.argv[1:]
    done = subprocess.run([program, "--help"], capture_output=True, timeout=60,
                          env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    if done.returncode != 0:
        print(f"FAIL: {program} --help ended with {done.returncode}")
        return 1
    help_options, help_codes, help_order = from_help(done.stdout.decode())
    with open(manpage, encoding="utf-8") as f:
        man_options, man_codes, man_order = from_manpage(f.read())

    failures = []
    for what, mine, theirs in (("options", help_options, man_options),
                               ("exit codes", help_codes, man_codes)):
        if not mine:
            failures.append(f"--help lists no {what}")
        if mine - theirs:
            failures.append(f"{what} in --help, not in the manual page: {sorted(mine - theirs)}")
        if theirs - mine:
            failures.append(f"{what} in the manual page, not in --help: {sorted(theirs - mine)}")
    if help_order != man_order:
        failures.append(f"which exit code wins: --help says {help_order}, the manual page {man_order}")
    if failures:
        for f in failures:
            print("FAIL: " + f)
        return 1
    print(f"PASS: {len(help_options)} options, exit codes {sorted(help_codes)}, order {help_order}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
