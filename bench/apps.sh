#!/bin/bash
# apps.sh -- wrapping a tree of 10,000 files, against `tar cf` of the same
# tree, side by side in one hyperfine run (goal: at most 2x). The start-up
# of an application requiring ten tcllib packages is the tcllib row of
# bench/startup.sh.
#
#   bash bench/apps.sh [BUILD_DIR]      (default: build)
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
    hyperfine -N --warmup 3 --runs "$runs" --style none --export-markdown table.md \
        --export-json table.json "$@" >/dev/null
    cat table.md
    grep -o '"median": [0-9.e+-]*' table.json | awk '
        { m = $2 * 1000; if (NR == 1) base = m
          printf "median %d: %.2f ms (%.3fx the first)\n", NR, m, m / base }'
}

mkdir -p tree/lib
for d in $(seq 1 100); do
    mkdir -p "tree/lib/d$d"
    for f in $(seq 1 100); do echo "proc p${d}_$f {} {return $f}" > "tree/lib/d$d/f$f.tcl"; done
done
echo 'puts hello' > tree/main.tcl
compare "Wrapping a tree of 10,000 files" 5 \
    "tar cf $work/tree.tar -C $work/tree ." "sh -c 'cd $work/tree && $tool main.tcl lib'"
