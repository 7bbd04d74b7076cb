#!/bin/bash
# tk.sh -- the GUI runtime against Debian's wish8.6, side by side in one
# hyperfine run under a private Xvfb (started and stopped here through
# tests/e2e/xvfb.sh): a Tk application that creates a label and a ttk
# button, calls update and exits, wrapped with stowcaskwish (-gui) and run
# by wish8.6 as a script; then their peak memory and the sizes on disk.
#
#   bash bench/tk.sh [BUILD_DIR]      (default: build)
#
# Needs hyperfine, Xvfb, Debian's wish8.6 and tclsh8.6, and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
tool=$build/stowcasktclsh
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-tkbench.XXXXXX")
trap 'sh "$root/tests/e2e/xvfb.sh" stop "$work/xvfb" >/dev/null; rm -rf "$work"' EXIT
sh tests/e2e/xvfb.sh start "$work/xvfb" >/dev/null
DISPLAY=$(cat "$work/xvfb/display")
export DISPLAY
cd "$work"

cat > gui.tcl <<'TCL'
label .l -text hello
ttk::button .b -text OK
pack .l .b
update
exit
TCL
"$tool" gui.tcl -gui

# Three rounds: the machine's load drifts, and a ratio is only worth what
# one round measured side by side gives.
for round in 1 2 3; do
    echo "## Start-up under Xvfb: label, ttk button, update, exit (round $round)"
    hyperfine -N --warmup 5 --runs 40 --style none \
        --export-markdown table.md --export-json table.json \
        "wish8.6 $work/gui.tcl" "$work/gui" "$build/stowcaskwish $work/gui.tcl" >/dev/null
    cat table.md
    grep -o '"median": [0-9.e+-]*' table.json | awk '
        { m = $2 * 1000; if (NR == 1) base = m
          printf "median %d: %.3f ms (%.3fx the first)\n", NR, m, m / base }'
    # CPU time, which a busy machine disturbs less than wall-clock time.
    grep -oE '"(user|system)": [0-9.e+-]*' table.json | awk '
        /user/ { u = $2 } /system/ { n++; c = (u + $2) * 1000; if (n == 1) base = c
          printf "CPU (user + system) %d: %.3f ms (%.3fx the first)\n", n, c, c / base }'
done

# The same three in turn, one run of each per round, so that the load's
# drift, which hyperfine's rounds show, falls on all three alike.
echo
echo "## Start-up in turn (${RUNS:-200} rounds, wall-clock medians)"
tclsh8.6 "$root/bench/alternate.tcl" "${RUNS:-200}" "wish8.6 {$work/gui.tcl}" \
    "{$work/gui}" "{$build/stowcaskwish} {$work/gui.tcl}"

echo
echo "## Peak memory (median of 15 runs, KiB)"
peak() {
    for _ in $(seq 15); do
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
    done | sort -n | sed -n 8p
}
wishPeak=$(peak wish8.6 "$work/gui.tcl")
guiPeak=$(peak "$work/gui")
echo "wish8.6 gui.tcl: $wishPeak"
echo "wrapped gui:     $guiPeak ($(awk "BEGIN {printf \"%.3f\", $guiPeak / $wishPeak}")x)"

echo
echo "## Size on disk (bytes; the X libraries both load are not counted)"
size() { stat -L -c %s "$1"; }
wishBin=$(size /usr/bin/wish8.6)
libs=0
for lib in $(ldd /usr/bin/wish8.6 | awk '$3 ~ /lib(tcl|tk)8/ {print $3}'); do
    libs=$((libs + $(size "$lib")))
done
scripts=$(du -sbL /usr/share/tcltk/tcl8.6 /usr/share/tcltk/tk8.6 | awk '{s += $1} END {print s}')
echo "stowcaskwish:                          $(size "$build/stowcaskwish")"
echo "wish8.6:                               $wishBin"
echo "libtcl8.6.so + libtk8.6.so:            $libs"
echo "Tcl's and Tk's script libraries:       $scripts"
echo "wish8.6 in all:                        $((wishBin + libs + scripts))"
