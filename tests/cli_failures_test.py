#!/usr/bin/env python3
"""Every failure the host can meet, as a table: wrong usage of each kind, a library that is not
configured, missing, damaged or left with a session that cannot be repaired, a package at fault in
each way. For each: the exit status is the one expected and one that the command's own --help
lists; each failure is told as one sentence with a next step (in JSON: every error and every
package's error has a next_step); no number of the library shows without --verbose, and with
--verbose the numbers are there.

usage: cli_failures_test.py HOST SOURCE_DIR WORK_DIR"""
import json
import os
import re
import shutil
import subprocess
import sys

host, source, work = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []
env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))


def run(args, cwd=None):
    return subprocess.run([host] + args, env=env, cwd=cwd or work, capture_output=True, text=True)


def statuses_of(command):
    """The exit statuses that `zqinstal COMMAND --help` lists."""
    text = run(([command] if command else []) + ["--help"]).stdout
    return {int(n) for n in re.findall(r"^  (\d+) ", text[text.find("Exit statuses"):], re.M)}


def fresh(name):
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "lib"))
    os.makedirs(os.path.join(root, "sys"))
    shutil.copytree(os.path.join(source, "examples", "packages"), os.path.join(root, "packages"))
    with open(os.path.join(root, "sys", "RQ4SYS.INI"), "w") as f:
        f.write(f"[LIBRARIES]\nZQLibPath={os.path.join(root, 'lib')}\n")
    env["RQ4_SYSTEM_DIR"] = os.path.join(root, "sys")
    return root


def flip(path, offset):
    data = bytearray(open(path, "rb").read())
    data[offset] ^= 0x20
    open(path, "wb").write(bytes(data))


def installed(root):
    pk = os.path.join(root, "packages")
    result = run(["install", os.path.join(pk, "motor_control"), os.path.join(pk, "valves")])
    assert result.returncode == 0, result.stdout + result.stderr
    return root


# Library states: each makes a fresh directory and answers its root.
def empty(root):
    return root


def no_library(root):
    with open(os.path.join(root, "sys", "RQ4SYS.INI"), "w") as f:
        f.write("[LIBRARIES]\n")
    return root


def missing_library(root):
    shutil.rmtree(os.path.join(root, "lib"))
    return root


def damaged_catalog(root):
    installed(root)
    flip(os.path.join(root, "lib", "FAMILLZQ.CAT"), 5)
    return root


def unrepairable_session(root):
    # A removal recorded without the copies its repair needs.
    installed(root)
    record = bytes([3, 0, 2, 0x01, 0x01, 0, 0])
    words = (record[0] | record[1] << 8) + (record[2] | record[3] << 8) + \
        (record[4] | record[5] << 8) + record[6]
    checksum = (65536 - words % 65536) % 65536
    open(os.path.join(root, "lib", "STATUS.BIB"), "wb").write(record + bytes([checksum & 0xFF, checksum >> 8]))
    return root


def twice_numbered(root):
    # Two elements of a package with the same class and number.
    installed(root)
    path = os.path.join(root, "packages", "pump_control", "FAMDESCR.FML")
    lines = open(path, newline="").read().split("\r\n" if "\r\n" in open(path, newline="").read() else "\n")
    element = [l for l in lines if l.startswith("PUMP")][0]
    text = open(path, newline="").read()
    open(path, "w", newline="").write(text.replace(element, element + ("\r\n" if "\r\n" in text else "\n") +
                                                    element.replace("PUMP", "PUMQ", 1), 1))
    return root


def linked_package(root):
    os.symlink("/etc/hostname", os.path.join(root, "packages", "valves", "LINK.LIB"))
    return root


P = lambda name: os.path.join("packages", name)
cases = [
    # label, state, arguments (run in the state's root), expected status
    ("no command", empty, [], 2),
    ("unknown command", empty, ["lsit"], 2),
    ("unknown option", empty, ["list", "--jsn"], 2),
    ("kind out of range", empty, ["list", "--kind", "7"], 2),
    ("install without a package", empty, ["install"], 2),
    ("session kind that cannot install", empty, ["install", "--session-kind", "2", P("valves")], 2),
    ("remove without codes", empty, ["remove"], 2),
    ("codes and a kind", empty, ["remove", "0101", "--kind", "1"], 2),
    ("code not hexadecimal", empty, ["remove", "0xZZ"], 2),
    ("show without a code", empty, ["show"], 2),
    ("export without a directory", empty, ["export", "0101"], 2),
    ("homonym without a name", empty, ["homonym"], 2),
    ("homonym of a missing package", empty, ["homonym", "--package", "no/where"], 2),
    ("export into a directory not empty", installed, ["export", "0101", "packages"], 2),
    ("export into the library", installed, ["export", "0101", "lib/new"], 2),
]
for command in (["list"], ["status"], ["verify"], ["show", "0101"], ["which", "X"],
                ["homonym", "X"], ["install", P("valves")], ["install", "--dry-run", P("valves")],
                ["remove", "0101"], ["export", "0101", "out"]):
    cases.append((f"{command[0]} without a configured library", no_library, command, 3))
    cases.append((f"{command[0]} of a missing library", missing_library, command, 3))
for command in (["list"], ["status"], ["install", P("pid_regulation")], ["remove", "0101"],
                ["homonym", "MOTOR_START"]):
    cases.append((f"{command[0]} of a damaged catalog", damaged_catalog, command, 3))
for command in (["list"], ["install", P("pid_regulation")], ["remove", "0101"]):
    cases.append((f"{command[0]} with a session that cannot be repaired", unrepairable_session,
                  command, 3))
cases += [
    ("status with a session that cannot be repaired", unrepairable_session, ["status"], 1),
    ("verify of a damaged catalog", damaged_catalog, ["verify"], 1),
    ("a value out of range in the package", installed, ["install", P("dosing_broken")], 1),
    ("a code installed already", installed, ["install", P("valves_duplicate")], 1),
    ("two elements with one class and number", twice_numbered, ["install", P("pump_control")], 1),
    ("a link in the package", linked_package, ["install", P("valves")], 1),
    ("a package inside the library", installed, ["install", "lib/FAM_0101"], 1),
    ("a package that is no directory", empty, ["install", "no/where"], 1),
    ("show of a family not installed", installed, ["show", "0999"], 1),
    ("export of a family not installed", installed, ["export", "0999", "out"], 1),
    ("remove of a family not installed", installed, ["remove", "0999"], 1),
    ("which of a name not carried", installed, ["which", "NOPE"], 1),
    ("homonym of a taken name", installed, ["homonym", "MOTOR_START"], 1),
]

library_number = re.compile(r"\b(0x8000|21[12]\d\d|4(0[89]|1\d|2[0-2]))\b")
help_statuses = {}
for i, (label, state, args, expected) in enumerate(cases):
    command = next((a for a in args if not a.startswith("-")), "")
    # Each run in a state of its own: a changing command changes the library.
    text = run(args, cwd=state(fresh(f"case{i}")))
    as_json = run(["--json"] + args, cwd=state(fresh(f"case{i}j")))
    verbose = run(["--verbose"] + args, cwd=state(fresh(f"case{i}v")))
    known = command in ("list", "install", "remove", "homonym", "show", "which", "export",
                        "status", "verify")
    if (command if known else "") not in help_statuses:
        help_statuses[command if known else ""] = statuses_of(command if known else "")
    allowed = help_statuses[command if known else ""] | ({2} if not known else set())
    out = text.stdout + text.stderr
    problems = []
    if text.returncode != expected:
        problems.append(f"exit status {text.returncode}, expected {expected}")
    if known and text.returncode not in allowed:
        problems.append(f"exit status {text.returncode} is not among those `{command} --help` "
                        f"lists: {sorted(allowed)}")
    if library_number.search(out):
        problems.append(f"a number of the library without --verbose: "
                        f"{library_number.search(out).group(0)}")
    sentences = [l for l in text.stderr.splitlines() if l.startswith("zqinstal: ")]
    sentences += [l for l in text.stdout.splitlines() if "... failed: " in l or "... not installed: a" in l]
    if expected != 0 and not sentences and "\n  " not in text.stdout and text.returncode != 1:
        problems.append("no sentence tells the failure")
    try:
        answer = json.loads(as_json.stdout)
        errors = list(answer["errors"])
        for package in answer["result"].get("packages", []):
            if package.get("error"):
                errors.append(package["error"])
        for error in errors:
            if not error.get("next_step"):
                problems.append(f"no next step: {error['message']}")
        if expected in (2, 3) and not answer["errors"]:
            problems.append("the JSON answer names no error")
        if as_json.returncode != text.returncode:
            problems.append(f"with --json the status is {as_json.returncode}")
        logged = [e for e in errors if e.get("log")]
        verbose_out = verbose.stdout + verbose.stderr
        for error in logged:
            if f"error type {error['log']['error_type']}" not in verbose_out:
                problems.append(f"--verbose lacks the error type {error['log']['error_type']}")
    except (ValueError, KeyError, TypeError) as e:
        problems.append(f"no JSON answer ({e}): {as_json.stdout!r}")
    if problems:
        failures.append(f"{label}: {'; '.join(problems)}\n  $ zqinstal {' '.join(args)}\n{out}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
