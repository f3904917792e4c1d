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

# A small server program, and a client test that runs it as another process.
if(NOT NODVANE_FUZZ)
  add_executable(vrpn_conn_test_server ${CMAKE_CURRENT_LIST_DIR}/ConnectionTestServer.cpp)
  target_link_libraries(vrpn_conn_test_server PRIVATE nodvane_vrpn)
  nodvane_add_gtest(vrpn_connection_process_test LABEL net
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionProcessTest.cpp
    LIBS nodvane_vrpn)
  add_dependencies(vrpn_connection_process_test vrpn_conn_test_server)
  target_compile_definitions(vrpn_connection_process_test PRIVATE
    VRPN_CONN_TEST_SERVER="$<TARGET_FILE:vrpn_conn_test_server>")
endif()

nodvane_add_gtest(vrpn_connection_port3883_test LABEL net LOCK_3883
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionDefaultPortTest.cpp
  LIBS nodvane_vrpn)
