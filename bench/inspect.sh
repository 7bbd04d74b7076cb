#!/bin/bash
# inspect.sh -- benchmarks of looking inside wrapped applications, each
# measured side by side with its yardstick in one hyperfine run:
#   --list of an application of 10,000 files (goal: at most 50 ms), with
#     `ls -l` of the same tree as the yardstick;
#   --verify of an application carrying 1 GB, against sha256sum of the same
#     file (goal: at least 80% of its throughput);
#   wrapping that 1 GB with the manifest, against `cat` of stub and file.
#
#   bash bench/inspect.sh [BUILD_DIR]      (default: build)
#
# Uses about 3 GB of scratch space under ${TMPDIR:-/tmp}, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
tool=$build/stowcasktclsh
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

compare() {
    local title=$1 runs=$2
    shift 2
    echo
    echo "## $title"
    hyperfine -N --warmup 2 --runs "$runs" --style none --export-markdown table.md \
        --export-json table.json "$@" >/dev/null
    cat table.md
    grep -o '"median": [0-9.e+-]*' table.json | awk '
        { m = $2 * 1000; if (NR == 1) base = m
          printf "median %d: %.1f ms (%.3fx the first)\n", NR, m, m / base }'
}

mkdir many && cd many
echo 'puts hello' > main.tcl
mkdir -p lib
for i in $(seq 1 10000); do echo "proc p$i {} {}" > "lib/f$i.tcl"; done
ls lib/*.tcl > files.lst
"$tool" main.tcl -f files.lst
cd ..
compare "--list of 10,000 files" 20 "ls -l $work/many/lib" "$tool --list $work/many/main"

head -c 1073741824 /dev/urandom > big.bin
echo big.bin > big.lst
echo 'puts hello' > bigmain.tcl
compare "Wrapping 1 GB (with its manifest)" 3 \
    "sh -c 'cat $tool $work/big.bin > $work/cat.out'" "$tool bigmain.tcl -p big.lst"
compare "--verify of 1 GB" 3 "sha256sum $work/bigmain" "$tool --verify $work/bigmain"
