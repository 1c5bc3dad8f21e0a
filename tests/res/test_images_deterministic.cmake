# The test images are the same on every run of their generator.
#   cmake -DFWGEN=... -DBUILT=... -DWORK=... -P test_images_deterministic.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${FWGEN}" "${WORK}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "q8fwgen failed: ${_rc}")
endif()
foreach(_name boot.bin preset.bin system.bin system-version.bin submcu.bin)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${_name}" "${BUILT}/${_name}"
                  RESULT_VARIABLE _diff)
  if(NOT _diff EQUAL 0)
    message(FATAL_ERROR "a second run of q8fwgen wrote a different ${_name}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
