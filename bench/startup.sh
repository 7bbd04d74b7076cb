#!/bin/bash
# startup.sh -- start-up of the runtimes against their yardsticks: each
# comparison runs as pairs in turn (subject, yardstick, yardstick, subject,
# ...) pinned to one core, and reports the per-pair wall-time ratio's
# median and spread, the processor-time ratio, the instructions of one run
# of each (callgrind, whole process) and the peak resident memory.
#
#   bash bench/startup.sh [BUILD_DIR] [ROW ...]
#
# Rows (default: hello shell gui tcllib windows; "all" for every row):
#   hello     wrapped `puts hello` against Debian's `tclsh8.6 hello.tcl`
#   shell     `stowcask hello.tcl` against `tclsh8.6 hello.tcl`
#   gui       a wrapped Tk application (label, ttk button, update, exit)
#             against `wish8.6` on the same script, under a private Xvfb
#             started with -noreset and pinned to a core of its own
#             (XVFB_CPU): without -noreset the server regenerates after
#             each client's exit (a new keymap through xkbcomp, about
#             15 ms) and the next run, whichever it is, waits for that
#   guishell  `stowcaskwish gui.tcl` against `wish8.6 gui.tcl`
#   tcllib    an application requiring ten tcllib packages, wrapped with
#             them, against `tclsh8.6` with tcllib installed on disk
#   windows   wrapped `hello.exe` against Tcl's static `tclsh86s.exe`, both
#             under Wine with one persistent wineserver (Windows build in
#             WINBUILD, default build-windows; the row is skipped without it)
#   windows_9 the same for Tcl 9: the Windows build's Tcl 9 wrapped
#             hello.exe against its static `tclsh90s.exe`
#   arm64     wrapped hello for linux-aarch64 against Tcl's own `tclsh` of
#             the same cross build (tcl-cross/tclsh, its library from the
#             Tcl source tree), both under qemu user-mode emulation (the
#             arm64 build in ARMBUILD, default build-arm64; the row is
#             skipped without it or where the kernel cannot start aarch64
#             programs); no instruction counts (valgrind cannot run them)
#   arm64_9   the same for Tcl 9: the arm64 build's Tcl 9 wrapped hello
#             against its cross-built Tcl 9 tclsh (tcl9/tclsh, its library
#             attached to it as built)
#   exists    100,000 `file exists` on host paths, shell against tclsh8.6
#   package   wrapped hello with a 200 MB package file against plain hello
#   scripts   wrapped hello with 20 MB of scrambled scripts in 500 files
#             against plain hello
#   wrap      wrapping a 1 GB binary file against `cat` of stub and file
#   size      sizes on disk of stowcaskwish and of wish8.6 with its parts
#   hello9    the Tcl 9 runtime's wrapped `puts hello` against the plain
#             Tcl 9 tclsh of the same build (BUILD_DIR/tcl9/tclsh)
#   zipfs9    the same against a `zipfs mkimg` image of the same script
#             with Tcl 9's library inside, made by that tclsh
#   hello9vs86  the same against Debian's `tclsh8.6 hello.tcl`
#   gui9      the Tcl 9 GUI runtime's wrapped Tk hello against the wish of
#             the same Tk 9 build (BUILD_DIR/tk9/wish)
#   tcllib9   the tcllib row for Tcl 9: the same ten packages, from
#             Debian's tcllib 2.0 source (fetched by
#             scripts/fetch-debian-source.sh into .cache/tcllib from the
#             suites that serve Tcl 9, installed by its installer.tcl),
#             wrapped by the Tcl 9 tool, against the plain Tcl 9 tclsh
#             with them on TCLLIBPATH
#   tcllib9zipfs  the same wrapped application against a `zipfs mkimg`
#             image of main.tcl, Tcl 9's library and the ten packages
#             (beside tcl_library, where the image's Tcl looks for them)
#   size9     the file sizes of the Tcl 9 wrapped hello and of the zipfs9
#             image, and where each one's bytes go (its loaded sections,
#             what is not loaded, the attached archive)
#   disk9     the Tcl 9 wrapped hello against the same tclsh with its
#             attached zip cut off and its library read from the source
#             tree (TCL_LIBRARY): Tcl 9's own start with nothing to mount
#   floor9    the floor of zipfs9: a C program that prints hello (built
#             here with cc, linked as the runtimes are: the C library
#             dynamic) against the same zipfs image; what fork, exec and
#             the dynamic loader cost before any Tcl runs
#
# Variables: PAIRS (pairs per start-up row, default 100), HEAVY_PAIRS (per
# row of exists, package, scripts and wrap, default 5), WARMUP (runs of
# each before counting, default 5), BENCH_CPU (the core, default the
# last), XVFB_CPU (the X server's core, default the one before BENCH_CPU),
# CALLGRIND=0 to leave out the instruction counts. A quick run:
#   PAIRS=20 bash bench/startup.sh hello
#
# Needs taskset, valgrind, tclsh8.6, wish8.6 and Xvfb (gui rows), tcllib
# (tcllib row), apt-get (tcllib9 rows, once: the tcllib source), wine64
# (windows row); builds the pair runner
# (bench/pairs.cpp, target stowcask_pairs) in BUILD_DIR. Scratch space under
# ${TMPDIR:-/tmp}, removed afterwards (about 1.5 GB for package, scripts and
# wrap).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)
winbuild=${WINBUILD:-$root/build-windows}
armbuild=${ARMBUILD:-$root/build-arm64}
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(hello shell gui tcllib windows)
[ "${rows[*]}" != all ] ||
    rows=(hello shell gui guishell tcllib windows windows_9 arm64 arm64_9 exists package scripts wrap size
        hello9 zipfs9 hello9vs86 gui9 tcllib9 tcllib9zipfs disk9 floor9 size9)
for row in "${rows[@]}"; do
    case $row in
    hello | shell | gui | guishell | tcllib | windows | windows_9 | arm64 | arm64_9 | exists | package | scripts | wrap | size) ;;
    hello9 | zipfs9 | hello9vs86 | gui9 | tcllib9 | tcllib9zipfs | disk9 | floor9 | size9) ;;
    *) echo "startup.sh: unknown row \"$row\"" >&2; exit 2 ;;
    esac
done
pairs=${PAIRS:-100}
heavyPairs=${HEAVY_PAIRS:-5}
warmup=${WARMUP:-5}
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
xcpu=${XVFB_CPU:-$((cpu > 0 ? cpu - 1 : 0))}
tool=$build/stowcasktclsh
shell=$build/stowcask
wish=$build/stowcaskwish
tool9=$build/stowcask9tclsh
tclsh9=$build/tcl9/tclsh
wish9=$build/tk9/wish

cmake --build "$build" --target stowcask_pairs >/dev/null
runner=$build/bench/stowcask_pairs

work=$(mktemp -d "${TMPDIR:-/tmp}/stowcask-bench.XXXXXX")
cleanup() {
    [ ! -f "$work/xvfb/pid" ] || sh "$root/tests/e2e/xvfb.sh" stop "$work/xvfb" >/dev/null
    [ ! -f "$work/wine-started" ] || sh "$root/tests/wine/wineserver.sh" stop >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
echo 'puts hello' > hello.tcl

instructions() {
    # instructions [NAME=VALUE...] COMMAND...: the instructions of one whole
    # run (callgrind), with the leading assignments in its environment, as
    # the pair runner takes them.
    local assign=()
    while [[ $1 =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
        assign+=("$1")
        shift
    done
    env "${assign[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
        2>&1 >/dev/null </dev/null | sed -n 's/.*Collected : *//p'
}

table=()
compare() {
    # compare ROW COUNT SUBJECT YARDSTICK N SUBJECT_ARGV... YARDSTICK_ARGV...
    # The pair runner's figures and, for COUNT 1, both programs'
    # instructions; one line on the way, one row of the final table.
    local row=$1 count=$2 subject=$3 yardstick=$4 words=$5 n
    shift 5
    n=$pairs
    case $row in exists | package | scripts | wrap) n=$heavyPairs ;; esac
    echo "## $row: $subject against $yardstick ($n pairs)" >&2
    local figures
    figures=$(taskset -c "$cpu" "$runner" "$n" "$warmup" "$words" "$@")
    local instr="n/a"
    if [ "$count" = 1 ] && [ "${CALLGRIND:-1}" != 0 ]; then
        local a b
        a=$(instructions "${@:1:$words}")
        b=$(instructions "${@:$((words + 1))}")
        instr=$(awk -v a="${a//,/}" -v b="${b//,/}" \
            'BEGIN {printf "%.2f M / %.2f M (%.3fx)", a / 1e6, b / 1e6, a / b}')
    fi
    local line
    line=$(echo "$figures" | awk -v row="$row" -v s="$subject" -v y="$yardstick" \
        -v instr="$instr" '{
        printf "| %s | %s | %s | %.3fx (%.3f-%.3f) | %.2f / %.2f ms | %.3fx | %s | %d / %d KiB (%.3fx) |",
            row, s, y, $1, $2, $3, $7, $8, $6, instr, $11, $12, $11 / $12 }')
    echo "$line" >&2
    table+=("$line")
}

skip() {
    # skip ROW WHY: a row that could not be measured here.
    echo "## $1: skipped, $2" >&2
    table+=("| $1 | skipped: $2 | | | | | | |")
}

row_hello() {
    "$tool" hello.tcl
    compare hello 1 "wrapped hello" "tclsh8.6 hello.tcl" 1 \
        "$work/hello" tclsh8.6 "$work/hello.tcl"
}

row_shell() {
    compare shell 1 "stowcask hello.tcl" "tclsh8.6 hello.tcl" 2 \
        "$shell" "$work/hello.tcl" tclsh8.6 "$work/hello.tcl"
}

gui_app() {
    [ ! -f gui ] || return 0
    cat > gui.tcl <<'TCL'
label .l -text hello
ttk::button .b -text OK
pack .l .b
update
exit
TCL
    "$tool" gui.tcl -gui
    # The server keeps its state from client to client, as a desktop's
    # does, and runs beside the pair, not on its core: its work for the
    # two programs is the same, and neither waits for a server reset.
    taskset -c "$xcpu" sh "$root/tests/e2e/xvfb.sh" start "$work/xvfb" -noreset >/dev/null
    DISPLAY=$(cat "$work/xvfb/display")
    export DISPLAY
}

row_gui() {
    gui_app
    compare gui 1 "wrapped GUI hello" "wish8.6 gui.tcl" 1 \
        "$work/gui" wish8.6 "$work/gui.tcl"
}

row_guishell() {
    gui_app
    compare guishell 1 "stowcaskwish gui.tcl" "wish8.6 gui.tcl" 2 \
        "$wish" "$work/gui.tcl" wish8.6 "$work/gui.tcl"
}

tcllib_app() {
    # tcllib_app DIR TOOL TCLLIB: DIR/main.tcl, which requires ten tcllib
    # packages, and the ten under DIR/lib as tcllib installs them (with
    # their pkgIndex.tcl), copied from the installed tcllib TCLLIB;
    # wrapped by TOOL as DIR/main (found by the launcher's package path).
    local p
    mkdir -p "$1/lib"
    for p in json base64 md5 sha1 cmdline struct textutil csv uri log; do
        cp -r "$3/$p" "$1/lib/"
    done
    cat > "$1/main.tcl" <<'EOF'
foreach p {json base64 md5 sha256 cmdline struct::list textutil csv uri logger} {
    package require $p
}
puts [llength [package names]]
EOF
    (cd "$1" && "$2" main.tcl lib)
}

row_tcllib() {
    local tcllib
    tcllib=$(find /usr/share/tcltk -maxdepth 1 -name "tcllib1.*" | sort | head -n 1)
    if [ -z "$tcllib" ]; then
        skip tcllib "tcllib is not installed"
        return
    fi
    tcllib_app app "$tool" "$tcllib"
    compare tcllib 1 "wrapped, ten tcllib packages" "tclsh8.6, tcllib on disk" 1 \
        "$work/app/main" tclsh8.6 "$work/app/main.tcl"
}

win_hello() {
    # win_hello ROW TOOL TCLSH SOURCE ENGINE: the wrapped hello.exe of the
    # Windows build's TOOL against that build's TCLSH (Tcl's own static
    # shell, which reads its library from the source tree that the cache
    # entry SOURCE names, through TCL_LIBRARY; the wrapped hello needs
    # nothing outside), both under Wine with one persistent wineserver;
    # ENGINE prefixes the table's names.
    local row=$1 wintool=$winbuild/$2 tclsh=$winbuild/$3 source=$4 engine=$5
    if [ ! -x "$wintool" ] || [ ! -f "$tclsh" ]; then
        skip "$row" "no $2 and $3 in the Windows build $winbuild"
        return
    fi
    local wine64=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
    [ -x "$wine64" ] || wine64=$(command -v wine64 || true)
    [ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
    if [ -z "$wine64" ] || [ -z "$wineserver" ]; then
        skip "$row" "Wine is not installed"
        return
    fi
    export WINEPREFIX=$winbuild/tests/wine/wineprefix WINE64=$wine64
    export WINESERVER=$wineserver WINEDEBUG=-all
    if [ ! -f "$work/wine-started" ]; then
        sh "$root/tests/wine/wineserver.sh" start >/dev/null
        touch "$work/wine-started"
    fi
    mkdir -p "$row"
    cp hello.tcl "$row"/
    (cd "$row" && "$wine64" "$wintool" hello.tcl </dev/null)
    TCL_LIBRARY=$(sed -n "s/^$source:[A-Z]*=//p" "$winbuild/CMakeCache.txt")/library
    export TCL_LIBRARY
    [ "$("$wine64" "$tclsh" "$row"/hello.tcl </dev/null | tr -d '\r')" = hello ]
    [ "$("$wine64" "$row"/hello.exe </dev/null | tr -d '\r')" = hello ]
    compare "$row" 0 "${engine}wrapped hello.exe (Wine)" "${engine}${3##*/} hello.tcl (Wine)" 2 \
        "$wine64" "$work/$row/hello.exe" "$wine64" "$tclsh" "$work/$row/hello.tcl"
    unset TCL_LIBRARY
}

row_windows() {
    win_hello windows stowcasktclsh.exe tcl-win/tclsh86s.exe STOWCASK_TCL_SOURCE_DIR ""
}

row_windows_9() {
    win_hello windows_9 stowcask9tclsh.exe tcl9-win/tclsh90s.exe STOWCASK_TCL9_SOURCE_DIR "Tcl 9 "
}

arm_hello() {
    # arm_hello ROW TOOL TCLSH ENGINE: the wrapped hello of the arm64
    # build's TOOL against that build's TCLSH, both under qemu (the kernel
    # starts them through binfmt_misc; the wrapped hello needs nothing
    # outside); ENGINE prefixes the table's names.
    local row=$1 armtool=$armbuild/$2 tclsh=$armbuild/$3 engine=$4
    if [ ! -x "$armtool" ] || [ ! -x "$tclsh" ]; then
        skip "$row" "no $2 and $3 in the arm64 build $armbuild"
        return
    fi
    if ! /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 --version 2>/dev/null | grep -q '^ld.so'; then
        skip "$row" "this kernel cannot start aarch64 programs through qemu"
        return
    fi
    mkdir -p "$row"
    cp hello.tcl "$row"/
    (cd "$row" && "$armtool" hello.tcl)
    [ "$("$tclsh" "$row"/hello.tcl </dev/null)" = hello ]
    [ "$("$row"/hello </dev/null)" = hello ]
    compare "$row" 0 "${engine}wrapped hello, aarch64 (qemu)" "${engine}tclsh hello.tcl, aarch64 (qemu)" 1 \
        "$work/$row/hello" "$tclsh" "$work/$row/hello.tcl"
}

row_arm64() {
    # Tcl 8.6's tclsh reads its library from the source tree.
    TCL_LIBRARY=$(sed -n 's/^STOWCASK_TCL_SOURCE_DIR:[A-Z]*=//p' "$armbuild/CMakeCache.txt")/library
    export TCL_LIBRARY
    arm_hello arm64 stowcasktclsh tcl-cross/tclsh ""
    unset TCL_LIBRARY
}

row_arm64_9() {
    # Tcl 9's tclsh mounts the script library attached to it, as built
    # (as in the row hello9).
    arm_hello arm64_9 stowcask9tclsh tcl9/tclsh "Tcl 9 "
}

row_exists() {
    cat > exists.tcl <<'EOF'
for {set i 0} {$i < 100000} {incr i} {
    file exists /tmp/stowcask-bench-no-such-file-$i
}
EOF
    compare exists 0 "stowcask exists.tcl" "tclsh8.6 exists.tcl" 2 \
        "$shell" "$work/exists.tcl" tclsh8.6 "$work/exists.tcl"
}

row_package() {
    # A 200 MB package file is only located at start-up, never read.
    [ -f hello ] || "$tool" hello.tcl
    mkdir -p pkg
    cp hello.tcl pkg/hello.tcl
    head -c 200000000 /dev/urandom > pkg/big.bin
    echo big.bin > pkg/list
    (cd pkg && "$tool" hello.tcl -p list)
    rm pkg/big.bin
    compare package 0 "hello with a 200 MB package file" "plain wrapped hello" 1 \
        "$work/pkg/hello" "$work/hello"
}

row_scripts() {
    # 20 MB of scrambled scripts in 500 files, all read and registered.
    [ -f hello ] || "$tool" hello.tcl
    mkdir -p scripts/lib
    cp hello.tcl scripts/hello.tcl
    local line='set data [string repeat x 100] ;# ..........................................................................'
    : > scripts/one.tcl
    while [ "$(wc -c < scripts/one.tcl)" -lt 40000 ]; do
        echo "$line" >> scripts/one.tcl
    done
    for i in $(seq 1 500); do
        cp scripts/one.tcl "scripts/lib/f$i.tcl"
        echo "lib/f$i.tcl"
    done > scripts/list
    (cd scripts && "$tool" hello.tcl -f list)
    compare scripts 0 "hello with 20 MB of scripts" "plain wrapped hello" 1 \
        "$work/scripts/hello" "$work/hello"
    rm -rf scripts
}

row_wrap() {
    head -c 1000000000 /dev/zero > big.bin
    cp hello.tcl wrapme.tcl
    compare wrap 0 "wrapping a 1 GB file" "cat stub file > out" 3 \
        "$tool" "$work/wrapme.tcl" "$work/big.bin" \
        sh -c "cat '$tool' '$work/big.bin' > '$work/catted'"
    rm -f big.bin wrapme catted
}

row_size() {
    # The X libraries both load are not counted.
    local libs=0 lib scripts wishBin
    size() { stat -L -c %s "$1"; }
    wishBin=$(size /usr/bin/wish8.6)
    for lib in $(ldd /usr/bin/wish8.6 | awk '$3 ~ /lib(tcl|tk)8/ {print $3}'); do
        libs=$((libs + $(size "$lib")))
    done
    scripts=$(du -sbL /usr/share/tcltk/tcl8.6 /usr/share/tcltk/tk8.6 | awk '{s += $1} END {print s}')
    echo "## size (bytes)"
    echo "stowcaskwish:                    $(size "$wish")"
    echo "wish8.6 in all:                  $((wishBin + libs + scripts))" \
        "(wish8.6 $wishBin, libtcl/libtk $libs, script libraries $scripts)"
}

hello9() {
    # The Tcl 9 runtime's wrapped hello, in hello9/ (skips the row without
    # the Tcl 9 build).
    if [ ! -x "$tool9" ] || [ ! -x "$tclsh9" ]; then
        skip "$1" "no Tcl 9 runtime in $build"
        return 1
    fi
    [ -f hello9/hello ] || (mkdir -p hello9 && cp hello.tcl hello9/ && cd hello9 && "$tool9" hello.tcl)
}

row_hello9() {
    hello9 hello9 || return 0
    compare hello9 1 "Tcl 9 wrapped hello" "Tcl 9 tclsh hello.tcl" 1 \
        "$work/hello9/hello" "$tclsh9" "$work/hello.tcl"
}

zipfs9_image() {
    # The image: the tclsh with a zip of main.tcl and Tcl's library
    # (tcl_library/, where a zipfs application's Tcl looks) attached.
    if [ ! -f zipfs9/hello.img ]; then
        mkdir -p zipfs9/in
        cp hello.tcl zipfs9/in/main.tcl
        local lib
        lib=$(sed -n 's/^STOWCASK_TCL9_SOURCE_DIR:PATH=//p' "$build/CMakeCache.txt")/library
        cp -r "$lib" zipfs9/in/tcl_library
        echo "zipfs mkimg $work/zipfs9/hello.img $work/zipfs9/in $work/zipfs9/in" | "$tclsh9"
        chmod +x zipfs9/hello.img
    fi
}

row_zipfs9() {
    hello9 zipfs9 || return 0
    zipfs9_image
    echo "## zipfs9: image $(wc -c < zipfs9/hello.img) bytes, wrapped hello $(wc -c < hello9/hello) bytes" >&2
    compare zipfs9 1 "Tcl 9 wrapped hello" "zipfs mkimg image" 1 \
        "$work/hello9/hello" "$work/zipfs9/hello.img"
}

tcllib9_app() {
    # app9/: the tcllib application with the ten packages of Debian's
    # tcllib 2.0 source (the first that loads in Tcl 9) as its own
    # installer lays them out (no applications, examples or manuals),
    # wrapped by the Tcl 9 tool. The source is fetched from the suites
    # that serve Tcl 9 (cmake/Tcl9.cmake) once.
    [ ! -f app9/main ] || return 0
    local suites tree
    suites=$(sed -n 's/^set(STOWCASK_TCL9_SUITES \(.*\))$/\1/p' "$root/cmake/Tcl9.cmake")
    # shellcheck disable=SC2086
    if ! tree=$(sh "$root/scripts/fetch-debian-source.sh" tcllib "$root/.cache/tcllib" $suites); then
        skip "$1" "the tcllib source package could not be fetched"
        return 1
    fi
    (cd "$tree" && "$tclsh9" installer.tcl -no-wait -no-gui -no-apps -no-examples \
        -no-html -no-nroff -pkg-path "$work/tcllib9") >/dev/null
    tcllib_app app9 "$tool9" "$work/tcllib9"
    [ "$(TCLLIBPATH=$work/app9/lib "$tclsh9" app9/main.tcl)" = "$(app9/main)" ]
}

row_tcllib9() {
    hello9 tcllib9 || return 0
    tcllib9_app tcllib9 || return 0
    # Only the yardstick sees TCLLIBPATH (the launcher would add it too).
    compare tcllib9 1 "Tcl 9 wrapped, ten tcllib 2.0 packages" \
        "Tcl 9 tclsh, tcllib on TCLLIBPATH" 1 "$work/app9/main" \
        "TCLLIBPATH=$work/app9/lib" "$tclsh9" "$work/app9/main.tcl"
}

row_tcllib9zipfs() {
    hello9 tcllib9zipfs || return 0
    tcllib9_app tcllib9zipfs || return 0
    if [ ! -f tcllib9zipfs/main.img ]; then
        mkdir -p tcllib9zipfs/in
        cp app9/main.tcl tcllib9zipfs/in/
        cp -r app9/lib/. tcllib9zipfs/in/
        cp -r "$(sed -n 's/^STOWCASK_TCL9_SOURCE_DIR:PATH=//p' "$build/CMakeCache.txt")/library" \
            tcllib9zipfs/in/tcl_library
        echo "zipfs mkimg $work/tcllib9zipfs/main.img $work/tcllib9zipfs/in $work/tcllib9zipfs/in" | "$tclsh9"
        chmod +x tcllib9zipfs/main.img
    fi
    [ "$(tcllib9zipfs/main.img)" = "$(app9/main)" ]
    echo "## tcllib9zipfs: image $(wc -c < tcllib9zipfs/main.img) bytes, wrapped $(wc -c < app9/main) bytes" >&2
    compare tcllib9zipfs 1 "Tcl 9 wrapped, ten tcllib 2.0 packages" "zipfs mkimg image of the same" 1 \
        "$work/app9/main" "$work/tcllib9zipfs/main.img"
}

row_disk9() {
    # The tclsh as linked, before the build attached its library's zip:
    # its start finds init.tcl in the source tree's library/ instead.
    hello9 disk9 || return 0
    local lib zip
    lib=$(sed -n 's/^STOWCASK_TCL9_SOURCE_DIR:PATH=//p' "$build/CMakeCache.txt")/library
    if [ ! -x disk9/tclsh ]; then
        zip=$(find "$(dirname "$tclsh9")" -maxdepth 1 -name 'libtcl*.zip' | head -n 1)
        mkdir -p disk9
        head -c $(($(stat -c %s "$tclsh9") - $(stat -c %s "$zip"))) "$tclsh9" > disk9/tclsh
        chmod +x disk9/tclsh
    fi
    [ "$(TCL_LIBRARY=$lib disk9/tclsh hello.tcl)" = hello ]
    compare disk9 1 "Tcl 9 wrapped hello" "Tcl 9 tclsh, library on disk" 1 \
        "$work/hello9/hello" "TCL_LIBRARY=$lib" "$work/disk9/tclsh" "$work/hello.tcl"
}

row_floor9() {
    hello9 floor9 || return 0
    zipfs9_image
    [ -x floor9/hello ] || (mkdir -p floor9 &&
        printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' > floor9/hello.c &&
        cc -O2 -o floor9/hello floor9/hello.c)
    compare floor9 1 "C hello (dynamic C library)" "zipfs mkimg image" 1 \
        "$work/floor9/hello" "$work/zipfs9/hello.img"
}

row_size9() {
    hello9 size9 || return 0
    zipfs9_image
    local file total loaded unloaded imageEnd size type flags shoff shnum shentsize
    echo "## size9 (bytes): file = loaded sections (in the file) + sections not loaded + headers and padding + attached"
    for file in hello9/hello zipfs9/hello.img; do
        total=$(stat -c %s "$file")
        loaded=0
        unloaded=0
        # Each section's type, offset (unused), size and flags (readelf -SW, in hex).
        while read -r type _ size flags; do
            if [ "$type" = NOBITS ]; then
                continue
            elif [[ $flags == *A* ]]; then
                loaded=$((loaded + 16#$size))
            else
                unloaded=$((unloaded + 16#$size))
            fi
        done < <(readelf -SW "$file" | grep -v ' NULL ' |
            sed -n 's/^ *\[ *[0-9]*\] *[^ ]* *\([A-Z_]*\) *[0-9a-f]* *\([0-9a-f]*\) *\([0-9a-f]*\) *[0-9a-f]* *\([A-Z]*\).*/\1 \2 \3 \4/p')
        # The executable image ends with its section headers.
        shoff=$(readelf -hW "$file" | sed -n 's/.*Start of section headers: *\([0-9]*\).*/\1/p')
        shnum=$(readelf -hW "$file" | sed -n 's/.*Number of section headers: *\([0-9]*\).*/\1/p')
        shentsize=$(readelf -hW "$file" | sed -n 's/.*Size of section headers: *\([0-9]*\).*/\1/p')
        imageEnd=$((shoff + shnum * shentsize))
        printf '%-18s %9d = %9d + %7d + %6d + %9d\n' "$file" "$total" "$loaded" "$unloaded" \
            $((imageEnd - loaded - unloaded)) $((total - imageEnd))
    done
}

row_hello9vs86() {
    hello9 hello9vs86 || return 0
    compare hello9vs86 1 "Tcl 9 wrapped hello" "tclsh8.6 hello.tcl" 1 \
        "$work/hello9/hello" tclsh8.6 "$work/hello.tcl"
}

row_gui9() {
    hello9 gui9 || return 0
    gui_app
    [ -f gui9/gui ] || (mkdir -p gui9 && cp gui.tcl gui9/ && cd gui9 && "$tool9" gui.tcl -gui)
    compare gui9 1 "Tcl 9 wrapped GUI hello" "Tk 9 wish gui.tcl" 1 \
        "$work/gui9/gui" "$wish9" "$work/gui.tcl"
}

echo "# Start-up, $(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$root" rev-parse --short HEAD)," \
    "core $cpu of $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Pairs in turn, pinned (taskset -c $cpu; gui rows: Xvfb -noreset on core $xcpu), $warmup warm-up runs of each;" \
    "ratio = subject / yardstick per pair: median (25th-75th percentile);" \
    "times and peak memory (getrusage) are medians; instructions: callgrind, one whole run."
for row in "${rows[@]}"; do
    "row_$row"
done
if [ ${#table[@]} -gt 0 ]; then
    echo
    echo "| row | subject | yardstick | wall ratio (p25-p75) | wall subject / yardstick | processor ratio | instructions | peak memory |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${table[@]}"
fi
