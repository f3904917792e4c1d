# The fake controller for window tests: defines the TrackingSystem operations
# the windows and the GUIManager call (and theTrackingSystem), recording them
# in FakeController. Linked instead of nodvane_app. An OBJECT library, so its
# definitions are linked whatever the order of static libraries.
if(TARGET nodvane_gui AND EXISTS ${CMAKE_SOURCE_DIR}/app/TrackingSystem.h)
  add_library(nodvane_fake_controller OBJECT ${CMAKE_CURRENT_LIST_DIR}/FakeController.cpp)
  target_include_directories(nodvane_fake_controller PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(nodvane_fake_controller PUBLIC nodvane_config)
endif()
