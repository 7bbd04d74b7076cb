#!/bin/bash
# startup.sh -- start-up and wrapping benchmarks of the Linux build, each
# measured side by side with its yardstick in one hyperfine run.
#
#   bash bench/startup.sh [BUILD_DIR]      (default: build)
#
# Prints one table per comparison; the ratios are what the README records.
# Needs hyperfine and Debian's tclsh8.6; uses about 1.5 GB of scratch space
# under ${TMPDIR:-/tmp} and removes it afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
tool=$build/stowcasktclsh
shell=$build/stowcask
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

runs=(-N --warmup 20 --runs 200)
compare() {
    # compare TITLE COMMAND...: the hyperfine table, then each command's
    # median and its ratio to the first command's median.
    local title=$1
    shift
    echo
    echo "## $title"
    hyperfine "${runs[@]}" --style none --export-markdown "$work/table.md" \
        --export-json "$work/table.json" "$@" >/dev/null
    cat "$work/table.md"
    grep -o '"median": [0-9.e+-]*' "$work/table.json" | awk '
        { m = $2 * 1000; if (NR == 1) base = m
          printf "median %d: %.3f ms (%.3fx the first)\n", NR, m, m / base }'
}

echo 'puts hello' > hello.tcl
"$tool" hello.tcl
compare "Start-up: puts hello" \
    "tclsh8.6 $work/hello.tcl" "$shell $work/hello.tcl" "$work/hello"

cat > exists.tcl <<'EOF'
for {set i 0} {$i < 100000} {incr i} {
    file exists /tmp/stowcask-bench-no-such-file-$i
}
EOF
runs=(-N --warmup 2 --runs 15)
compare "100,000 file exists on host paths" \
    "tclsh8.6 $work/exists.tcl" "$shell $work/exists.tcl"

# A 200 MB package file is only located at start-up, never read.
mkdir -p pkg
cp hello.tcl pkg/hello.tcl
head -c 200000000 /dev/urandom > pkg/big.bin
echo big.bin > pkg/list
(cd pkg && "$tool" hello.tcl -p list)
runs=(-N --warmup 20 --runs 200)
compare "Start-up with a 200 MB package file attached" \
    "$work/hello" "$work/pkg/hello"

# 20 MB of scrambled scripts in 500 files, all read and registered.
mkdir -p scripts/lib
cp hello.tcl scripts/hello.tcl
line='set data [string repeat x 100] ;# ..........................................................................'
: > scripts/one.tcl
while [ "$(wc -c < scripts/one.tcl)" -lt 40000 ]; do
    echo "$line" >> scripts/one.tcl
done
for i in $(seq 1 500); do
    cp scripts/one.tcl "scripts/lib/f$i.tcl"
    echo "lib/f$i.tcl"
done > scripts/list
(cd scripts && "$tool" hello.tcl -f list)
cat scripts/lib/*.tcl > scripts.cat
runs=(-N --warmup 5 --runs 50)
compare "Start-up with 20 MB of scrambled scripts in 500 files" \
    "$work/hello" "$work/scripts/hello" "cat $work/scripts.cat"
for exe in "$work/hello" "$work/scripts/hello"; do
    /usr/bin/time -f "peak memory of $(basename "$(dirname "$exe")")/$(basename "$exe"): %M KiB" \
        "$exe" >/dev/null
done

# Wrapping a 1 GB binary file against cat of the same bytes.
head -c 1000000000 /dev/zero > big.bin
cp hello.tcl wrapme.tcl
runs=(-N --warmup 1 --runs 5)
compare "Wrapping a 1 GB binary file" \
    "sh -c 'cat $tool $work/big.bin > $work/catted'" \
    "$tool $work/wrapme.tcl $work/big.bin"
