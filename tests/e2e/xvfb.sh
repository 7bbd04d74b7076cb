#!/bin/sh
# xvfb.sh start DIR [OPTION...] | stop DIR
#
# Starts or stops the X server of the GUI tests: one Xvfb (a virtual
# 24-bit screen of 1024x768, no TCP) on a display number it picks itself
# (-displayfd). DIR/display receives ":N" once the server accepts
# clients; DIR/pid holds the server's process id, by which "stop" ends it.
# Further OPTIONs of "start" go to Xvfb as they are (the start-up
# benchmark adds -noreset).
set -eu
command=${1:-}
dir=${2:-}
[ $# -lt 2 ] || shift 2
[ -n "$dir" ] || command=""
case "$command" in
start)
    mkdir -p "$dir"
    if [ -f "$dir/pid" ]; then
        # A server left over from an interrupted run.
        kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    rm -f "$dir/display" "$dir/pid" "$dir/number"
    # The server must not hold CTest's pipes open.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" \
        3>"$dir/number" </dev/null >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    tries=0
    while [ ! -s "$dir/number" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
            echo "xvfb.sh: Xvfb did not start" >&2
            cat "$dir/log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo ":$(tr -d '\n' <"$dir/number")" >"$dir/display"
    echo "xvfb.sh: Xvfb running on display $(cat "$dir/display")"
    ;;
stop)
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
        rm -f "$dir/pid" "$dir/display"
    fi
    echo "xvfb.sh: Xvfb stopped"
    ;;
*)
    echo "usage: xvfb.sh start DIR [OPTION...] | stop DIR" >&2
    exit 2
    ;;
esac
