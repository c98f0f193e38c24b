#!/bin/bash
# Builds the libFuzzer targets (preset "fuzz": clang, address and undefined-behaviour
# sanitizers) and runs each for a bounded time from its seed corpus in fuzz/corpus/<target>/,
# as many side by side as there are processors. A crash, a sanitizer report, a leak or a timeout
# fails the script; the input that caused it is kept in build/fuzz/artifacts/<target>/.
# ZQ_FUZZ_SECONDS sets the time per target (30).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${ZQ_FUZZ_SECONDS:-30}"
cmake --preset fuzz
cmake --build --preset fuzz

# One target, its output in build/fuzz/<target>.log.
fuzz_one() {
    local target=$1
    local work="$root/build/fuzz/corpus/$target"
    local artifacts="$root/build/fuzz/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$root/fuzz/corpus/$target" 2>"build/fuzz/$target.log"
}

# Every target that fuzz/CMakeLists.txt builds.
targets=()
for binary in build/fuzz/fuzz/fuzz_*; do
    targets+=("${binary##*/fuzz_}")
done
slots=$(nproc)
pids=()
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= slots)); do
        wait -n || true # each target's own status is read below
    done
    echo "== fuzz_$target: ${seconds}s"
    fuzz_one "$target" &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    target=${targets[i]}
    if ! wait "${pids[i]}"; then
        echo "fuzz_$target found a failure; see build/fuzz/$target.log and build/fuzz/artifacts/$target/"
        tail -n 60 "build/fuzz/$target.log"
        status=1
    fi
    grep -E "^Done [0-9]+ runs|stat::number_of_executed_units" "build/fuzz/$target.log" |
        sed "s/^/fuzz_$target: /" || true
done
exit $status
