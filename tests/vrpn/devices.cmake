# Device classes of the VRPN layer (tracker, analog, analog output, button,
# base class). Unit: payloads without a connection. Net: devices and remotes
# over a server connection (local delivery) and over loopback TCP and lob.
nodvane_add_gtest(vrpn_devices_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_unit_test.cpp
  LIBS nodvane_vrpn)
nodvane_add_gtest(vrpn_devices_local_test LABEL net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_local_test.cpp
  LIBS nodvane_vrpn)
nodvane_add_gtest(vrpn_devices_loopback_test LABEL net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_loopback_test.cpp
  LIBS nodvane_vrpn)
nodvane_add_fuzz(vrpn_devices_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_fuzz.cpp
  LIBS nodvane_vrpn
  CORPUS ${CMAKE_SOURCE_DIR}/tests/data/vrpn/devices-fuzz-corpus)
nodvane_add_gtest(vrpn_devices_capture_test LABEL net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_capture_test.cpp
  LIBS nodvane_vrpn)
