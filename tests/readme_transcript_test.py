#!/usr/bin/env python3
"""The README's examples of the host are output that was really run: every ```console block of
README.md is replayed in order, in a fresh directory standing for /srv/rq4 (the sample packages in
packages/, the library in lib/ named by RQ4SYS.INI, the user's home in home/, shown as ~), each
command with its standard error merged into its standard output as a terminal shows them, and
what it writes is compared with what the README shows.

usage: readme_transcript_test.py HOST SOURCE_DIR WORK_DIR [--print]"""
import difflib
import os
import shlex
import shutil
import subprocess
import sys

host, source, work = (os.path.abspath(a) for a in sys.argv[1:4])
printing = "--print" in sys.argv[4:]
shown_work = "/srv/rq4"

shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "lib"))
os.makedirs(os.path.join(work, "sys"))
os.makedirs(os.path.join(work, "home"))
shutil.copytree(os.path.join(source, "examples", "packages"), os.path.join(work, "packages"))
with open(os.path.join(work, "sys", "RQ4SYS.INI"), "w") as f:
    f.write(f"[LIBRARIES]\nZQLibPath={os.path.join(work, 'lib')}\n")
env = {k: v for k, v in os.environ.items() if k not in ("XDG_STATE_HOME", "RQ4_SYSTEM_DIR")}
env.update(HOME=os.path.join(work, "home"), RQ4_SYSTEM_DIR=os.path.join(work, "sys"), LC_ALL="C")

# The commands and what the README shows after each.
steps = []
block = None
for line in open(os.path.join(source, "README.md")).read().splitlines():
    if block is None:
        if line.strip() == "```console":
            block = []
        continue
    if line.strip() == "```":
        block = None
        continue
    if line.startswith("$ "):
        steps.append([line[2:], []])
    elif steps:
        steps[-1][1].append(line)

failures = 0
for command, expected in steps:
    words = shlex.split(command)
    if words[0] == "zqinstal":
        run = subprocess.run([host] + words[1:], env=env, cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    else:
        run = subprocess.run(command, shell=True, env=env, cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    got = run.stdout.replace(os.path.join(work, "home"), "~").replace(work, shown_work)
    got = got.replace("\r", "").splitlines()
    if printing:
        print("$ " + command)
        print("\n".join(got))
    elif got != expected:
        failures += 1
        print(f"FAIL: $ {command}")
        print("\n".join(difflib.unified_diff(expected, got, "README.md", "real output", lineterm="")))
print(f"{len(steps) - failures} passed, {failures} failed")
sys.exit(1 if failures or not steps else 0)
