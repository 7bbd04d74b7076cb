#!/bin/sh
# fuzz.sh -- builds the fuzz targets (preset fuzz: clang-14, libFuzzer,
# ASan, UBSan) and runs each for a bounded time on its seed corpus
# (fuzz/corpus/TARGET). Fails on the first finding; libFuzzer leaves the
# input that caused it as build-fuzz/findings/TARGET/crash-* (or leak-,
# timeout-, oom-). New inputs found go to a scratch corpus under
# build-fuzz/, never into the tree. The targets that reach Tcl or the
# store are built a second time against Tcl 9 (TARGET9), from the same
# seeds and dictionary as TARGET; the preset takes Tcl 9 from the default
# build (build/) when it is there. All of them run by default.
#
#   scripts/fuzz.sh [TARGET...]          all targets: format store desktop walk winres extract manifest listfile format9 store9 desktop9 walk9 listfile9
#   FUZZ_SECONDS=600 scripts/fuzz.sh     run each target longer (default 60)
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
targets=${*:-format store desktop walk winres extract manifest listfile format9 store9 desktop9 walk9 listfile9}

sh scripts/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

for t in $targets; do
    exe=build-fuzz/fuzz/fuzz_$t
    # A Tcl 9 target shares its seeds and dictionary with the 8.6 one.
    base=${t%9}
    seeds=fuzz/corpus/$base
    scratch=build-fuzz/corpus/$t
    findings=build-fuzz/findings/$t
    log=build-fuzz/fuzz-$t.log
    if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
        echo "fuzz.sh: no target or seed corpus named $t" >&2
        exit 2
    fi
    mkdir -p "$scratch" "$findings"
    dict=""
    if [ -f "fuzz/$base.dict" ]; then
        dict="-dict=fuzz/$base.dict"
    fi
    echo "fuzz.sh: $t for ${seconds}s"
    # The scratch corpus comes first: new inputs are written there.
    # Leak checks stay on (libFuzzer checks each input that allocates
    # more than it frees).
    if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=16384 -print_final_stats=1 -detect_leaks=1 ${dict:+"$dict"} \
            -artifact_prefix="$findings/" "$scratch" "$seeds" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "fuzz.sh: $t found a fault; the input is in $findings/" >&2
        exit 1
    fi
    # One line per target: executions per second and the coverage
    # reached, from libFuzzer's final statistics and last status line.
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1)
    echo "fuzz.sh: $t: no finding; ${execs:-?} execs/s, $cov, $ft"
done
