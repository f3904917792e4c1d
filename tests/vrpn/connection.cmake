# Tests of the connection layer (vrpn_Connection and its wire code).
nodvane_add_gtest(vrpn_connection_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionWireTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ConnectionLocalTest.cpp
  LIBS nodvane_vrpn)
nodvane_add_gtest(vrpn_connection_net_test LABEL net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionLoopbackTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ConnectionReplayTest.cpp
  LIBS nodvane_vrpn)
nodvane_add_fuzz(vrpn_connection_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzVrpnDecoder.cpp
  LIBS nodvane_vrpn
  CORPUS ${CMAKE_SOURCE_DIR}/tests/data/vrpn/conn-fuzz-corpus
  RUNS 20000)
