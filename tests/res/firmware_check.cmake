# Checks the firmware-folder check of cmake/Firmware.cmake in script mode: a folder with the five
# images of the right sizes passes; a wrong size and a missing file stop it, each named with the
# size expected and the size found, and nothing is said about the good files.
#   cmake -DFIRMWARE_CMAKE=... -DWORK=... -P firmware_check.cmake
include("${FIRMWARE_CMAKE}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(_list ${Q8_FIRMWARE_IMAGES})
while(_list)
  list(POP_FRONT _list _name _size)
  string(REPEAT "x" ${_size} _bytes)
  file(WRITE "${WORK}/${_name}" "${_bytes}")
endwhile()

function(run_check out_rc out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DQ8_FIRMWARE_DIR=${WORK} -P "${FIRMWARE_CMAKE}"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_rc} ${_rc} PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

run_check(_rc _text)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "a complete folder was refused: ${_text}")
endif()

string(REPEAT "x" 1000 _short)
file(WRITE "${WORK}/preset.bin" "${_short}")
file(REMOVE "${WORK}/submcu.bin")
run_check(_rc _text)
string(REGEX REPLACE "[ \n]+" " " _text "${_text}")  # CMake wraps long messages
if(_rc EQUAL 0)
  message(FATAL_ERROR "a wrong folder was accepted")
endif()
foreach(_want "${WORK}/preset.bin: expected 110592 bytes, actual 1000 bytes"
              "${WORK}/submcu.bin: expected 20480 bytes, actual: missing")
  string(FIND "${_text}" "${_want}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "missing '${_want}' in: ${_text}")
  endif()
endforeach()
foreach(_good boot.bin system.bin system-version.bin)
  string(FIND "${_text}" "/${_good}:" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "${_good} has the right size but was named: ${_text}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
