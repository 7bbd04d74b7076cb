# ScrambleKey.cmake --
#
# Turns the STOWCASK_SCRAMBLE_KEY setting (28 hexadecimal digits) into the
# generated header scramble_key.h. Executables built with different keys
# cannot read each other's scrambled records.

string(LENGTH "${STOWCASK_SCRAMBLE_KEY}" _len)
if(NOT _len EQUAL 28 OR NOT STOWCASK_SCRAMBLE_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "STOWCASK_SCRAMBLE_KEY must be 28 hexadecimal digits (14 bytes), got '${STOWCASK_SCRAMBLE_KEY}'")
endif()
set(_bytes "")
foreach(_i RANGE 0 26 2)
  string(SUBSTRING "${STOWCASK_SCRAMBLE_KEY}" ${_i} 2 _hex)
  string(APPEND _bytes "0x${_hex}, ")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/scramble_key.h CONTENT
"// Generated from the STOWCASK_SCRAMBLE_KEY build setting; do not edit.
#ifndef STOWCASK_SCRAMBLE_KEY_H
#define STOWCASK_SCRAMBLE_KEY_H
inline constexpr unsigned char ScrambleKey[14] = { ${_bytes}};
#endif
")
