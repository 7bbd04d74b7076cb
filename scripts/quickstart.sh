#!/bin/sh
# quickstart.sh -- installs what is missing, builds the runtimes of both
# engines, wraps the bundled example application (examples/demo) into one
# executable with each engine's tool and runs it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake --preset default
cmake --build --preset default -j2

# Wrap a copy of the example, so the source tree stays clean: with the
# Tcl 8.6 tool into build/demo, with the Tcl 9 tool into build/demo9.
for pair in "stowcasktclsh demo" "stowcask9tclsh demo9"; do
    # shellcheck disable=SC2086 # the pair splits into its two words
    set -- $pair
    tool=$1
    dir=build/$2
    rm -rf "$dir"
    cp -r examples/demo "$dir"
    (
        cd "$dir"
        "../$tool" main.tcl lib/greet.tcl data/message.txt images/logo.gif \
            -p packages.lst
        echo "wrapped with $tool: $dir/main ($(wc -c < main) bytes)"
        ./main "stowCask user"
    )
done
