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
#   scripts/deps.sh arm64     also the Linux aarch64 cross build: the cross
#                             compilers, the target's X libraries (Debian
#                             multiarch: adds the arm64 architecture to
#                             dpkg) and qemu, registered with the kernel's
#                             binfmt_misc so that aarch64 programs run as
#                             any other
# Several extras may be named at once: scripts/deps.sh windows fuzz lint.
set -eu

# binfmt: lets the kernel start aarch64 programs through qemu-aarch64
# (argument 0 preserved, which chooses the runtime's role), the way the
# tests start every program. Registered once per boot. Where the kernel
# does not let it (not root, a container without binfmt_misc), it says so
# and goes on: scripts/test.sh then skips the arm64 tests, saying why.
binfmt() {
    reg=/proc/sys/fs/binfmt_misc
    [ -e $reg/qemu-aarch64 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "deps.sh: aarch64 programs are not registered with binfmt_misc (run as root)" >&2
        return 0
    fi
    if { [ -e $reg/register ] || mount -t binfmt_misc binfmt_misc $reg; } \
        && cat /usr/lib/binfmt.d/qemu-aarch64.conf > $reg/register; then
        echo "deps.sh: registered qemu-aarch64 with binfmt_misc"
    else
        echo "deps.sh: could not register qemu-aarch64 with binfmt_misc" >&2
    fi
}

arm64=0
packages="cmake g++ make dpkg-dev tcl8.6 tcl8.6-dev zlib1g-dev libgtest-dev \
libbenchmark-dev hyperfine util-linux tk8.6 tk8.6-dev xvfb x11-apps imagemagick \
tcllib icoutils elfutils llvm-14"
for extra in "$@"; do
    case $extra in
    windows) packages="$packages gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine wine64 locales \
        osslsigncode openssl xdotool" ;;
    fuzz) packages="$packages clang-14 libclang-rt-14-dev" ;;
    lint) packages="$packages clang-format-14 clang-tidy-14 shellcheck" ;;
    arm64) packages="$packages g++-aarch64-linux-gnu qemu-user-static libx11-dev:arm64 \
        libxft-dev:arm64 libxss-dev:arm64 libxext-dev:arm64 libfontconfig-dev:arm64 \
        libfreetype-dev:arm64 zlib1g-dev:arm64"
        arm64=1 ;;
    *) echo "deps.sh: unknown extra \"$extra\" (windows, fuzz, lint, arm64)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    [ "$arm64" = 0 ] || binfmt
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "deps.sh: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
echo "deps.sh: installing$missing"
export DEBIAN_FRONTEND=noninteractive
if [ "$arm64" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
fi
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
[ "$arm64" = 0 ] || binfmt
