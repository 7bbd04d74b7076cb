#!/bin/sh
# test.sh -- installs what is missing, builds the default preset and runs
# the whole test suite (unit and end-to-end tests) with CTest; then
# cross-builds the Windows executable (preset windows) and runs its tests
# under Wine. STOWCASK_WINDOWS=0 leaves the Windows part out.
set -eu
cd "$(dirname "$0")/.."
windows=${STOWCASK_WINDOWS:-1}
if [ "$windows" = 1 ]; then
    sh scripts/deps.sh windows
else
    sh scripts/deps.sh
fi
cmake --preset default
cmake --build --preset default -j2
ctest --preset default -j2
if [ "$windows" = 1 ]; then
    # The Wine tests wrap across platforms with build/stowcasktclsh.
    cmake --preset windows
    cmake --build --preset windows -j2
    ctest --preset windows -j2
fi
