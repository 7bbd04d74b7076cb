#!/bin/bash
# library.sh -- what packing Tcl's data files costs and saves: the size of
# two builds' executables, and their start-up and first use of a named
# time zone and of an encoding table, side by side in one hyperfine run
# each.
#
#   bash bench/library.sh OLD_BUILD_DIR [NEW_BUILD_DIR]   (new default: build)
#
# OLD_BUILD_DIR is a build to compare with (only read), for instance one
# made before the data files were packed. Copy both executables to one
# directory level first when comparing start-up: the runtime looks at each
# component of its own path, so a deeper path costs time of its own.
# Needs hyperfine.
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
    # compare TITLE SCRIPT: both shells on the script, in several short
    # rounds whose order alternates (hyperfine runs one command's runs
    # before the other's, so a change in the machine's load would
    # otherwise count against one of them); each round's medians and
    # ratio.
    local title=$1 round
    printf '%s\n' "$2" > "$work/script.tcl"
    echo
    echo "## $title"
    for round in $(seq 1 "${ROUNDS:-6}"); do
        local pair=("$old $work/script.tcl" "$new $work/script.tcl")
        if [ $((round % 2)) = 0 ]; then
            pair=("${pair[1]}" "${pair[0]}")
        fi
        hyperfine -N --warmup 10 --runs "${RUNS:-60}" --style none \
            --export-json "$work/t.json" "${pair[@]}" >/dev/null
        grep -o '"median": [0-9.e+-]*' "$work/t.json" | awk -v swap=$((round % 2 == 0)) '
            { m[NR] = $2 * 1000 }
            END { o = swap ? m[2] : m[1]; n = swap ? m[1] : m[2]
                  printf "old %.3f ms, new %.3f ms: %.3fx\n", o, n, n / o }'
    done
}

compare "Start-up: puts hello" 'puts hello'
compare "Start-up and an encoding table (cp1250)" \
    'encoding convertto cp1250 x'
compare "Start-up and a named time zone" \
    'clock format 0 -timezone :Europe/Berlin'
