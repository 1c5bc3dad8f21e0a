# The committed icon must be what the icon generator draws today.
#   cmake -DICONGEN=... -DCOMMITTED=... -DOUT=... -P icon_matches_generator.cmake
execute_process(COMMAND "${ICONGEN}" "${OUT}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "q8icongen failed: ${_rc}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${COMMITTED}" RESULT_VARIABLE _diff)
if(NOT _diff EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from the output of q8icongen; run q8icongen to refresh it")
endif()
