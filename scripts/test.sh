#!/bin/sh
# The test command: installs what the tests need and this machine lacks, then builds the native
# debug preset and passes its tests.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --workflow --preset test
