#!/bin/sh
# test.sh -- installs what is missing, builds the default preset and runs
# the whole test suite (unit and end-to-end tests) with CTest.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake --preset default
cmake --build --preset default -j2
ctest --preset default -j2
