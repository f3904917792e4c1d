# nodvane_include_parts(): includes every *.cmake file of the current source
# folder, in name order. Folders that several pieces of work add to (tests/vrpn,
# tests/support, bench) declare their targets in one such file per piece.
macro(nodvane_include_parts)
  file(GLOB _nodvane_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _nodvane_parts)
  foreach(_part ${_nodvane_parts})
    include(${_part})
  endforeach()
endmacro()
