#!/bin/sh
# wineserver.sh start|stop
#
# Starts or stops the Wine environment of the Wine tests: the prefix
# $WINEPREFIX (created and initialised with "wineboot -i" on first use)
# and one persistent wineserver for it, so that each test run of a
# Windows program does not pay for starting Wine anew. WINE64 and
# WINESERVER name the programs (Debian keeps wine64 off PATH).
#
# The server is started with an idle timeout as well, so that it ends by
# itself should the test run be killed before "stop".
set -eu
: "${WINEPREFIX:?}" "${WINE64:?}" "${WINESERVER:?}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs while the prefix is set up.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
log="$WINEPREFIX.log"
# The display of Wine's desktop, when the test driver runs an X server
# (tests/e2e/xvfb.sh writes its name to STOWCASK_XVFB_DIR/display).
if [ -n "${STOWCASK_XVFB_DIR:-}" ] && [ -s "$STOWCASK_XVFB_DIR/display" ]; then
    DISPLAY=$(cat "$STOWCASK_XVFB_DIR/display")
    export DISPLAY
fi

case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX"
    # A server left over from an interrupted run holds stale state.
    "$WINESERVER" -k >/dev/null 2>&1 || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wineserver.sh: setting up the Wine prefix $WINEPREFIX"
        if ! "$WINE64" wineboot -i >"$log" 2>&1; then
            cat "$log" >&2
            exit 1
        fi
        "$WINESERVER" -w
    fi
    # The server daemonises; its output must not hold CTest's pipes open.
    "$WINESERVER" -p600 </dev/null >>"$log" 2>&1
    # Start the prefix's services now rather than in the first test.
    "$WINE64" cmd /c exit 0 </dev/null >>"$log" 2>&1
    echo "wineserver.sh: wineserver running for $WINEPREFIX"
    ;;
stop)
    if [ -d "$WINEPREFIX" ]; then
        "$WINESERVER" -k >/dev/null 2>&1 || true
        "$WINESERVER" -w >/dev/null 2>&1 || true
    fi
    echo "wineserver.sh: wineserver stopped"
    ;;
*)
    echo "usage: wineserver.sh start|stop" >&2
    exit 2
    ;;
esac
