#!/bin/sh
# test.sh -- installs what is missing, builds the default preset and runs
# the whole test suite (unit and end-to-end tests) with CTest; then
# cross-builds the Linux aarch64 executables (preset arm64) and the
# Windows ones (preset windows), runs the Windows tests under Wine and the
# aarch64 end-to-end tests under qemu. STOWCASK_WINDOWS=0 leaves the
# Windows part out, STOWCASK_ARM64=0 the aarch64 part. Where the kernel
# cannot start aarch64 programs through qemu, the aarch64 part is skipped
# with one line saying why.
set -eu
cd "$(dirname "$0")/.."
windows=${STOWCASK_WINDOWS:-1}
arm64=${STOWCASK_ARM64:-1}
extras=""
[ "$windows" = 1 ] && extras="$extras windows"
[ "$arm64" = 1 ] && extras="$extras arm64"
# shellcheck disable=SC2086
sh scripts/deps.sh $extras
cmake --preset default
cmake --build --preset default -j2
ctest --preset default -j2
if [ "$arm64" = 1 ]; then
    # The target's own dynamic loader, started by the kernel through qemu.
    loader=/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
    if ! "$loader" --version 2>/dev/null | grep -q '^ld.so'; then
        echo "test.sh: SKIPPED the arm64 part: this kernel cannot start aarch64 programs through qemu (binfmt_misc: scripts/deps.sh arm64 as root)"
        arm64=0
    else
        # Its runtimes go to build/runtimes/linux-aarch64/, which the Wine
        # tests' cross-wrapping uses too.
        cmake --preset arm64
        cmake --build --preset arm64 -j2
    fi
fi
if [ "$windows" = 1 ]; then
    # Both engines' runtimes; the Wine tests wrap across platforms with
    # build/stowcasktclsh and build/stowcask9tclsh.
    cmake --preset windows
    cmake --build --preset windows -j2
    ctest --preset windows -j2
fi
if [ "$arm64" = 1 ]; then
    ctest --preset arm64 -j2
fi
