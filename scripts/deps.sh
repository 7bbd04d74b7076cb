#!/bin/sh
# deps.sh -- installs with apt-get what building and testing stowCask
# needs and this machine lacks; does nothing when everything is there.
#
#   scripts/deps.sh           the Linux build, its tests and benchmarks
#                             (every program a test needs: a missing one
#                             fails the tests under CI, see doc/testing.md)
#   scripts/deps.sh windows   also the Windows cross build and Wine
#   scripts/deps.sh fuzz      also clang and libFuzzer (scripts/fuzz.sh)
#   scripts/deps.sh lint      also clang-format, clang-tidy and shellcheck
#                             (scripts/lint.sh)
# Several extras may be named at once: scripts/deps.sh windows fuzz lint.
set -eu

packages="cmake g++ make dpkg-dev tcl8.6 tcl8.6-dev zlib1g-dev libgtest-dev \
libbenchmark-dev hyperfine util-linux tk8.6 tk8.6-dev xvfb x11-apps imagemagick \
tcllib icoutils elfutils llvm-14"
for extra in "$@"; do
    case $extra in
    windows) packages="$packages gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine wine64 locales \
        osslsigncode openssl xdotool" ;;
    fuzz) packages="$packages clang-14 libclang-rt-14-dev" ;;
    lint) packages="$packages clang-format-14 clang-tidy-14 shellcheck" ;;
    *) echo "deps.sh: unknown extra \"$extra\" (windows, fuzz, lint)" >&2; exit 2 ;;
    esac
done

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
