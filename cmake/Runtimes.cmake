# Runtimes.cmake --
#
# Where the runtimes of every target meet. The tool looks for a runtime of
# another platform in runtimes/PLATFORM/ beside its own executable
# (library/stowcaskWRAP.tcl, _stowcask_runtimes):
# - a cross build (the windows and arm64 presets) copies its runtimes of
#   each engine, after building them, into runtimes/PLATFORM/ beside
#   STOWCASK_HOST_TOOL, the build host's tool; STOWCASK_PLATFORM, the platform's name as
#   -target gives it, comes from the toolchain file;
# - the install layout carries what the build host's runtimes/ holds then
#   in <libdir>/stowcask/runtimes/ (see CMakeLists.txt).

set(STOWCASK_HOST_TOOL "" CACHE FILEPATH
    "The build host's stowcasktclsh, built with the same scrambler key: the cross build's runtimes go to runtimes/PLATFORM/ beside it, and the cross-wrapping tests use it")

if(CMAKE_CROSSCOMPILING AND STOWCASK_HOST_TOOL AND STOWCASK_PLATFORM)
  get_filename_component(_hostDir ${STOWCASK_HOST_TOOL} DIRECTORY)
  set(STOWCASK_HOST_RUNTIMES ${_hostDir}/runtimes/${STOWCASK_PLATFORM})
  set(_runtimes stowcasktclsh stowcaskwish)
  if(TARGET stowcask9tclsh)
    list(APPEND _runtimes stowcask9tclsh stowcask9wish)
  endif()
  foreach(_runtime ${_runtimes})
    add_custom_command(TARGET ${_runtime} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${STOWCASK_HOST_RUNTIMES}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_runtime}>
              ${STOWCASK_HOST_RUNTIMES}/
      VERBATIM)
  endforeach()
endif()
