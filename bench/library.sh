#!/bin/bash
# library.sh -- what packing Tcl's data files costs and saves: the size of
# two builds' executables, and their start-up and first use of a named
# time zone and of an encoding table, run in turn.
#
#   bash bench/library.sh OLD_BUILD_DIR [NEW_BUILD_DIR]   (new default: build)
#
# OLD_BUILD_DIR is a build to compare with (only read), for instance one
# made before the data files were packed. Copy both executables to one
# directory level first when comparing start-up: the runtime looks at each
# component of its own path, so a deeper path costs time of its own.
# Needs Debian's tclsh8.6.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(cd "$1" && pwd)/stowcask
new=$(cd "${2:-build}" && pwd)/stowcask
work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "## Executable size (bytes)"
for exe in "$old" "$new"; do
    printf '%s: %d (stripped: %d)\n' "$exe" "$(stat -c %s "$exe")" \
        "$(strip -o "$work/stripped" "$exe" && stat -c %s "$work/stripped")"
done

compare() {
    # compare TITLE SCRIPT: both shells on the script, run in turn
    # (bench/alternate.tcl); the medians of the wall-clock times and their
    # ratio.
    local title=$1
    printf '%s\n' "$2" > "$work/script.tcl"
    echo
    echo "## $title"
    tclsh8.6 bench/alternate.tcl "${RUNS:-300}" \
        "{$old} {$work/script.tcl}" "{$new} {$work/script.tcl}"
}

compare "Start-up: puts hello" 'puts hello'
compare "Start-up and an encoding table (cp1250)" \
    'encoding convertto cp1250 x'
compare "Start-up and a named time zone" \
    'clock format 0 -timezone :Europe/Berlin'
