# Packs the Windows programs of a build into a zip: q8updater.exe, q8updater-cli.exe (stripped)
# and README.txt, in a folder named after the zip.
#   cmake -DBUILD=build-win -DSOURCE=. -DOUT=dist/q8updater-VERSION-windows-x64.zip -P PackageWindows.cmake
# The folder and zip names take VERSION from the build; OUT may name a folder, where the zip then
# goes under its usual name.
cmake_minimum_required(VERSION 3.25)
foreach(_var BUILD SOURCE OUT)
  if(NOT ${_var})
    message(FATAL_ERROR "PackageWindows.cmake needs -D${_var}=...")
  endif()
endforeach()

load_cache(${BUILD} READ_WITH_PREFIX build_ CMAKE_PROJECT_VERSION Q8_FIRMWARE_DIR)
set(VERSION ${build_CMAKE_PROJECT_VERSION})
if(build_Q8_FIRMWARE_DIR)
  set(IMAGES "the supplied firmware images, for real devices.")
else()
  set(IMAGES "TEST IMAGES. This build updates only the built-in device simulator and refuses\n          every real device (q8updater-cli.exe --version says so too).")
endif()

set(_name q8updater-${VERSION}-windows-x64)
if(IS_DIRECTORY "${OUT}")
  set(OUT "${OUT}/${_name}.zip")
endif()
get_filename_component(_out_dir "${OUT}" DIRECTORY)
set(_stage "${_out_dir}/${_name}")
file(REMOVE_RECURSE "${_stage}")
file(MAKE_DIRECTORY "${_stage}")

find_program(_strip x86_64-w64-mingw32-strip REQUIRED)
foreach(_program desktop/q8updater.exe cli/q8updater-cli.exe)
  if(NOT EXISTS "${BUILD}/${_program}")
    message(FATAL_ERROR "${BUILD}/${_program} is missing: build it with scripts/build-windows")
  endif()
  get_filename_component(_file "${_program}" NAME)
  execute_process(COMMAND ${_strip} -o "${_stage}/${_file}" "${BUILD}/${_program}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot strip ${BUILD}/${_program}")
  endif()
endforeach()
# CR LF after every line, the values' own line breaks too (configure_file's NEWLINE_STYLE ends
# only the template's lines so).
file(READ "${SOURCE}/packaging/windows/README.txt.in" _readme)
string(CONFIGURE "${_readme}" _readme @ONLY)
string(REPLACE "\r\n" "\n" _readme "${_readme}")
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE "${_stage}/README.txt" "${_readme}")

file(REMOVE "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${OUT}" --format=zip "${_name}"
                WORKING_DIRECTORY "${_out_dir}" RESULT_VARIABLE _rc)
file(REMOVE_RECURSE "${_stage}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
message(STATUS "${OUT}")
