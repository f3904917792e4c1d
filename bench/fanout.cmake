# Fan-out: one vrpn_Tracker_Server at 1 kHz and 60 Hz to 1, 64 and 256 loopback
# clients (child processes of the benchmark), on the TCP-only and the lob (UDP)
# path. Reports the latency from each report's time stamp to its arrival and the
# server's CPU time per report. Run a Release build:
#   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release && cmake --build build/rel --target bench_fanout
#   build/rel/bench/bench_fanout
if(TARGET nodvane_vrpn)
  add_executable(bench_fanout ${CMAKE_CURRENT_LIST_DIR}/fanout_bench.cpp)
  target_link_libraries(bench_fanout PRIVATE nodvane_vrpn benchmark::benchmark Threads::Threads)
  target_include_directories(bench_fanout PRIVATE ${CMAKE_SOURCE_DIR})
endif()
