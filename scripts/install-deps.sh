#!/bin/bash
# Installs the Debian packages that a job needs and this machine lacks; installs nothing when all
# are there. The one list of the project's packages: the demo, the test command and CI call it.
#
#   scripts/install-deps.sh [--dry-run] [--also PACKAGE]... JOB...
#
# Jobs: demo (the release build of the library and the host), package (cpack's Debian packages, lintian, man),
# test (the debug build and its tests), windows (the 32-bit DLL and Wine), fuzz (clang and libFuzzer), format (clang-format),
# bench (the benchmarks), ci (everything CI runs). --also adds a package to the request; --dry-run
# prints the commands instead of running them.
set -euo pipefail

usage() {
    echo "usage: $0 [--dry-run] [--also PACKAGE]... demo|package|test|windows|fuzz|format|bench|ci..." >&2
    exit 2
}

packages_of() {
    case $1 in
    demo) echo cmake g++ make libcli11-dev libssl-dev ;;
    # dpkg-shlibdeps finds the package's dependencies; it looks for binaries with file.
    package) echo "$(packages_of demo)" dpkg-dev file lintian man-db ;;
    # dbfdump (shapelib) reads the tables back; the install tests build with pkg-config.
    # xfsprogs: a file system that clones, for the test of the saves sharing their blocks.
    test) echo "$(packages_of package)" googletest shapelib pkg-config python3-jsonschema xfsprogs ;;
    windows) echo g++-mingw-w64-i686 wine wine32:i386 ;;
    fuzz) echo cmake make clang libclang-rt-14-dev ;;
    format) echo clang-format git ;;
    bench) echo "$(packages_of demo)" libbenchmark-dev libboost-dev ;;
    ci) echo "$(packages_of test) $(packages_of windows) $(packages_of fuzz) $(packages_of format)" ;;
    *) return 1 ;;
    esac
}

dry_run=0
wanted=()
while [ "$#" -gt 0 ]; do
    case $1 in
    --dry-run) dry_run=1 ;;
    --also)
        [ "$#" -ge 2 ] || usage
        wanted+=("$2")
        shift
        ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
        list=$(packages_of "$1") || {
            echo "$0: unknown job: $1" >&2
            usage
        }
        # shellcheck disable=SC2206 # the lists are plain words
        wanted+=($list)
        ;;
    esac
    shift
done
[ "${#wanted[@]}" -gt 0 ] || usage

# Runs a command as root: directly, or through sudo; prints it instead under --dry-run.
as_root() {
    if [ "$dry_run" -eq 1 ]; then
        echo "would run: $*"
    elif [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "$0: installing needs root or sudo: $*" >&2
        exit 1
    fi
}

# The requested packages that are not installed, each once, in the order asked.
missing=()
declare -A seen=()
for package in "${wanted[@]}"; do
    if [ -n "${seen[$package]:-}" ]; then
        continue
    fi
    seen[$package]=1
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all ${#seen[@]} packages are installed"
    exit 0
fi
echo "install-deps: missing: ${missing[*]}"

# A package of another architecture (wine32:i386) needs that architecture known to dpkg.
declare -A added=()
for package in "${missing[@]}"; do
    case $package in
    *:*)
        arch=${package##*:}
        if [ -z "${added[$arch]:-}" ] && [ "$arch" != "$(dpkg --print-architecture)" ] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            as_root dpkg --add-architecture "$arch"
            added[$arch]=1
        fi
        ;;
    esac
done
# Another install running beside this one (a second checkout, the machine's own upgrades) holds
# dpkg's lock for a while: wait for it rather than fail.
wait_lock=(-o DPkg::Lock::Timeout=900)
as_root apt-get "${wait_lock[@]}" update
as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y "${missing[@]}"
