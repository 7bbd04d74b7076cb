#!/bin/bash
# startup_windows.sh -- start-up of the Windows build under Wine: a wrapped
# hello against Tcl's own static shell tclsh86s.exe (built by the same Tcl
# build) running the same script, side by side in one hyperfine run.
#
#   bash bench/startup_windows.sh [BUILD_DIR]      (default: build-windows)
#
# Both run through wine64 with one persistent wineserver on a private Wine
# prefix under the build directory (the Wine tests' prefix), which this
# script starts and always stops. tclsh86s.exe reads its library from the
# Tcl source tree (TCL_LIBRARY); the wrapped hello needs nothing outside.
# Prints the table and each median's ratio to tclsh86s.exe's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-windows}" && pwd)
tool=$build/stowcasktclsh.exe
tclsh=$build/tcl-win/tclsh86s.exe
library=$(sed -n 's/^STOWCASK_TCL_SOURCE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")/library

wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX=$build/tests/wine/wineprefix WINE64=$wine64 WINESERVER=$wineserver
export WINEDEBUG=-all

server=$PWD/tests/wine/wineserver.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-winbench.XXXXXX")
trap 'sh "$server" stop >/dev/null; rm -rf "$work"' EXIT
sh "$server" start >/dev/null
cd "$work"

echo 'puts hello' > hello.tcl
"$wine64" "$tool" hello.tcl </dev/null
[ -f hello.exe ] || { echo "startup_windows.sh: wrapping hello.tcl failed" >&2; exit 1; }
export TCL_LIBRARY=$library
[ "$("$wine64" "$tclsh" hello.tcl </dev/null | tr -d '\r')" = hello ]
[ "$("$wine64" ./hello.exe </dev/null | tr -d '\r')" = hello ]

hyperfine -N --warmup 10 --runs 100 --style none \
    --export-markdown table.md --export-json table.json \
    --command-name "tclsh86s.exe hello.tcl" "$wine64 $tclsh $work/hello.tcl" \
    --command-name "hello.exe (wrapped)" "$wine64 $work/hello.exe" >/dev/null
cat table.md
grep -o '"median": [0-9.e+-]*' table.json | awk '
    { m = $2 * 1000; if (NR == 1) base = m
      printf "median %d: %.1f ms (%.2fx tclsh86s.exe)\n", NR, m, m / base }'
