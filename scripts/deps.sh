#!/bin/sh
# deps.sh -- installs with apt-get what building and testing stowCask
# needs and this machine lacks; does nothing when everything is there.
#
#   scripts/deps.sh           the Linux build, its tests and benchmarks
#   scripts/deps.sh windows   also the Windows cross build and Wine
set -eu

packages="cmake g++ make dpkg-dev tcl8.6 tcl8.6-dev zlib1g-dev libgtest-dev \
libbenchmark-dev hyperfine util-linux"
if [ "${1:-}" = windows ]; then
    packages="$packages gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine wine64 \
icoutils osslsigncode openssl"
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "deps.sh: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
echo "deps.sh: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
