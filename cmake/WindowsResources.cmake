# WindowsResources.cmake --
#
# The Windows runtime's own resources: an icon drawn at build time by
# cmake/mkicon.tcl (bitmaps of 16, 32 and 48 pixels and a PNG of 256), the
# version information of the project's version, and the default manifest
# (common controls 6, DPI awareness, long paths), compiled by the mingw
# resource compiler into the executable.
#
#   stowcask_windows_resources(target)

function(stowcask_windows_resources target)
  enable_language(RC)
  set(_dir ${CMAKE_BINARY_DIR}/generated/resources)
  file(MAKE_DIRECTORY ${_dir})
  set(STOWCASK_ICON ${_dir}/stowcask.ico)
  set(STOWCASK_MANIFEST ${_dir}/stowcask.manifest)
  add_custom_command(
    OUTPUT ${STOWCASK_ICON}
    COMMAND ${TCLSH_HOST} ${CMAKE_SOURCE_DIR}/cmake/mkicon.tcl ${STOWCASK_ICON}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/mkicon.tcl
    COMMENT "Drawing the runtime's icon"
    VERBATIM)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/stowcask.manifest ${STOWCASK_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/stowcask.rc.in ${_dir}/stowcask.rc @ONLY)
  target_sources(${target} PRIVATE ${_dir}/stowcask.rc)
  set_source_files_properties(${_dir}/stowcask.rc PROPERTIES
    OBJECT_DEPENDS "${STOWCASK_ICON};${STOWCASK_MANIFEST}")
endfunction()
