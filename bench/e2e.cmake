# The whole program under load: latency, CPU and report schedule of the real
# `nodvane` (headless, simulated Wii Remote) seen by raw-socket VRPN clients
# on 127.0.0.1 (the harness in tests/e2e/harness). bench/run-all.sh runs it.
if(TARGET nodvane_e2e_harness AND TARGET nodvane)
  add_executable(bench_e2e_program ${CMAKE_CURRENT_LIST_DIR}/e2e_program_bench.cpp)
  target_link_libraries(bench_e2e_program PRIVATE nodvane_e2e_harness)
  target_compile_definitions(bench_e2e_program PRIVATE NODVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_e2e_program nodvane)
endif()
