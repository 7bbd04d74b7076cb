# Tcl.cmake --
#
# Finds what the build needs of Tcl 8.6:
#   Tcl::static         the static interpreter library and its system libraries
#   TCLSH_HOST          a tclsh on the build host, for build-time generators
#   STOWCASK_TCL_SOURCE_DIR
#                       the upstream Tcl source tree whose library/ is compiled
#                       in; fetched from Debian's source package when unset.

find_program(TCLSH_HOST NAMES tclsh8.6 tclsh REQUIRED)

# How the external projects below (and Tk's) run make: as part of the
# build's own make, sharing its jobs, or on their own.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(_make "$(MAKE)")
else()
  set(_make make -j2)
endif()

# stowcask_source_build(NAME [INSTALL_TARGET TARGET] ARGS...) --
#   A third-party tree (Tcl's, Tk's) configured and built in a directory of
#   this build, as the external project NAME: nothing downloaded or
#   updated, nothing installed but make's INSTALL_TARGET when given, each
#   step's output logged and shown when it fails. ARGS go to
#   ExternalProject_Add as they are.
include(ExternalProject)
function(stowcask_source_build name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INSTALL_TARGET" "")
  if(arg_INSTALL_TARGET)
    ExternalProject_Add(${name} ${arg_UNPARSED_ARGUMENTS}
      DOWNLOAD_COMMAND "" UPDATE_COMMAND ""
      INSTALL_COMMAND ${_make} ${arg_INSTALL_TARGET}
      LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
  else()
    ExternalProject_Add(${name} ${arg_UNPARSED_ARGUMENTS}
      DOWNLOAD_COMMAND "" UPDATE_COMMAND "" INSTALL_COMMAND ""
      LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
  endif()
endfunction()

if(NOT STOWCASK_TCL_SOURCE_DIR)
  set(_cache ${CMAKE_SOURCE_DIR}/.cache/tcl)
  execute_process(
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source.sh tcl8.6 ${_cache}
    OUTPUT_VARIABLE _tree OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_tree}/library/init.tcl")
    message(FATAL_ERROR "Could not fetch the Tcl 8.6 source package; set STOWCASK_TCL_SOURCE_DIR")
  endif()
  set(STOWCASK_TCL_SOURCE_DIR ${_tree} CACHE PATH "Unpacked Tcl 8.6 source tree" FORCE)
endif()
message(STATUS "Tcl library scripts from ${STOWCASK_TCL_SOURCE_DIR}/library")

if(NOT TARGET Tcl::static AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_path(TCL_INCLUDE_DIR tcl.h PATHS /usr/include/tcl8.6 REQUIRED NO_DEFAULT_PATH)
  find_library(TCL_STATIC_LIBRARY NAMES libtcl8.6.a REQUIRED)
  find_library(TCL_STUB_LIBRARY NAMES libtclstub8.6.a REQUIRED)
  # zlib is linked statically too: a wrapped program asks nothing of the
  # host beyond the C library.
  find_library(ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)
  find_package(Threads REQUIRED)
  add_library(Tcl::static STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl::static PROPERTIES
    IMPORTED_LOCATION ${TCL_STATIC_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${TCL_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${ZLIB_STATIC_LIBRARY};Threads::Threads;${CMAKE_DL_LIBS};m")
  add_library(Tcl::stub STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl::stub PROPERTIES
    IMPORTED_LOCATION ${TCL_STUB_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${TCL_INCLUDE_DIR})
endif()

# Windows: Tcl is cross-built from the same source tree, once per build
# directory, as an external project: a static libtcl86.a holding the core,
# zlib and the registry and dde extensions; libtclstub86.a, which those
# extensions initialise through; and Tcl's own static shell tclsh86s.exe,
# the yardstick of the start-up benchmark.
if(NOT TARGET Tcl::static AND WIN32)
  include(ExternalProject)
  if(NOT STOWCASK_MINGW_HOST)
    set(STOWCASK_MINGW_HOST x86_64-w64-mingw32)
  endif()
  set(_tclwin ${CMAKE_BINARY_DIR}/tcl-win)
  stowcask_source_build(tcl_win
    SOURCE_DIR ${STOWCASK_TCL_SOURCE_DIR}
    BINARY_DIR ${_tclwin}
    CONFIGURE_COMMAND ${STOWCASK_TCL_SOURCE_DIR}/win/configure
        --host=${STOWCASK_MINGW_HOST} --disable-shared --enable-64bit
    BUILD_COMMAND ${_make} libtclstub86.a libtcl86.a tclsh86s.exe
    BUILD_BYPRODUCTS ${_tclwin}/libtcl86.a ${_tclwin}/libtclstub86.a
                     ${_tclwin}/tclsh86s.exe)
  add_library(Tcl::stub STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl::stub PROPERTIES
    IMPORTED_LOCATION ${_tclwin}/libtclstub86.a
    INTERFACE_INCLUDE_DIRECTORIES ${STOWCASK_TCL_SOURCE_DIR}/generic
    INTERFACE_COMPILE_DEFINITIONS STATIC_BUILD)
  add_dependencies(Tcl::stub tcl_win)
  add_library(Tcl::static STATIC IMPORTED GLOBAL)
  # NETAPI32 and USERENV are loaded when Tcl first calls them
  # (DelayLoad.cmake).
  include(DelayLoad)
  stowcask_delay_import(_tcl_delayed netapi32 userenv)
  # -static: the executable needs no MinGW DLLs beside it.
  # zlib.h: the store inflates with the zlib inside libtcl86.a.
  set_target_properties(Tcl::static PROPERTIES
    IMPORTED_LOCATION ${_tclwin}/libtcl86.a
    INTERFACE_INCLUDE_DIRECTORIES
      "${STOWCASK_TCL_SOURCE_DIR}/generic;${STOWCASK_TCL_SOURCE_DIR}/compat/zlib"
    INTERFACE_COMPILE_DEFINITIONS STATIC_BUILD
    INTERFACE_LINK_LIBRARIES
      "Tcl::stub;${_tcl_delayed};ws2_32;ole32;uuid;shell32;advapi32;user32"
    INTERFACE_LINK_OPTIONS -static)
  add_dependencies(Tcl::static tcl_win)
  set(STOWCASK_TCLSH86S ${_tclwin}/tclsh86s.exe)
endif()

# Linux on another processor (the arm64 preset): Tcl is cross-built from
# the same source tree, once per build directory, as the external project
# tcl_cross: a static libtcl8.6.a, libtclstub8.6.a for the test
# extensions, and Tcl's own tclsh for the target (STOWCASK_TARGET_TCLSH):
# the yardstick of the tests that load the target's extensions and of the
# start-up benchmark. The C library stays dynamic.
if(NOT TARGET Tcl::static AND NOT WIN32 AND CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_tclcross ${CMAKE_BINARY_DIR}/tcl-cross)
  stowcask_source_build(tcl_cross
    SOURCE_DIR ${STOWCASK_TCL_SOURCE_DIR}
    BINARY_DIR ${_tclcross}
    CONFIGURE_COMMAND ${STOWCASK_TCL_SOURCE_DIR}/unix/configure
        --host=${STOWCASK_CROSS_HOST} --disable-shared --enable-64bit
    BUILD_COMMAND ${_make} libtcl8.6.a libtclstub8.6.a tclsh
    BUILD_BYPRODUCTS ${_tclcross}/libtcl8.6.a ${_tclcross}/libtclstub8.6.a
                     ${_tclcross}/tclsh)
  # zlib is the target's, linked statically as on the build host.
  find_library(ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)
  find_package(Threads REQUIRED)
  add_library(Tcl::stub STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl::stub PROPERTIES
    IMPORTED_LOCATION ${_tclcross}/libtclstub8.6.a
    INTERFACE_INCLUDE_DIRECTORIES "${STOWCASK_TCL_SOURCE_DIR}/generic;${STOWCASK_TCL_SOURCE_DIR}/unix")
  add_dependencies(Tcl::stub tcl_cross)
  add_library(Tcl::static STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl::static PROPERTIES
    IMPORTED_LOCATION ${_tclcross}/libtcl8.6.a
    INTERFACE_INCLUDE_DIRECTORIES "${STOWCASK_TCL_SOURCE_DIR}/generic;${STOWCASK_TCL_SOURCE_DIR}/unix"
    INTERFACE_COMPILE_DEFINITIONS STATIC_BUILD
    INTERFACE_LINK_LIBRARIES "${ZLIB_STATIC_LIBRARY};Threads::Threads;${CMAKE_DL_LIBS};m")
  add_dependencies(Tcl::static tcl_cross)
  set(STOWCASK_TARGET_TCLSH ${_tclcross}/tclsh)
endif()
