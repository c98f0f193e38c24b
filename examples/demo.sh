#!/bin/sh
# The main job: the command-line host on the sample packages, in a fresh library in a temporary
# directory. Installs the packages that the build needs and the machine lacks, and builds the
# release preset first when needed.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh demo
if [ -f build/release/CMakeCache.txt ]; then
    cmake --build --preset release
else
    cmake --workflow --preset release
fi
zq="$root/build/release/zqinstal"

work=$(mktemp -d "${TMPDIR:-/tmp}/zqinstal-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/lib"
cp -R "$root/examples/packages" "$work/packages"
# The host keeps the library's error log in its state directory; the demonstration keeps its own.
export XDG_STATE_HOME="$work/state"
cd "$work"

# run EXPECTED-STATUS ARGS...: shows the command and its output; stops the demonstration when the
# exit status is not the one expected.
run() {
    expected=$1
    shift
    echo
    echo "\$ zqinstal $*"
    set +e
    "$zq" --library "$work/lib" "$@"
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "(exit status $status)"
    fi
    if [ "$status" -ne "$expected" ]; then
        echo "demo: expected exit status $expected from: zqinstal $*" >&2
        exit 1
    fi
}

echo "A fresh library in $work/lib, named to the library through --library."
run 0 status
run 0 install packages/motor_control packages/valves packages/pid_regulation packages/alarms
run 0 list
run 0 list --kind 0 --json

echo
echo "# The pump control package carries MOTOR_START, a name the motor control family has:"
run 1 homonym --package packages/pump_control
echo
echo "# A second family under the valves' code 0x0102 is refused:"
run 1 install packages/valves_duplicate

run 0 remove 0x0102
run 0 remove --kind 2
run 0 list
run 0 status
run 0 verify

echo
echo "\$ cat lib/CONFAD/1399233.95L"
tr -d '\r' <lib/CONFAD/1399233.95L

echo
echo "# One changed byte in a family's comment file, and verify finds it:"
printf 'X' | dd of=lib/FAM_0101/CMTGALZQ.FML bs=1 seek=20 count=1 conv=notrunc 2>/dev/null
run 1 verify
