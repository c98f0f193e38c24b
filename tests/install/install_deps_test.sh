#!/bin/bash
# scripts/install-deps.sh on this machine: what it finds missing and what it would run, and what
# it runs through stand-ins for apt-get, dpkg and sudo, which record their arguments instead of
# installing anything.
set -uo pipefail
script="$1/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# An architecture that this machine neither is nor knows as a foreign one.
foreign=s390x
if [ "$(dpkg --print-architecture)" = s390x ] || dpkg --print-foreign-architectures | grep -qx s390x; then
    foreign=mips64el
fi
absent=zqinstal-test-absent-package

# name | arguments | exit status | lines the output must hold (separated by ;) | lines it must not
cases=(
    "all there|--dry-run --also dpkg --also bash|0|install-deps: all 2 packages are installed|would run"
    "a job's list, all there|--dry-run test|0|packages are installed|would run"
    "one missing|--dry-run --also dpkg --also $absent|0|install-deps: missing: $absent;would run: apt-get -o DPkg::Lock::Timeout=900 update;would run: env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y $absent|would run: dpkg"
    "asked twice, listed once|--dry-run --also $absent --also $absent demo|0|install-deps: missing: $absent;would run: env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y $absent|$absent $absent"
    "another architecture, added once|--dry-run --also $absent:$foreign --also other-$absent:$foreign|0|would run: dpkg --add-architecture $foreign;would run: env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y $absent:$foreign other-$absent:$foreign|"
    "unknown job|--dry-run no-such-job|2|unknown job: no-such-job|would run"
    "no job|--dry-run|2|usage:|would run"
    "--also without a package|--also|2|usage:|would run"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name args status wanted unwanted <<<"$entry"
    # shellcheck disable=SC2086 # the arguments are words
    out=$("$script" $args 2>&1)
    got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status: $out"
    IFS=';' read -ra lines <<<"$wanted"
    for line in "${lines[@]}"; do
        grep -qxF -- "$line" <<<"$out" || grep -qF -- "$line" <<<"$out" ||
            fail "$name: no line \"$line\" in: $out"
    done
    if [ -n "$unwanted" ] && grep -qF -- "$unwanted" <<<"$out"; then
        fail "$name: \"$unwanted\" in: $out"
    fi
done

# The real path, with stand-ins: as root, apt-get and dpkg --add-architecture are run directly;
# as another user, through sudo.
mkdir -p "$work/bin"
for tool in apt-get sudo; do
    cat >"$work/bin/$tool" <<STANDIN
#!/bin/sh
echo "$tool \$*" >>"$work/calls"
if [ "$tool" = sudo ]; then exec "\$@"; fi
STANDIN
    chmod +x "$work/bin/$tool"
done
# dpkg answers for the real one except --add-architecture, which it records.
cat >"$work/bin/dpkg" <<STANDIN
#!/bin/sh
if [ "\$1" = --add-architecture ]; then echo "dpkg \$*" >>"$work/calls"; exit 0; fi
exec /usr/bin/dpkg "\$@"
STANDIN
chmod +x "$work/bin/dpkg"

# name | user (root or other) | arguments | the calls expected, in order (separated by ;)
real=(
    "nothing missing|root|--also dpkg test|"
    "missing, as root|root|--also dpkg --also $absent|apt-get -o DPkg::Lock::Timeout=900 update;apt-get -o DPkg::Lock::Timeout=900 install -y $absent"
    "missing, through sudo|other|--also $absent:$foreign|sudo dpkg --add-architecture $foreign;dpkg --add-architecture $foreign;sudo apt-get -o DPkg::Lock::Timeout=900 update;apt-get -o DPkg::Lock::Timeout=900 update;sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y $absent:$foreign;apt-get -o DPkg::Lock::Timeout=900 install -y $absent:$foreign"
)
for entry in "${real[@]}"; do
    IFS='|' read -r name user args calls <<<"$entry"
    rm -f "$work/calls"
    touch "$work/calls"
    # id tells the script who runs it.
    uid=0
    [ "$user" = other ] && uid=1000
    printf '#!/bin/sh\nif [ "$1" = -u ]; then echo %s; else exec /usr/bin/id "$@"; fi\n' "$uid" >"$work/bin/id"
    chmod +x "$work/bin/id"
    # shellcheck disable=SC2086 # the arguments are words
    out=$(PATH="$work/bin:$PATH" "$script" $args 2>&1) || fail "$name: failed: $out"
    expected=$(tr ';' '\n' <<<"$calls" | sed '/^$/d')
    got=$(cat "$work/calls")
    [ "$got" = "$expected" ] || fail "$name: calls were:
$got
expected:
$expected"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "install-deps: every case as expected"
