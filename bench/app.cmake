# The report monitor's per-report cost: handleTrackerReport on a controller
# built with the recording GUIManager (no window, no chain).
if(TARGET nodvane_app AND TARGET nodvane_recording_gui)
  add_executable(bench_app app_handleTrackerReport.cpp)
  target_link_libraries(bench_app PRIVATE nodvane_app nodvane_recording_gui benchmark::benchmark)
endif()
