# tests/e2e (the end-to-end tests of the real program) is added from here
# while tests/CMakeLists.txt's folder list does not name it.
file(READ ${CMAKE_SOURCE_DIR}/tests/CMakeLists.txt _nodvane_tests_list)
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/CMakeLists.txt AND NOT _nodvane_tests_list MATCHES "e2e")
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_BINARY_DIR}/tests/e2e)
endif()
