# Test helpers shared by every folder under tests/.
#
# nodvane_add_gtest(NAME LABEL <unit|net|gui|e2e> SOURCES ... [LIBS ...] [LOCK_3883] [XVFB])
#   One GoogleTest executable whose cases are registered with CTest one by one,
#   labelled LABEL. LOCK_3883 serialises tests that must use port 3883; XVFB
#   runs the executable on an Xvfb display of its own (scripts/run-under-xvfb.sh).
# nodvane_add_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir] [RUNS n])
#   A libFuzzer target (only in a NODVANE_FUZZ build) and a CTest case "fuzz"
#   that runs it on every seed of the corpus, then for a bounded number of
#   random inputs from a fixed seed (scripts/run-fuzz.sh: NODVANE_FUZZ_RUNS,
#   NODVANE_FUZZ_SECONDS and NODVANE_FUZZ_SEED change that).

include(GoogleTest)
find_package(GTest REQUIRED)

add_custom_target(fuzz_targets)

function(nodvane_add_gtest name)
  cmake_parse_arguments(T "LOCK_3883;XVFB" "LABEL" "SOURCES;LIBS" ${ARGN})
  nodvane_existing_sources(sources "nodvane_add_gtest(${name})" ${T_SOURCES})
  if(NODVANE_FUZZ)
    # A fuzz build defines the test executables (so callers may add
    # dependencies and properties) but neither builds nor registers them.
    add_executable(${name} EXCLUDE_FROM_ALL ${sources})
  else()
    add_executable(${name} ${sources})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    NODVANE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    NODVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    NODVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NODVANE_FUZZ)
    return()
  endif()
  set(props LABELS ${T_LABEL} TIMEOUT 120)
  if(T_LOCK_3883)
    list(APPEND props RESOURCE_LOCK port3883)
  endif()
  if(T_XVFB)
    # A private Xvfb per test whose display number the server picks itself,
    # so tests run in parallel never race for a display.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/run-under-xvfb.sh)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

function(nodvane_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  nodvane_existing_sources(sources "nodvane_add_fuzz(${name})" ${F_SOURCES})
  if(NOT NODVANE_FUZZ)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
  set(corpus_args "")
  if(F_CORPUS)
    set(corpus_args ${F_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzz.sh $<TARGET_FILE:${name}> ${F_RUNS} ${corpus_args})
  # Room for a 10-minute run (NODVANE_FUZZ_SECONDS=600) and its seeds.
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()
