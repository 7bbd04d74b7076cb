# DelayLoad.cmake --
#
# stowcask_delay_import(VAR NAME ...): for each Windows system library
# NAME (netapi32, userenv ...), a delay-import library built from the
# toolchain's import library; VAR receives their paths, to link in the
# place of the plain names.
#
# A DLL imported the plain way is loaded and initialised before the
# program starts; through a delay-import library it is loaded at the
# first call of one of its functions. Tcl calls NETAPI32 and USERENV only
# to find a user's home directory, which most runs never do, and under
# Wine loading each costs several milliseconds of every start.
#
# The definition file lists every function the import library offers
# (its __imp_ symbols), so any function Tcl calls links; an import
# library without any fails the configuration.

function(stowcask_delay_import var)
  set(_dir ${CMAKE_BINARY_DIR}/delayimport)
  file(MAKE_DIRECTORY ${_dir})
  set(_libs)
  foreach(_name ${ARGN})
    find_library(_import_${_name} NAMES lib${_name}.a REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} ${_import_${_name}}
      OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc ERROR_QUIET)
    string(REGEX MATCHALL "__imp_[A-Za-z0-9_@]+" _imports "${_symbols}")
    if(NOT _rc EQUAL 0 OR NOT _imports)
      message(FATAL_ERROR "no imports found in ${_import_${_name}}")
    endif()
    list(REMOVE_DUPLICATES _imports)
    list(TRANSFORM _imports REPLACE "^__imp_" "")
    string(TOUPPER ${_name} _dll)
    list(JOIN _imports "\n" _exports)
    file(WRITE ${_dir}/${_name}.def "LIBRARY ${_dll}.dll\nEXPORTS\n${_exports}\n")
    set(_lib ${_dir}/lib${_name}_delay.a)
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${_dir}/${_name}.def
      --output-delaylib ${_lib} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${_lib}")
    endif()
    list(APPEND _libs ${_lib})
  endforeach()
  set(${var} ${_libs} PARENT_SCOPE)
endfunction()
