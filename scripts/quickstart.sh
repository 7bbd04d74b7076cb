#!/bin/sh
# quickstart.sh -- installs what is missing, builds the runtime, wraps the
# bundled example application (examples/demo) into one executable and runs
# it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake --preset default
cmake --build --preset default -j2

# Wrap a copy of the example, so the source tree stays clean.
rm -rf build/demo
cp -r examples/demo build/demo
cd build/demo
../stowcasktclsh main.tcl lib/greet.tcl data/message.txt images/logo.gif \
    -p packages.lst
echo "wrapped: build/demo/main ($(wc -c < main) bytes)"
./main "stowCask user"
