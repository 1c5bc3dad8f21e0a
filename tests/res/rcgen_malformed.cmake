# Runs q8rcgen on one malformed script and checks that it fails with the message that the
# script's first line announces ("// expect: FILE:LINE: message", FILE beside the script).
#   cmake -DRCGEN=... -DFIXTURE=... -DOUT=... -P rcgen_malformed.cmake
file(STRINGS "${FIXTURE}" _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^// expect: (.+)$")
  message(FATAL_ERROR "${FIXTURE} does not say which error it expects")
endif()
get_filename_component(_dir "${FIXTURE}" DIRECTORY)
set(_expected "${_dir}/${CMAKE_MATCH_1}")
execute_process(
  COMMAND "${RCGEN}" --cpp "${OUT}.cpp" --asm "${OUT}.S" "${FIXTURE}"
  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_VARIABLE _out)
string(STRIP "${_err}" _err)
if(NOT _rc EQUAL 1)
  message(FATAL_ERROR "q8rcgen exited with '${_rc}', expected 1; stderr: ${_err}")
endif()
if(NOT _err STREQUAL _expected)
  message(FATAL_ERROR "q8rcgen said\n  ${_err}\nexpected\n  ${_expected}")
endif()
