# Packs the page of a web build into a zip: the files of its folder (dist/web, as scripts/build-web
# puts it together) and README.txt, in a folder named after the zip.
#   cmake -DBUILD=build-web -DPAGE=dist/web -DSOURCE=. -DOUT=dist/q8updater-VERSION-web.zip -P PackageWeb.cmake
# The folder and zip names take VERSION from the build; OUT may name a folder, where the zip then
# goes under its usual name.
cmake_minimum_required(VERSION 3.25)
foreach(_var BUILD PAGE SOURCE OUT)
  if(NOT ${_var})
    message(FATAL_ERROR "PackageWeb.cmake needs -D${_var}=...")
  endif()
endforeach()

load_cache(${BUILD} READ_WITH_PREFIX build_ CMAKE_PROJECT_VERSION Q8_FIRMWARE_DIR)
set(VERSION ${build_CMAKE_PROJECT_VERSION})
if(build_Q8_FIRMWARE_DIR)
  set(IMAGES "the supplied firmware images, for real devices.")
else()
  set(IMAGES "TEST IMAGES. This build updates only the built-in device simulator and refuses\nevery real device.")
endif()

# The page loads the program's three files itself; the rest index.html names.
foreach(_file index.html q8updater.js q8updater.wasm q8updater.worker.js)
  if(NOT EXISTS "${PAGE}/${_file}")
    message(FATAL_ERROR "${PAGE}/${_file} is missing: build the page with scripts/build-web")
  endif()
endforeach()

set(_name q8updater-${VERSION}-web)
if(IS_DIRECTORY "${OUT}")
  set(OUT "${OUT}/${_name}.zip")
endif()
get_filename_component(_out_dir "${OUT}" DIRECTORY)
set(_stage "${_out_dir}/${_name}")
file(REMOVE_RECURSE "${_stage}")
file(MAKE_DIRECTORY "${_stage}")

file(GLOB _files LIST_DIRECTORIES false "${PAGE}/*")
file(COPY ${_files} DESTINATION "${_stage}")
configure_file("${SOURCE}/packaging/web/README.txt.in" "${_stage}/README.txt" @ONLY)

file(REMOVE "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${OUT}" --format=zip "${_name}"
                WORKING_DIRECTORY "${_out_dir}" RESULT_VARIABLE _rc)
file(REMOVE_RECURSE "${_stage}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
message(STATUS "${OUT}")
