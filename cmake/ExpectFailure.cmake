# cmake -DEXPECTED=<file> -P ExpectFailure.cmake -- <command> [args...]
#   Runs the command and passes only when it fails (non-zero exit status) and
#   its standard output and error together are exactly the contents of
#   EXPECTED. For tests of checks that must refuse something, in the right
#   words.
set(command "")
set(after_separator FALSE)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(after_separator AND DEFINED CMAKE_ARGV${i})
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT DEFINED EXPECTED OR NOT command)
  message(FATAL_ERROR "usage: cmake -DEXPECTED=<file> -P ExpectFailure.cmake -- <command> [args...]")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(status EQUAL 0)
  message(FATAL_ERROR "expected a failure, but the command succeeded; its output:\n${out}${err}")
endif()
if(NOT "${out}${err}" STREQUAL "${expected}")
  message(FATAL_ERROR "the command failed (status ${status}) with other output than ${EXPECTED}:\n"
                      "--- got:\n${out}${err}--- expected:\n${expected}")
endif()
message(STATUS "failed as expected (status ${status})")
