#!/bin/bash
# Builds the win32 preset and passes its tests under Wine, in as many shards as there are
# processors (at most four). Each shard runs in a Wine prefix of its own, as the tests change the
# Windows directory's RQ4SYS.INI; within a shard they run one at a time. ZQ_WINE_SHARDS sets the
# number of shards.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win32
cmake --build --preset win32
cpus=$(nproc)
shards=${ZQ_WINE_SHARDS:-$((cpus < 4 ? cpus : 4))}
# The test lists are discovered once, before the shards read them side by side.
ctest --test-dir build/win32 -N >/dev/null
pids=()
for ((i = 1; i <= shards; i++)); do
    ZQ_WINE_SHARD=$i ctest --test-dir build/win32 --output-on-failure -I "$i,,$shards" \
        >"build/win32/shard-$i.log" 2>&1 &
    pids+=($!)
done
status=0
for ((i = 1; i <= shards; i++)); do
    if ! wait "${pids[i - 1]}"; then
        status=1
        echo "win32: shard $i of $shards failed; its log:"
        cat "build/win32/shard-$i.log"
    fi
    grep -E "tests passed|Total Test time" "build/win32/shard-$i.log" | sed "s/^/win32 shard $i: /"
done
exit $status
