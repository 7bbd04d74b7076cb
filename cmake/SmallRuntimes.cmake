# SmallRuntimes.cmake --
#
# What makes the Linux runtimes of a release build smaller, for every
# engine and both runtimes (console and GUI):
#   STOWCASK_SMALL_RUNTIMES  ON for a Release build for Linux without
#                            sanitizers or fuzzing; the debug, sanitized
#                            and fuzz builds and Windows stay as they are
#   STOWCASK_SMALL_COMPILE_OPTIONS
#                            the core library's code compiled for size,
#                            each function and object in a section of its
#                            own (what no role reaches is dropped at link)
#   STOWCASK_SMALL_LINK_OPTIONS
#                            the runtimes' link: unreachable sections
#                            dropped, no symbol table (nothing reads it:
#                            extensions resolve Tcl through its stubs, the
#                            launcher finds its attachments by the
#                            section headers, which stay)
#   stowcask_without_unwind_tables(TARGET ...)
#                            the imported static C libraries of Tcl and Tk
#                            linked from a copy without their unwind
#                            tables (.eh_frame)
#
# The unwind tables of C code are read only when a C++ exception passes
# through it. No exception passes through Tcl or Tk here: every native
# command catches what its own code throws before it returns to Tcl, and
# what escaped one would end the process either way, because no handler
# waits above Tcl's frames. The libraries themselves, and with them Tcl's
# own tclsh and wish and the sanitized builds that link them, keep their
# tables.

set(STOWCASK_SMALL_RUNTIMES OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT WIN32
   AND NOT (STOWCASK_SANITIZE OR STOWCASK_TSAN OR STOWCASK_FUZZ))
  set(STOWCASK_SMALL_RUNTIMES ON)
endif()
set(STOWCASK_SMALL_COMPILE_OPTIONS)
set(STOWCASK_SMALL_LINK_OPTIONS)
if(STOWCASK_SMALL_RUNTIMES)
  set(STOWCASK_SMALL_COMPILE_OPTIONS -Os -ffunction-sections -fdata-sections)
  set(STOWCASK_SMALL_LINK_OPTIONS -Wl,--gc-sections -s)
endif()

# stowcask_without_unwind_tables(TARGET ...): for each imported static
# library, a copy without .eh_frame (under the same file name, which
# cmake/coldtext.ld matches) in BUILD_DIR/nounwind/TARGET/, made when the
# library changes, becomes the library the target names. Nothing happens
# outside small-runtime builds.
function(stowcask_without_unwind_tables)
  if(NOT STOWCASK_SMALL_RUNTIMES)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "stowcask_without_unwind_tables: no objcopy for this toolchain")
  endif()
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(library ${target} IMPORTED_LOCATION)
    get_filename_component(name ${library} NAME)
    string(REPLACE "::" "_" dir ${target})
    set(copy ${CMAKE_BINARY_DIR}/nounwind/${dir}/${name})
    add_custom_command(
      OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/nounwind/${dir}
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.eh_frame ${library} ${copy}
      DEPENDS ${library}
      COMMENT "Copying ${name} without its unwind tables"
      VERBATIM)
    add_custom_target(${dir}_nounwind DEPENDS ${copy})
    # The copy is made after the library is (the external projects).
    get_target_property(builders ${target} MANUALLY_ADDED_DEPENDENCIES)
    if(builders)
      add_dependencies(${dir}_nounwind ${builders})
    endif()
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${copy})
    add_dependencies(${target} ${dir}_nounwind)
  endforeach()
endfunction()
