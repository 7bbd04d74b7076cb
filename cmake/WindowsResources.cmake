# WindowsResources.cmake --
#
# The Windows runtimes' own resources, from one template
# (resources/stowcask.rc.in) configured for each runtime: an icon drawn at
# build time by scripts/mkicon.tcl (bitmaps of 16, 32 and 48 pixels and a
# PNG of 256), the version information of the project's version under the
# runtime's name, and the default manifest (common controls 6, DPI
# awareness, long paths), compiled by the mingw resource compiler into the
# executable.
#
#   stowcask_windows_resources(target NAME name DESCRIPTION text
#                              [ICON_NAME id] [INCLUDE file.rc])
#
# NAME is the executable's name without ".exe"; ICON_NAME the name of the
# icon group (default 1: the first in directory order is the one the
# shell shows, and the one the wrapping tool's -icon replaces); INCLUDE a
# resource script included in front (Tk's own resources, for the GUI
# runtime).

function(stowcask_windows_resources target)
  cmake_parse_arguments(RC "" "NAME;DESCRIPTION;ICON_NAME;INCLUDE" "" ${ARGN})
  if(NOT RC_ICON_NAME)
    set(RC_ICON_NAME 1)
  endif()
  enable_language(RC)
  set(_dir ${CMAKE_BINARY_DIR}/generated/resources)
  file(MAKE_DIRECTORY ${_dir})
  set(STOWCASK_ICON ${_dir}/stowcask.ico)
  set(STOWCASK_MANIFEST ${_dir}/stowcask.manifest)
  # The icon is drawn once, for every runtime.
  if(NOT TARGET stowcask_icon)
    add_custom_command(
      OUTPUT ${STOWCASK_ICON}
      COMMAND ${TCLSH_HOST} ${CMAKE_SOURCE_DIR}/scripts/mkicon.tcl ${STOWCASK_ICON}
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/mkicon.tcl
      COMMENT "Drawing the runtime's icon"
      VERBATIM)
    add_custom_target(stowcask_icon DEPENDS ${STOWCASK_ICON})
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/resources/stowcask.manifest ${STOWCASK_MANIFEST} @ONLY)
  set(STOWCASK_RC_NAME ${RC_NAME})
  set(STOWCASK_RC_DESCRIPTION ${RC_DESCRIPTION})
  set(STOWCASK_RC_ICON_NAME ${RC_ICON_NAME})
  if(RC_INCLUDE)
    set(STOWCASK_RC_INCLUDE "#include \"${RC_INCLUDE}\"")
  else()
    set(STOWCASK_RC_INCLUDE "")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/resources/stowcask.rc.in ${_dir}/${RC_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${_dir}/${RC_NAME}.rc)
  add_dependencies(${target} stowcask_icon)
  set_source_files_properties(${_dir}/${RC_NAME}.rc PROPERTIES
    OBJECT_DEPENDS "${STOWCASK_ICON};${STOWCASK_MANIFEST}")
endfunction()
