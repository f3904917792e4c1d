# The recording GUIManager: defines GUIManager's member functions (and
# theGUIManager) by recording calls in RecordingGUI, for tests that link
# TrackingSystem without any window. An OBJECT library, so that its
# definitions are always linked whatever the order of static libraries.
if(TARGET nodvane_app)
  add_library(nodvane_recording_gui OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/RecordingGUI.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordingGUIManager.cpp)
  target_include_directories(nodvane_recording_gui PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(nodvane_recording_gui PUBLIC nodvane_app)
endif()
