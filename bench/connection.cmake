# The connection layer's own costs: idle mainloop with N clients, local
# delivery, decoding a real stream. Run a Release build:
#   cmake --build build/rel --target bench_connection && build/rel/bench/bench_connection
if(TARGET nodvane_vrpn)
  add_executable(bench_connection ${CMAKE_CURRENT_LIST_DIR}/connection_bench.cpp)
  target_link_libraries(bench_connection PRIVATE nodvane_vrpn benchmark::benchmark)
  target_include_directories(bench_connection PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(bench_connection PRIVATE NODVANE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
endif()
