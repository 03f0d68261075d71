# Lists the defined dynamic symbols of LIBRARY and fails unless the only one
# is CreatePavisto.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
message(STATUS "defined dynamic symbols: ${names}")
if(NOT names STREQUAL "CreatePavisto")
  message(FATAL_ERROR "expected only CreatePavisto, found: ${names}")
endif()
