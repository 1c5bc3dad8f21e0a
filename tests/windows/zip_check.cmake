# Runs the unpacked zip's q8updater-cli.exe under Wine (DIR: the zip's folder, unpacked by
# zip_unpack.cmake): --version names the version and the images, and --simulate execute updates
# the simulator.
cmake_minimum_required(VERSION 3.25)
set(_dir "${DIR}")
execute_process(COMMAND ${WINE} "${_dir}/q8updater-cli.exe" --version
                OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "q8updater-cli ${VERSION}, ${IMAGES}")
  message(FATAL_ERROR "--version: exit ${_rc}, said: ${_out}")
endif()
file(READ "${_dir}/README.txt" _readme)
if(NOT _readme MATCHES "${VERSION}")
  message(FATAL_ERROR "README.txt does not name version ${VERSION}")
endif()
# Notepad before Windows 10 shows a line that ends in LF alone run on into the next. Read as
# bytes: file(READ) drops every CR of a text.
file(READ "${_dir}/README.txt" _hex HEX)
string(REGEX REPLACE "(..)" "\\1;" _bytes "${_hex}")
string(REPLACE "0d;0a;" "crlf;" _bytes "${_bytes}")
list(FIND _bytes 0a _lf)
list(FIND _bytes 0d _cr)
if(NOT _lf EQUAL -1 OR NOT _cr EQUAL -1 OR NOT _bytes MATCHES "crlf;$")
  message(FATAL_ERROR "README.txt has a line that does not end in CR LF")
endif()
if(NOT _readme MATCHES "command prompt")
  message(FATAL_ERROR "README.txt does not say that q8updater-cli.exe runs from a command prompt")
endif()
execute_process(COMMAND ${WINE} "${_dir}/q8updater-cli.exe" --simulate --quiet execute
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "--simulate execute: exit ${_rc}\n${_out}\n${_err}")
endif()
# --wait finds the device there at once and runs the command.
execute_process(COMMAND ${WINE} "${_dir}/q8updater-cli.exe" --simulate --wait=30 version-check
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "SYSTEM:" OR NOT _err STREQUAL "")
  message(FATAL_ERROR "--simulate --wait=30 version-check: exit ${_rc}\n${_out}\n${_err}")
endif()
message(STATUS "the zip's q8updater-cli.exe ${VERSION} updated the simulator")
