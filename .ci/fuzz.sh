#!/bin/sh
# Builds the libFuzzer targets (preset "fuzz": clang, address and undefined-behaviour
# sanitizers) and runs each for a bounded time from its seed corpus in fuzz/corpus/<target>/.
# A crash, a sanitizer report, a leak or a timeout fails the script; the input that caused it
# is kept in build/fuzz/artifacts/<target>/. ZQ_FUZZ_SECONDS sets the time per target (30).
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${ZQ_FUZZ_SECONDS:-30}"
cmake --preset fuzz
cmake --build --preset fuzz
status=0
# Every target that fuzz/CMakeLists.txt builds.
for binary in build/fuzz/fuzz/fuzz_*; do
    target="${binary##*/fuzz_}"
    work="$root/build/fuzz/corpus/$target"
    artifacts="$root/build/fuzz/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    echo "== fuzz_$target: ${seconds}s"
    if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
            "$work" "$root/fuzz/corpus/$target" 2>"build/fuzz/$target.log"; then
        echo "fuzz_$target found a failure; see build/fuzz/$target.log and $artifacts/"
        tail -n 60 "build/fuzz/$target.log"
        status=1
    fi
    grep -E "^Done [0-9]+ runs|stat::number_of_executed_units" "build/fuzz/$target.log" || true
done
exit $status
