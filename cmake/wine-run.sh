#!/bin/bash
# Runs a Windows program under Wine in the build's own prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made on first use (concurrent first runs wait for one another); without a program
# the prefix is only made. With ZQ_WINE_SHARD=N the prefix is PREFIX-N: the tests change the
# Windows directory's RQ4SYS.INI, so runs side by side each need a Windows directory of their own.
set -euo pipefail

if [ "$#" -lt 1 ]; then
    echo "usage: $0 WINEPREFIX [PROGRAM [ARGS...]]" >&2
    exit 2
fi
export WINEPREFIX="$(realpath -m "$1${ZQ_WINE_SHARD:+-$ZQ_WINE_SHARD}")"
shift
export WINEDEBUG=-all
# No Mono or Gecko prompts, no window: the tests are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    exec 9>&-
fi
if [ "$#" -eq 0 ]; then
    exit 0
fi

# One server for a run of tests; it goes 10 s after its last client.
wineserver -p10 </dev/null >/dev/null 2>&1 || true

# The helpers that Wine starts (services, device drivers) inherit the program's output and outlive
# it: behind a pipe they would keep the caller waiting for seconds. They get files instead.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" </dev/null >"$out" 2>"$err" || status=$?
# A console program writes CR LF; the callers (test discovery among them) read lines.
tr -d '\r' <"$out"
cat "$err" >&2
exit "$status"
