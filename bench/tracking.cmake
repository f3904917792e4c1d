# Pose estimation cost: one refresh_pose of vrpn_Tracker_Nodvane in its common
# and worst cases, the analog handler, and the bare two-spot arithmetic.
if(TARGET nodvane_tracking)
  add_executable(bench_tracking ${CMAKE_CURRENT_LIST_DIR}/tracking_bench.cpp)
  target_link_libraries(bench_tracking PRIVATE nodvane_tracking benchmark::benchmark Threads::Threads)
  target_include_directories(bench_tracking PRIVATE ${CMAKE_SOURCE_DIR})
endif()
