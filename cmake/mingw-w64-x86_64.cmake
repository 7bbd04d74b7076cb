# mingw-w64-x86_64.cmake --
#
# Toolchain file of the Windows cross build: a 64-bit Windows console
# program built on Linux with Debian's mingw-w64 compilers. Used by the
# "windows" preset (cmake --preset windows).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STOWCASK_MINGW_HOST x86_64-w64-mingw32)
# The platform's name, as the tool's -target gives it.
set(STOWCASK_PLATFORM windows-x86_64)
set(CMAKE_C_COMPILER ${STOWCASK_MINGW_HOST}-gcc)
set(CMAKE_CXX_COMPILER ${STOWCASK_MINGW_HOST}-g++)
set(CMAKE_RC_COMPILER ${STOWCASK_MINGW_HOST}-windres)
set(CMAKE_AR ${STOWCASK_MINGW_HOST}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${STOWCASK_MINGW_HOST}-ranlib CACHE FILEPATH "Archive indexer")

# Libraries and headers come from the cross environment only; programs
# (tclsh, wine) from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${STOWCASK_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
