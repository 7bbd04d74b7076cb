# ScrambleKey.cmake --
#
# Turns a scrambler key (28 hexadecimal digits, 14 bytes) into a generated
# header scramble_key.h. The build's key is the STOWCASK_SCRAMBLE_KEY
# setting. Executables built with different keys cannot read each other's
# scrambled records.

function(stowcask_scramble_key_header key directory)
  string(LENGTH "${key}" _len)
  if(NOT _len EQUAL 28 OR NOT key MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "a scrambler key must be 28 hexadecimal digits (14 bytes), got '${key}'")
  endif()
  set(_bytes "")
  foreach(_i RANGE 0 26 2)
    string(SUBSTRING "${key}" ${_i} 2 _hex)
    string(APPEND _bytes "0x${_hex}, ")
  endforeach()
  file(CONFIGURE OUTPUT ${directory}/scramble_key.h CONTENT
"// Generated from a scrambler key setting; do not edit.
#ifndef STOWCASK_SCRAMBLE_KEY_H
#define STOWCASK_SCRAMBLE_KEY_H
inline constexpr unsigned char ScrambleKey[14] = { ${_bytes}};
#endif
")
endfunction()

stowcask_scramble_key_header("${STOWCASK_SCRAMBLE_KEY}" ${CMAKE_BINARY_DIR}/generated)
