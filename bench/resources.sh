#!/bin/bash
# resources.sh -- the cost of Windows resources, side by side:
#   1. the Linux tool wrapping hello with the Windows runtime as stub,
#      without resource options (the stub is copied) and with an icon,
#      version strings and a manifest (the stub's resources are rebuilt);
#   2. under Wine, the launch of that hello.exe unsigned and signed with
#      osslsigncode (a test certificate made here by openssl).
#
#   bash bench/resources.sh [BUILD_DIR] [WINDOWS_BUILD_DIR]
#                                   (default: build build-windows)
#
# The Wine part uses the Wine tests' prefix and one persistent wineserver,
# which this script starts and always stops. Prints the tables and, for
# each command, its median wall time and mean processor time and their
# differences to the first command's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
winbuild=$(cd "${2:-build-windows}" && pwd)
tool=$build/stowcasktclsh
stub=$winbuild/stowcasktclsh.exe
source_dir=$PWD

wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX=$winbuild/tests/wine/wineprefix WINE64=$wine64 WINESERVER=$wineserver
export WINEDEBUG=-all

server=$source_dir/tests/wine/wineserver.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-resbench.XXXXXX")
trap 'sh "$server" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$work"

compare() {
    # compare TITLE RUNS COMMAND...: the hyperfine table, then each
    # command's median and its difference to the first command's.
    local title=$1 runs=$2
    shift 2
    echo
    echo "## $title"
    hyperfine -N --warmup 10 --runs "$runs" --style none --export-markdown table.md \
        --export-json table.json "$@" >/dev/null
    cat table.md
    # Medians of the wall time, and the mean processor time (user and
    # system), which a busy machine disturbs less.
    grep -oE '"(median|user|system)": [0-9.e+-]*' table.json | awk '
        /median/ { m = $2 * 1000 }
        /user/ { u = $2 * 1000 }
        /system/ { n++; c = u + $2 * 1000
                   if (n == 1) { bm = m; bc = c }
                   printf "command %d: median %.2f ms (%+.2f ms), processor %.2f ms (%+.2f ms)\n",
                          n, m, m - bm, c, c - bc }'
}

echo 'puts hello' > hello.tcl
tclsh8.6 "$source_dir/scripts/mkicon.tcl" app.ico
cp "$source_dir/resources/stowcask.manifest" app.manifest
mkdir plain
cp hello.tcl plain/
"$tool" hello.tcl -w "$stub" -icon app.ico -manifest app.manifest \
    -version CompanyName=ACME -version FileVersion=1.2.3
echo "cd $work/plain && exec $tool hello.tcl -w $stub" > plain.sh
echo "cd $work && exec $tool hello.tcl -w $stub -icon app.ico -manifest app.manifest" \
    "-version CompanyName=ACME -version FileVersion=1.2.3" > resources.sh
compare "Wrapping hello with the Windows runtime as stub (Linux tool)" 100 \
    --command-name "no resource options" "sh $work/plain.sh" \
    --command-name "with icon, manifest, version" "sh $work/resources.sh"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem \
    -subj /CN=stowCask-bench -days 2 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -in hello.exe -out signed.exe >/dev/null
sh "$server" start >/dev/null
[ "$("$wine64" ./hello.exe </dev/null | tr -d '\r')" = hello ]
[ "$("$wine64" ./signed.exe </dev/null | tr -d '\r')" = hello ]
compare "Launch under Wine: unsigned and signed hello.exe" 50 \
    --command-name "hello.exe" "$wine64 $work/hello.exe" \
    --command-name "signed.exe" "$wine64 $work/signed.exe"
