# Fails unless each of PROGRAMS has a symbol table that NM can read, with a symbol matching each
# of REQUIRED (regular expressions) and none matching any of FORBIDDEN. REQUIRED also shows that
# the table is there at all: one without symbols would pass any search for what must be missing.
cmake_minimum_required(VERSION 3.25)
foreach(_program ${PROGRAMS})
  execute_process(COMMAND ${NM} -C ${_program} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc
                  ERROR_VARIABLE _error)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${_program}: ${_error}")
  endif()
  foreach(_required ${REQUIRED})
    if(NOT _symbols MATCHES "${_required}")
      message(FATAL_ERROR "${_program}: no symbol matches ${_required}")
    endif()
  endforeach()
  foreach(_forbidden ${FORBIDDEN})
    string(REGEX MATCHALL "[^\n]*${_forbidden}[^\n]*" _found "${_symbols}")
    if(_found)
      list(JOIN _found "\n" _shown)
      message(FATAL_ERROR "${_program} carries symbols that match ${_forbidden}:\n${_shown}")
    endif()
  endforeach()
  message(STATUS "${_program}: as expected")
endforeach()
