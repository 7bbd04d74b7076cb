#!/bin/bash
# apps.sh -- wrapping a tree of 10,000 small scripts, against `tar cf` of
# the same tree: pairs in turn (wrap, tar, tar, wrap, ...) pinned to one
# core by the pair runner of bench/startup.sh (bench/pairs.cpp), with the
# per-pair wall-time ratio's median and quartiles, the processor-time ratio
# and the instructions of one wrap (callgrind). Rows: scripts scrambled (the
# default) and stored plain (-e). The start-up of an application requiring
# ten tcllib packages is the tcllib row of bench/startup.sh.
#
#   bash bench/apps.sh [BUILD_DIR]      (default: build)
#
# Variables: PAIRS (default 30), WARMUP (runs of each before counting,
# default 3), BENCH_CPU (the core, default the last), CALLGRIND=0 to leave
# out the instruction counts. Needs taskset and valgrind; builds the pair
# runner (target stowcask_pairs) in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
tool=$build/stowcasktclsh
pairs=${PAIRS:-30}
warmup=${WARMUP:-3}
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
cmake --build "$build" --target stowcask_pairs >/dev/null
runner=$build/bench/stowcask_pairs
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/lib
for d in $(seq 1 100); do
    mkdir -p "tree/lib/d$d"
    for f in $(seq 1 100); do echo "proc p${d}_$f {} {return $f}" > "tree/lib/d$d/f$f.tcl"; done
done
echo 'puts hello' > tree/main.tcl
# The new tree written back first: its write-back would stall the first
# row's runs.
sync

echo "# Wrapping a tree of 10,000 scripts, $(date -u '+%Y-%m-%d %H:%M UTC')," \
    "$(git -C "$root" rev-parse --short HEAD), core $cpu of $(nproc)," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Pairs in turn, pinned (taskset -c $cpu), $pairs pairs, $warmup warm-up runs of each;" \
    "ratio = wrap / tar per pair: median (25th-75th percentile); times are medians;" \
    "instructions: callgrind, one whole wrap."
echo
echo "| row | wall ratio (p25-p75) | wall wrap / tar | processor ratio | processor wrap / tar | instructions of a wrap |"
echo "|---|---|---|---|---|---|"
for row in scrambled plain; do
    opts=()
    [ "$row" = scrambled ] || opts=(-e)
    wrap="cd '$work/tree' && exec '$tool' ${opts[*]} main.tcl lib"
    tar="cd '$work/tree' && exec tar cf '$work/tree.tar' ."
    figures=$(taskset -c "$cpu" "$runner" "$pairs" "$warmup" 3 sh -c "$wrap" sh -c "$tar")
    instr=n/a
    if [ "${CALLGRIND:-1}" != 0 ]; then
        instr=$(cd tree && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$tool" "${opts[@]}" main.tcl lib 2>&1 >/dev/null </dev/null |
            sed -n 's/.*Collected : *//p' | awk '{gsub(",", ""); printf "%.1f M", $1 / 1e6}')
    fi
    echo "$figures" | awk -v row="$row" -v instr="$instr" '{
        printf "| %s | %.3fx (%.3f-%.3f) | %.1f / %.1f ms | %.3fx | %.1f / %.1f ms | %s |\n",
            row, $1, $2, $3, $7, $8, $6, $9, $10, instr }'
done
