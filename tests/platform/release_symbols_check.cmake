# Fails unless each of PROGRAMS (the programs that ship) has a symbol table that NM can read,
# carrying the platform's own functions, and no symbol of the test hooks (namespace plat::test,
# the library q8_platform_test).
cmake_minimum_required(VERSION 3.25)
foreach(_program ${PROGRAMS})
  execute_process(COMMAND ${NM} -C ${_program} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc
                  ERROR_VARIABLE _error)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${_program}: ${_error}")
  endif()
  # A table without the platform's functions would pass any search for what must be missing.
  if(NOT _symbols MATCHES "plat::probe::Install")
    message(FATAL_ERROR "${_program}: no symbol of the platform found, which cannot be right")
  endif()
  string(REGEX MATCHALL "[^\n]*plat::test::[^\n]*" _hooks "${_symbols}")
  if(_hooks)
    list(JOIN _hooks "\n" _shown)
    message(FATAL_ERROR "${_program} carries test hooks:\n${_shown}")
  endif()
  message(STATUS "${_program}: no test hooks")
endforeach()
