#!/usr/bin/env python3
"""Every command of the host, given --json, in the states a library can be in (empty, holding
families, damaged, with an interrupted session, missing) and on wrong usage: its standard output is
one JSON object that validates against docs/zqinstal-output.schema.json, and its exit_status is the
status the process ends with.

usage: cli_json_schema_test.py HOST SOURCE_DIR WORK_DIR"""
import json
import os
import shutil
import struct
import subprocess
import sys

import jsonschema

host, source, work = (os.path.abspath(a) for a in sys.argv[1:4])
schema = json.load(open(os.path.join(source, "docs", "zqinstal-output.schema.json")))
validator = jsonschema.Draft202012Validator(schema)
failures = []
checked = {}

shutil.rmtree(work, ignore_errors=True)
lib = os.path.join(work, "lib")
os.makedirs(lib)
os.makedirs(os.path.join(work, "sys"))
ini = os.path.join(work, "sys", "RQ4SYS.INI")
env = dict(os.environ, RQ4_SYSTEM_DIR=os.path.dirname(ini), XDG_STATE_HOME=os.path.join(work, "state"))


def write_ini(text):
    with open(ini, "w") as f:
        f.write(text)


def package(name):
    target = os.path.join(work, "packages", name)
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(os.path.join(source, "examples", "packages", name), target)
    return target


def zq(label, args, status):
    """Runs the host with --json and checks its answer; returns the parsed answer."""
    run = subprocess.run([host, "--json"] + args, env=env, cwd=work, capture_output=True, text=True)
    checked[label] = run.returncode
    try:
        answer = json.loads(run.stdout)
    except ValueError as e:
        failures.append(f"{label}: standard output is not one JSON object ({e}):\n{run.stdout}")
        return None
    for error in validator.iter_errors(answer):
        failures.append(f"{label}: {error.message} at {list(error.absolute_path)}\n{run.stdout}")
    if answer.get("exit_status") != run.returncode:
        failures.append(f"{label}: exit_status {answer.get('exit_status')}, the process ended "
                        f"with {run.returncode}")
    if run.returncode != status:
        failures.append(f"{label}: exit status {run.returncode}, expected {status}\n"
                        f"{run.stdout}{run.stderr}")
    return answer


def flip(path, offset):
    data = bytearray(open(path, "rb").read())
    data[offset] ^= 0x20
    open(path, "wb").write(bytes(data))


write_ini(f"[LIBRARIES]\nZQLibPath={lib}\n")
export_dir = os.path.join(work, "exported")

# An empty library.
zq("list, empty", ["list"], 0)
zq("status, empty", ["status"], 0)
zq("verify, empty", ["verify"], 0)
zq("which, empty", ["which", "MOTOR_START"], 1)
zq("homonym, empty", ["homonym", "MOTOR_START"], 0)
zq("show, not installed", ["show", "0101"], 1)
zq("export, not installed", ["export", "0101", export_dir], 1)
zq("remove, not installed", ["remove", "0101"], 1)
zq("dry run", ["install", "--dry-run", package("motor_control"), package("dosing_broken")], 1)

# Families installed, one refused.
answer = zq("install", ["install", package("motor_control"), package("valves"),
                        package("pid_regulation"), package("valves_duplicate"),
                        package("dosing_broken")], 1)
if answer and [p["result"] for p in answer["result"]["packages"]] != [
        "installed", "installed", "installed", "not_installed", "failed"]:
    failures.append(f"install: results {answer['result']['packages']}")
zq("list", ["list"], 0)
zq("list of a kind", ["list", "--kind", "1"], 0)
zq("show", ["show", "FAM_0102"], 0)
zq("which", ["which", "valve_open", "nope"], 1)
zq("which, a pattern", ["which", "valve_*"], 0)
zq("which --file", ["which", "--file", "valves.*", "nope.txt"], 1)
zq("list by name", ["list", "--name", "v*"], 0)
zq("upgrade, dry run", ["upgrade", "--dry-run", package("valves")], 0)
zq("upgrade", ["upgrade", package("valves"), package("pid_regulation")], 0)
zq("install of an installed code", ["install", package("valves")], 1)
zq("replace-kind, dry run", ["replace-kind", "--dry-run", "1", package("pid_regulation")], 0)
answer = zq("replace-kind, undone", ["replace-kind", "1", package("pid_regulation"),
                                     package("dosing_broken")], 1)
if answer and [p["result"] for p in answer["result"]["packages"]] != ["not_kept", "failed"]:
    failures.append(f"replace-kind, undone: results {answer['result']['packages']}")
zq("replace-kind", ["replace-kind", "1", package("pid_regulation")], 0)
zq("homonym", ["homonym", "MOTOR_START", "--package", package("valves_duplicate")], 1)
zq("export", ["export", "0102", export_dir], 0)
zq("export, not empty", ["export", "0102", export_dir], 2)
zq("status", ["status"], 0)
zq("verify", ["verify"], 0)
zq("remove", ["remove", "0102", "0x0999", "0102"], 1)
zq("remove a kind", ["remove", "--kind", "1"], 0)
zq("remove a kind of none", ["remove", "--kind", "2"], 0)

# Damage, an interrupted session, no library.
flip(os.path.join(lib, "FAM_0101", "CMTGALZQ.FML"), 10)
zq("verify, damaged", ["verify"], 1)
status = open(os.path.join(lib, "STATUS.BIB"), "rb").read()
record = bytes([3, 0, 2, 0x01, 0x01, 0, 0])
words = sum(struct.unpack("<3H", record[:6])) + record[6]
open(os.path.join(lib, "STATUS.BIB"), "wb").write(record + struct.pack("<H", (65536 - words % 65536) % 65536))
zq("status, interrupted", ["status"], 1)
zq("list, repair that cannot be made", ["list"], 3)
open(os.path.join(lib, "STATUS.BIB"), "wb").write(status)
flip(os.path.join(lib, "FAMILLZQ.CAT"), 5)
zq("status, damaged catalog", ["status"], 3)
zq("show, damaged catalog", ["show", "0101"], 1)
write_ini("[LIBRARIES]\n")
for command in (["list"], ["status"], ["verify"], ["show", "0101"], ["which", "X"],
                ["homonym", "X"], ["install", package("valves")], ["install", "--dry-run", package("valves")],
                ["remove", "0101"], ["export", "0101", os.path.join(work, "e2")]):
    zq(f"{command[0]}, no library", command, 3)

# Wrong usage: a JSON answer all the same.
for label, args in (("unknown command", ["lsit"]), ("unknown option", ["list", "--jsn"]),
                    ("bad code", ["show", "1G"]), ("no code", ["remove"]), ("no command", []),
                    ("bad kind", ["list", "--kind", "7"])):
    zq(label, args, 2)

for failure in failures:
    print("FAIL:", failure)
print(f"{len(checked) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
