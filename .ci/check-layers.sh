#!/bin/sh
# Fails when a file of src/ or tools/ includes a file of a layer above its own. The layers, from the
# bottom: platform; the table engine and the error model (side by side, neither uses the other);
# library management; inspection and the interface (side by side); the host in tools/. The public
# header zqinstal.h holds only the binary interface's names (return codes, session kinds): every
# layer may name them.
cd "$(dirname "$0")/.." || exit 2
rank() {
    case $1 in
    platform) echo 1 ;;
    xbase | errors) echo 2 ;;
    library) echo 3 ;;
    inspect | zqinstal) echo 4 ;;
    tools) echo 5 ;;
    *) echo 0 ;;
    esac
}
status=0
found=$(mktemp)
for file in $(find src tools -name '*.h' -o -name '*.cpp' | sort); do
    case $file in
    tools/*) own=tools ;;
    *) own=$(echo "$file" | cut -d/ -f2) ;;
    esac
    from=$(rank "$own")
    grep -n '^#include "' "$file" | while IFS= read -r line; do
        target=$(echo "$line" | sed -E 's/^[0-9]+:#include "([^"]*)".*/\1/')
        case $target in
        */*) layer=$(echo "$target" | cut -d/ -f1) ;;
        zqinstal.h) continue ;;
        *) continue ;;
        esac
        to=$(rank "$layer")
        if [ "$to" -eq 0 ] || [ "$to" -gt "$from" ] ||
            { [ "$to" -eq "$from" ] && [ "$layer" != "$own" ]; }; then
            echo "$file:${line%%:*}: includes $target, outside the layers below it"
            echo fail
        fi
    done
done | tee "$found" | grep -v '^fail$'
grep -q '^fail$' "$found" && status=1
rm -f "$found"
[ "$status" -eq 0 ] && echo "layers: no file includes a layer above its own"
exit "$status"
