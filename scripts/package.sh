#!/bin/sh
# Makes what users install from release builds: Debian's three packages (libzqinstal1,
# libzqinstal-dev, zqinstal), checked by lintian, which must report no error; and the Windows zip,
# checked to hold a release build.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh package windows
cmake --workflow --preset package
lintian --tag-display-limit 0 build/release/packages/*.deb | tee build/release/packages/lintian.txt
if grep -q '^E: ' build/release/packages/lintian.txt; then
    echo "package: lintian reports errors" >&2
    exit 1
fi
cmake --workflow --preset package-win32
zip=build/win32-release/packages/zqinstal-$(sed -n 's/^project(zqinstal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-win32.zip
listing=$(python3 -m zipfile -l "$zip")
echo "$listing"
case $listing in
*Targets-release.cmake*) ;;
*)
    echo "package: $zip holds no release build" >&2
    exit 1
    ;;
esac
case $listing in
*Targets-debug.cmake*)
    echo "package: $zip holds a debug build" >&2
    exit 1
    ;;
esac
echo "package: Debian's packages pass lintian, the Windows zip is a release build"
