# aarch64-linux-gnu.cmake --
#
# Toolchain file of the Linux aarch64 cross build: 64-bit ARM Linux
# programs built on an x86_64 host with Debian's aarch64-linux-gnu
# compilers, run here under qemu's user-mode emulation. Used by the
# "arm64" preset (cmake --preset arm64).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(STOWCASK_CROSS_HOST aarch64-linux-gnu)
# The platform's name, as the tool's -target gives it, and Debian's.
set(STOWCASK_PLATFORM linux-aarch64)
set(STOWCASK_DEB_ARCHITECTURE arm64)
set(CMAKE_C_COMPILER ${STOWCASK_CROSS_HOST}-gcc)
set(CMAKE_CXX_COMPILER ${STOWCASK_CROSS_HOST}-g++)
set(CMAKE_AR ${STOWCASK_CROSS_HOST}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${STOWCASK_CROSS_HOST}-ranlib CACHE FILEPATH "Archive indexer")

# The target's C library and dynamic loader live in the cross sysroot;
# the emulator finds them there (what QEMU_LD_PREFIX says for programs
# that the kernel hands to qemu by their ELF machine).
set(STOWCASK_CROSS_SYSROOT /usr/${STOWCASK_CROSS_HOST})
set(STOWCASK_CROSS_LOADER /lib/ld-linux-aarch64.so.1)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${STOWCASK_CROSS_SYSROOT})

# Libraries and headers come from the cross environment only, or from
# Debian's multiarch directories of the target; programs (tclsh, qemu)
# from the build host.
set(CMAKE_FIND_ROOT_PATH ${STOWCASK_CROSS_SYSROOT} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${STOWCASK_CROSS_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
