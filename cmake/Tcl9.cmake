# Tcl9.cmake --
#
# Finds what the build needs of the second engine, Tcl 9.0 and Tk 9.0:
#   Tcl9::static        the static Tcl 9 library (with its libtommath) and
#                       the system libraries it needs
#   Tcl9::stub          Tcl 9's stub library, for the test extensions
#   Tk9::static         the static Tk 9 library (X11, Xft and fontconfig
#                       stay dynamic)
#   STOWCASK_TCLSH9, STOWCASK_WISH9
#                       the plain tclsh and wish of the same source and
#                       build, the yardsticks of the end-to-end tests, of
#                       Tcl's own tests and of the benchmarks (Linux)
#   STOWCASK_TCLSH90S   Tcl's own static tclsh90s.exe, the Wine tests'
#                       yardstick (Windows)
#   STOWCASK_TCL9_SOURCE_DIR, STOWCASK_TK9_SOURCE_DIR
#                       the upstream trees whose library/ is compiled in;
#                       fetched from Debian's source packages when unset.
#
# This Debian release has no Tcl 9, and the binary packages of the
# development suites need a newer C library: Tcl 9 and Tk 9 are built
# from source, statically, once per build directory, as the external
# projects tcl9 and tk9 (for Windows tcl9_win and tk9_win, below).

set(STOWCASK_TCL9_SOURCE_DIR "" CACHE PATH
    "Unpacked Tcl 9.0 source tree (fetched from Debian's source package tcl9.0 when empty)")
set(STOWCASK_TK9_SOURCE_DIR "" CACHE PATH
    "Unpacked Tk 9.0 source tree (fetched from Debian's source package tk9.0 when empty)")
# Another build directory of this tree whose Tcl 9 and Tk 9 are built
# already (its tcl9/, tk9/ and tcl9-install/): the sanitized builds link
# those instead of building the same trees again, as Tcl 8.6
# comes from Debian's library for every build.
set(STOWCASK_TCL9_PREBUILT "" CACHE PATH
    "A build directory whose Tcl 9 and Tk 9 are linked instead of building them again")
# The development suites that serve tcl9.0 and tk9.0, in the order tried.
set(STOWCASK_TCL9_SUITES forky sid)

foreach(_pkg tcl tk)
  string(TOUPPER ${_pkg} _PKG)
  if(NOT STOWCASK_${_PKG}9_SOURCE_DIR)
    execute_process(
      COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source.sh ${_pkg}9.0
              ${CMAKE_SOURCE_DIR}/.cache/${_pkg}9 ${STOWCASK_TCL9_SUITES}
      OUTPUT_VARIABLE _tree OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_tree}/library")
      message(FATAL_ERROR "Could not fetch the ${_pkg}9.0 source package; set STOWCASK_${_PKG}9_SOURCE_DIR")
    endif()
    set(STOWCASK_${_PKG}9_SOURCE_DIR ${_tree} CACHE PATH "Unpacked ${_pkg}9.0 source tree" FORCE)
  endif()
  message(STATUS "${_pkg} 9 library scripts from ${STOWCASK_${_PKG}9_SOURCE_DIR}/library")
endforeach()

# Windows: Tcl 9 and Tk 9 are cross-built with mingw-w64 from the same
# trees, once per build directory, as the external projects tcl9_win and
# tk9_win, beside Tcl 8.6's tcl_win and tk_win (Tcl.cmake, Tk.cmake): a
# static libtcl90.a holding the core, zlib, libtommath and the registry
# and dde extensions; libtclstub.a, through which Tk and those extensions
# call Tcl; a static libtcl9tk90.a; and Tcl's own static shell
# tclsh90s.exe, the yardstick of the Wine tests and of the start-up
# benchmark (STOWCASK_TCLSH90S).
if(WIN32)
  if(STOWCASK_TCL9_PREBUILT)
    message(FATAL_ERROR "STOWCASK_TCL9_PREBUILT: ${STOWCASK_TCL9_PREBUILT} holds a Tcl 9 of the build host, which the Windows build cannot link")
  endif()
  include(ExternalProject)
  set(_tcl9win ${CMAKE_BINARY_DIR}/tcl9-win)
  set(_tk9win ${CMAKE_BINARY_DIR}/tk9-win)
  stowcask_source_build(tcl9_win
    SOURCE_DIR ${STOWCASK_TCL9_SOURCE_DIR}
    BINARY_DIR ${_tcl9win}
    CONFIGURE_COMMAND ${STOWCASK_TCL9_SOURCE_DIR}/win/configure
        --host=${STOWCASK_MINGW_HOST} --disable-shared --enable-64bit
    BUILD_COMMAND ${_make} libtclstub.a libtcl90.a tclsh90s.exe
    BUILD_BYPRODUCTS ${_tcl9win}/libtcl90.a ${_tcl9win}/libtclstub.a
                     ${_tcl9win}/tclsh90s.exe)
  stowcask_source_build(tk9_win
    SOURCE_DIR ${STOWCASK_TK9_SOURCE_DIR}
    BINARY_DIR ${_tk9win}
    CONFIGURE_COMMAND ${STOWCASK_TK9_SOURCE_DIR}/win/configure
        --host=${STOWCASK_MINGW_HOST} --disable-shared --enable-64bit
        --with-tcl=${_tcl9win}
    BUILD_COMMAND ${_make} libtcl9tk90.a
    BUILD_BYPRODUCTS ${_tk9win}/libtcl9tk90.a
    DEPENDS tcl9_win)
  set(_tcl9include ${STOWCASK_TCL9_SOURCE_DIR}/generic)
  set(STOWCASK_TCL9_INCLUDE_DIR ${_tcl9include})
  add_library(Tcl9::stub STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl9::stub PROPERTIES
    IMPORTED_LOCATION ${_tcl9win}/libtclstub.a
    INTERFACE_INCLUDE_DIRECTORIES "${_tcl9include}"
    INTERFACE_COMPILE_DEFINITIONS STATIC_BUILD)
  add_dependencies(Tcl9::stub tcl9_win)
  # NETAPI32 and USERENV are loaded when Tcl first calls them, as for
  # Tcl 8.6 (DelayLoad.cmake); -static and zlib.h as there.
  include(DelayLoad)
  stowcask_delay_import(_tcl9_delayed netapi32 userenv)
  add_library(Tcl9::static STATIC IMPORTED GLOBAL)
  set_target_properties(Tcl9::static PROPERTIES
    IMPORTED_LOCATION ${_tcl9win}/libtcl90.a
    INTERFACE_INCLUDE_DIRECTORIES
      "${_tcl9include};${STOWCASK_TCL9_SOURCE_DIR}/compat/zlib"
    INTERFACE_COMPILE_DEFINITIONS STATIC_BUILD
    INTERFACE_LINK_LIBRARIES
      "Tcl9::stub;${_tcl9_delayed};ws2_32;ole32;uuid;shell32;advapi32;user32"
    INTERFACE_LINK_OPTIONS -static)
  add_dependencies(Tcl9::static tcl9_win)
  add_library(Tk9::static STATIC IMPORTED GLOBAL)
  set_target_properties(Tk9::static PROPERTIES
    IMPORTED_LOCATION ${_tk9win}/libtcl9tk90.a
    INTERFACE_INCLUDE_DIRECTORIES
      "${STOWCASK_TK9_SOURCE_DIR}/generic;${STOWCASK_TK9_SOURCE_DIR}/xlib"
    INTERFACE_LINK_LIBRARIES
      "Tcl9::static;gdi32;comdlg32;imm32;comctl32;shell32;uuid;ole32;oleaut32;winspool")
  add_dependencies(Tk9::static tk9_win)
  set(STOWCASK_TCLSH90S ${_tcl9win}/tclsh90s.exe)
  return()
endif()

include(ExternalProject)
# Whether the prebuilt directory has everything; else the trees are built
# here.
set(_prebuilt "")
if(STOWCASK_TCL9_PREBUILT)
  set(_prebuilt ${STOWCASK_TCL9_PREBUILT})
  foreach(_file tcl9/libtcl9.0.a tcl9/libtclstub.a tcl9/tclsh tk9/libtcl9tk9.0.a tk9/wish
          tcl9-install/include/tcl.h tcl9-install/include/tk.h)
    if(NOT EXISTS ${STOWCASK_TCL9_PREBUILT}/${_file})
      message(STATUS "Tcl 9: ${STOWCASK_TCL9_PREBUILT}/${_file} is missing; building Tcl 9 and Tk 9 here")
      set(_prebuilt "")
      break()
    endif()
  endforeach()
endif()
set(_built9 ${CMAKE_BINARY_DIR})
if(_prebuilt)
  set(_built9 ${_prebuilt})
  message(STATUS "Tcl 9 and Tk 9 as built in ${_prebuilt}")
endif()
set(_tcl9 ${_built9}/tcl9)
set(_tk9 ${_built9}/tk9)
# The public headers of both, installed apart from the source trees: the
# trees' generic/ holds Tcl's own regex.h, which would stand in for the
# C library's wherever a source includes <regex.h>.
set(_include9 ${_built9}/tcl9-install/include)
set(STOWCASK_TCL9_INCLUDE_DIR ${_include9})
# Linux on another processor (the arm64 preset): the same trees are
# cross-built below, as Tcl.cmake's tcl_cross and Tk.cmake's tk_cross
# build 8.6, into the same places and under the same names as on the
# build host: the static libraries, the stub library, and the target's own
# tclsh and wish (their script libraries attached as zip archives, as
# Tcl 9 builds them), the yardsticks of the end-to-end tests and of the
# start-up benchmark, which run under qemu. X11, Xft and fontconfig are
# the target's, from Debian's multiarch packages (scripts/deps.sh arm64).
set(_tcl9cross)
set(_tk9cross)
set(_tk9env)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  if(_prebuilt)
    message(FATAL_ERROR "STOWCASK_TCL9_PREBUILT: ${_prebuilt} holds a Tcl 9 of the build host, which a cross build cannot link")
  endif()
  set(_multiarch /usr/lib/${STOWCASK_CROSS_HOST})
  set(_tcl9cross --host=${STOWCASK_CROSS_HOST})
  set(_tk9cross --host=${STOWCASK_CROSS_HOST} --x-includes=/usr/include
      --x-libraries=${_multiarch})
  set(_tk9env ${CMAKE_COMMAND} -E env
      PKG_CONFIG_LIBDIR=${_multiarch}/pkgconfig:/usr/share/pkgconfig)
endif()

if(_prebuilt)
  add_custom_target(tcl9)
  add_custom_target(tk9)
else()
  stowcask_source_build(tcl9
    SOURCE_DIR ${STOWCASK_TCL9_SOURCE_DIR}
    BINARY_DIR ${_tcl9}
    CONFIGURE_COMMAND ${STOWCASK_TCL9_SOURCE_DIR}/unix/configure ${_tcl9cross}
        --disable-shared --enable-64bit --prefix=${CMAKE_BINARY_DIR}/tcl9-install
    BUILD_COMMAND ${_make} libtcl9.0.a libtclstub.a tclsh
    INSTALL_TARGET install-headers
    BUILD_BYPRODUCTS ${_tcl9}/libtcl9.0.a ${_tcl9}/libtclstub.a ${_tcl9}/tclsh)
  stowcask_source_build(tk9
    SOURCE_DIR ${STOWCASK_TK9_SOURCE_DIR}
    BINARY_DIR ${_tk9}
    CONFIGURE_COMMAND ${_tk9env} ${STOWCASK_TK9_SOURCE_DIR}/unix/configure ${_tk9cross}
        --disable-shared --enable-64bit --with-tcl=${_tcl9} --prefix=${CMAKE_BINARY_DIR}/tcl9-install
    BUILD_COMMAND ${_make} libtcl9tk9.0.a wish
    INSTALL_TARGET install-headers
    BUILD_BYPRODUCTS ${_tk9}/libtcl9tk9.0.a ${_tk9}/wish
    DEPENDS tcl9)
endif()

find_library(ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)
find_package(Threads REQUIRED)
find_package(X11 REQUIRED)
find_library(XFT_LIBRARY NAMES Xft REQUIRED)
find_library(FONTCONFIG_LIBRARY NAMES fontconfig REQUIRED)
find_library(FREETYPE_LIBRARY NAMES freetype REQUIRED)
file(MAKE_DIRECTORY ${_include9})
set(_tcl9include ${_include9})
add_library(Tcl9::stub STATIC IMPORTED GLOBAL)
set_target_properties(Tcl9::stub PROPERTIES
  IMPORTED_LOCATION ${_tcl9}/libtclstub.a
  INTERFACE_INCLUDE_DIRECTORIES "${_tcl9include}")
add_dependencies(Tcl9::stub tcl9)
add_library(Tcl9::static STATIC IMPORTED GLOBAL)
set_target_properties(Tcl9::static PROPERTIES
  IMPORTED_LOCATION ${_tcl9}/libtcl9.0.a
  INTERFACE_INCLUDE_DIRECTORIES "${_tcl9include}"
  INTERFACE_COMPILE_DEFINITIONS STATIC_BUILD
  INTERFACE_LINK_LIBRARIES "${ZLIB_STATIC_LIBRARY};Threads::Threads;${CMAKE_DL_LIBS};m")
add_dependencies(Tcl9::static tcl9)
add_library(Tk9::static STATIC IMPORTED GLOBAL)
set_target_properties(Tk9::static PROPERTIES
  IMPORTED_LOCATION ${_tk9}/libtcl9tk9.0.a
  INTERFACE_INCLUDE_DIRECTORIES ${_include9}
  INTERFACE_LINK_LIBRARIES
    "Tcl9::static;${X11_X11_LIB};${X11_Xss_LIB};${X11_Xext_LIB};${XFT_LIBRARY};${FONTCONFIG_LIBRARY};${FREETYPE_LIBRARY}")
add_dependencies(Tk9::static tk9)
set(STOWCASK_TCLSH9 ${_tcl9}/tclsh)
set(STOWCASK_WISH9 ${_tk9}/wish)
