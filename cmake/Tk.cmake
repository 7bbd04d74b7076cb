# Tk.cmake --
#
# Finds what the GUI runtime needs of Tk 8.6:
#   Tk::static          the static Tk library and the system libraries it
#                       needs (on Linux X11, Xft and fontconfig stay dynamic)
#   STOWCASK_TK_SOURCE_DIR
#                       the upstream Tk source tree whose library/ is compiled
#                       in; fetched from Debian's source package when unset.

set(STOWCASK_TK_SOURCE_DIR "" CACHE PATH
    "Unpacked Tk 8.6 source tree whose library/ is compiled in (fetched from Debian's source package when empty)")

if(NOT STOWCASK_TK_SOURCE_DIR)
  set(_cache ${CMAKE_SOURCE_DIR}/.cache/tk)
  execute_process(
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source.sh tk8.6 ${_cache}
    OUTPUT_VARIABLE _tree OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_tree}/library/tk.tcl")
    message(FATAL_ERROR "Could not fetch the Tk 8.6 source package; set STOWCASK_TK_SOURCE_DIR")
  endif()
  set(STOWCASK_TK_SOURCE_DIR ${_tree} CACHE PATH "Unpacked Tk 8.6 source tree" FORCE)
endif()
message(STATUS "Tk library scripts from ${STOWCASK_TK_SOURCE_DIR}/library")

# Linux: Debian's static libtk8.6.a (package tk8.6-dev). It calls Tcl
# through Tcl's stub table, which the static Tcl fills in.
#
# Linux on another processor (the arm64 preset): Tk is cross-built from
# the same source tree against the cross-built Tcl, as the external
# project tk_cross; X11, Xft and fontconfig are the target's, from
# Debian's multiarch packages (scripts/deps.sh arm64).
if(NOT TARGET Tk::static AND NOT WIN32 AND CMAKE_CROSSCOMPILING)
  set(_tkcross ${CMAKE_BINARY_DIR}/tk-cross)
  set(_multiarch /usr/lib/${STOWCASK_CROSS_HOST})
  stowcask_source_build(tk_cross
    SOURCE_DIR ${STOWCASK_TK_SOURCE_DIR}
    BINARY_DIR ${_tkcross}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env
        PKG_CONFIG_LIBDIR=${_multiarch}/pkgconfig:/usr/share/pkgconfig
        ${STOWCASK_TK_SOURCE_DIR}/unix/configure
        --host=${STOWCASK_CROSS_HOST} --disable-shared --enable-64bit
        --with-tcl=${_tclcross} --x-includes=/usr/include --x-libraries=${_multiarch}
    BUILD_COMMAND ${_make} libtk8.6.a
    BUILD_BYPRODUCTS ${_tkcross}/libtk8.6.a
    DEPENDS tcl_cross)
  set(TK_STATIC_LIBRARY ${_tkcross}/libtk8.6.a)
endif()
if(NOT TARGET Tk::static AND NOT WIN32)
  find_library(TK_STATIC_LIBRARY NAMES libtk8.6.a REQUIRED)
  find_package(X11 REQUIRED)
  find_library(XFT_LIBRARY NAMES Xft REQUIRED)
  find_library(FONTCONFIG_LIBRARY NAMES fontconfig REQUIRED)
  find_library(FREETYPE_LIBRARY NAMES freetype REQUIRED)
  add_library(Tk::static STATIC IMPORTED GLOBAL)
  set_target_properties(Tk::static PROPERTIES
    IMPORTED_LOCATION ${TK_STATIC_LIBRARY}
    INTERFACE_LINK_LIBRARIES
      "Tcl::stub;Tcl::static;${X11_X11_LIB};${X11_Xss_LIB};${X11_Xext_LIB};${XFT_LIBRARY};${FONTCONFIG_LIBRARY};${FREETYPE_LIBRARY}")
  if(TARGET tk_cross)
    set_property(TARGET Tk::static APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
                 ${STOWCASK_TK_SOURCE_DIR}/generic)
    add_dependencies(Tk::static tk_cross)
  endif()
endif()

# Windows: Tk 8.6 is cross-built from the same source tree against the
# cross-built Tcl (whose build directory holds its tclConfig.sh), once per
# build directory, as the external project tk_win: a static libtk86.a.
# Its resources (cursors, dialogs, the default "tk" icon) come from the
# tree's win/rc, which the GUI runtime's resource script includes
# (CMakeLists.txt, stowcask_add_engine).
if(NOT TARGET Tk::static AND WIN32)
  set(_tkwin ${CMAKE_BINARY_DIR}/tk-win)
  stowcask_source_build(tk_win
    SOURCE_DIR ${STOWCASK_TK_SOURCE_DIR}
    BINARY_DIR ${_tkwin}
    CONFIGURE_COMMAND ${STOWCASK_TK_SOURCE_DIR}/win/configure
        --host=${STOWCASK_MINGW_HOST} --disable-shared --enable-64bit
        --with-tcl=${_tclwin}
    BUILD_COMMAND ${_make} libtk86.a
    BUILD_BYPRODUCTS ${_tkwin}/libtk86.a
    DEPENDS tcl_win)
  add_library(Tk::static STATIC IMPORTED GLOBAL)
  set_target_properties(Tk::static PROPERTIES
    IMPORTED_LOCATION ${_tkwin}/libtk86.a
    INTERFACE_INCLUDE_DIRECTORIES
      "${STOWCASK_TK_SOURCE_DIR}/generic;${STOWCASK_TK_SOURCE_DIR}/xlib"
    INTERFACE_LINK_LIBRARIES
      "Tcl::static;gdi32;comdlg32;imm32;comctl32;shell32;uuid;ole32;oleaut32")
  add_dependencies(Tk::static tk_win)
endif()
