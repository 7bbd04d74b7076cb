#!/bin/sh
# package-test.sh -- builds the Debian package of the default build, installs
# it on this machine with dpkg (as root), wraps the bundled example with the
# installed tool, reached through the package's symbolic links on PATH, runs
# it, and removes the package again. Leaves the machine as it found it.
set -eu
cd "$(dirname "$0")/.."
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
cp -r examples/demo "$work/demo"
cd "$work/demo"
# The tool as a user starts it: by its bare name from PATH.
PATH=/usr/bin:$PATH stowcasktclsh main.tcl lib/greet.tcl data/message.txt \
    images/logo.gif -p packages.lst
out=$(./main "package user")
echo "$out" | grep -q "Hello, package user" || { echo "$out"; exit 1; }
stowcasktclsh --verify main >/dev/null
echo 'puts [info patchlevel]' | stowcask | grep -q '^8\.6'
cd /
dpkg -r stowcask >/dev/null
if [ -e /usr/bin/stowcasktclsh ] || [ -e /usr/lib/stowcask ]; then
    echo "package-test.sh: the package left files behind" >&2
    exit 1
fi
echo "package-test.sh: the package installs, wraps and runs the example, and removes cleanly"
