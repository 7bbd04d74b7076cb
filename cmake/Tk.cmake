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
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fetch-tk-source.sh ${_cache}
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
endif()
