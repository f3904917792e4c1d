# Wii Remote device: sample hand-over latency (backend thread -> local analog
# report), simulator and recording-reader cost per sample.
if(TARGET nodvane_wiimote)
  add_executable(bench_wiimote ${CMAKE_CURRENT_LIST_DIR}/wiimote_bench.cpp)
  target_link_libraries(bench_wiimote PRIVATE nodvane_wiimote nodvane_wiimote_doubles benchmark::benchmark Threads::Threads)
  target_include_directories(bench_wiimote PRIVATE ${CMAKE_SOURCE_DIR})
endif()
