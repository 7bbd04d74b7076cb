#!/bin/sh
# package-test.sh -- builds the Debian package of the default build, installs
# it on this machine with dpkg (as root), wraps the bundled example with the
# installed tool, reached through the package's symbolic links on PATH, runs
# it, and removes the package again; for each engine the build made (the
# tools stowcasktclsh and stowcask9tclsh, the shells stowcask and
# stowcask9). Leaves the machine as it found it.
# The package carries the runtimes the cross builds placed in
# build/runtimes/ (cmake/Runtimes.cmake); with the aarch64 ones there the
# installed tools wrap the example for linux-aarch64 too. When the arm64
# preset is built (its tool exists), its package (stowcask_*_arm64.deb) is
# unpacked and its tools wrap and run the example through qemu.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "package-test.sh: needs root for dpkg -i" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' stowcask 2>/dev/null | grep -q "ok installed"; then
    echo "package-test.sh: a stowcask package is installed already; not touching it" >&2
    exit 1
fi
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/stowcask_*_amd64.deb)
work=$(mktemp -d)
trap 'dpkg -r stowcask >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

dpkg -i "$deb" >/dev/null
# Whether the kernel starts aarch64 programs (through qemu), and a wrap of
# the example, by the tool given, run and checked.
loader=/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
emulated() { "$loader" --version 2>/dev/null | grep -q '^ld.so'; }
wrapRun() {
    rm -f main
    "$@" main.tcl lib/greet.tcl data/message.txt images/logo.gif -p packages.lst
    out=$(./main "package user")
    echo "$out" | grep -q "Hello, package user" || { echo "$out"; exit 1; }
}
# Each engine: its tool, its shell and the Tcl version they run;
# nameEngine sets tool, shell, gui (its GUI runtime) and version from one.
engines="stowcasktclsh:stowcask:8.6 stowcask9tclsh:stowcask9:9.0"
nameEngine() {
    tool=${1%%:*}
    version=${1##*:}
    shell=${1#*:}
    shell=${shell%:*}
    gui=$(echo "$tool" | sed 's/tclsh$/wish/')
}
cp -r examples/demo "$work/demo"
cd "$work/demo"
# The tools as a user starts them: by their bare names from PATH.
PATH=/usr/bin:$PATH
for engine in $engines; do
    nameEngine "$engine"
    [ -x "$top/build/$tool" ] || continue
    [ -x "/usr/lib/stowcask/$gui" ]
    wrapRun "$tool"
    "$tool" --verify main >/dev/null
    echo 'puts [info patchlevel]' | "$shell" | grep -q "^$version\."
    if [ ! -e "/usr/lib/stowcask/runtimes/linux-aarch64/$tool" ]; then
        echo "package-test.sh: the package carries no aarch64 runtime $tool (build the preset arm64 before it): $tool -target linux-aarch64 not checked"
    elif ! emulated; then
        echo "package-test.sh: SKIPPED $tool -target linux-aarch64: this kernel cannot start aarch64 programs through qemu"
    else
        wrapRun "$tool" -target linux-aarch64
        "$tool" --list main | grep -qx 'target: linux-aarch64'
        echo "package-test.sh: the installed $tool wraps the example for linux-aarch64, which runs through qemu"
    fi
done
cd /
dpkg -r stowcask >/dev/null
if [ -e /usr/bin/stowcasktclsh ] || [ -e /usr/lib/stowcask ]; then
    echo "package-test.sh: the package left files behind" >&2
    exit 1
fi
echo "package-test.sh: the package installs, wraps and runs the example, and removes cleanly"

if [ -x "$top/build-arm64/stowcasktclsh" ]; then
    (cd "$top/build-arm64" && cpack -G DEB >/dev/null)
    deb=$(ls "$top"/build-arm64/stowcask_*_arm64.deb)
    [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ]
    if emulated; then
        mkdir "$work/arm64"
        dpkg-deb -x "$deb" "$work/arm64"
        cp -r "$top/examples/demo" "$work/arm64/demo"
        cd "$work/arm64/demo"
        for engine in $engines; do
            nameEngine "$engine"
            [ -x "$top/build-arm64/$tool" ] || continue
            [ -x "$work/arm64/usr/lib/stowcask/$gui" ]
            wrapRun "$work/arm64/usr/bin/$tool"
            echo 'puts [info patchlevel]' | "$work/arm64/usr/bin/$shell" | grep -q "^$version\."
        done
        cd /
        echo "package-test.sh: the arm64 package's tools wrap and run the example through qemu"
    else
        echo "package-test.sh: SKIPPED running the arm64 package: this kernel cannot start aarch64 programs through qemu"
    fi
fi
