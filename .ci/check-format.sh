#!/bin/sh
# Fails when a C++ or C file of the repository is not formatted as .clang-format says; names each.
cd "$(dirname "$0")/.." || exit 2
files=$(git ls-files '*.cpp' '*.h' '*.c')
if [ -z "$files" ]; then
    echo "format: no C++ file found (not a git checkout?)" >&2
    exit 2
fi
bad=0
for file in $files; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "$file: not clang-format clean (clang-format -i $file)"
        bad=$((bad + 1))
    fi
done
if [ "$bad" -ne 0 ]; then
    echo "format: $bad file(s) to format"
    exit 1
fi
echo "format: every C++ file is clang-format clean"
