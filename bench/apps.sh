#!/bin/bash
# apps.sh -- benchmarks of real applications, each side by side with its
# yardstick in one hyperfine run:
#   start-up of an application that requires ten packages of Debian's
#     tcllib, wrapped with those packages inside, against tclsh8.6 running
#     the same script with tcllib installed on disk (goal: at most 0.8x);
#   wrapping a tree of 10,000 files, against `tar cf` of the same tree
#     (goal: at most 2x).
#
#   bash bench/apps.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
tool=$build/stowcasktclsh
tcllib=$(find /usr/share/tcltk -maxdepth 1 -name "tcllib1.*" | sort | head -n 1)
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

# The application: ten packages, each wrapped under lib/ as tcllib installs
# them (with their pkgIndex.tcl), found by the launcher's auto_path.
mkdir -p app/lib
packages="json base64 md5 sha256 cmdline struct textutil csv uri log"
for p in json base64 md5 sha1 cmdline struct textutil csv uri log; do
    cp -r "$tcllib/$p" app/lib/
done
cat > app/main.tcl <<'EOF'
foreach p {json base64 md5 sha256 cmdline struct::list textutil csv uri logger} {
    package require $p
}
puts [llength [package names]]
EOF
cd app
"$tool" main.tcl lib
cd ..
compare "Start-up requiring ten tcllib packages ($packages)" 50 \
    "tclsh8.6 $work/app/main.tcl" "$work/app/main"

mkdir -p tree/lib
for d in $(seq 1 100); do
    mkdir -p "tree/lib/d$d"
    for f in $(seq 1 100); do echo "proc p${d}_$f {} {return $f}" > "tree/lib/d$d/f$f.tcl"; done
done
echo 'puts hello' > tree/main.tcl
compare "Wrapping a tree of 10,000 files" 5 \
    "tar cf $work/tree.tar -C $work/tree ." "sh -c 'cd $work/tree && $tool main.tcl lib'"
