# nodvane_library(NAME FOLDER <folder> SOURCES ... [PUBLIC libs...] [PRIVATE libs...])
#   A static library built from the sources of <folder> (a path below the
#   source root, e.g. "config" or "vrpn/wire"). It exposes its own headers only:
#   users include them as "<folder>/Header.h" through a private include root in
#   the build tree that holds nothing but a link to <folder>. Headers of any
#   other folder are reachable only through the libraries that own them, so a
#   file cannot reach across a layer without its target saying so
#   (scripts/check-layers.sh checks the include lines themselves).
#
# nodvane_library_bare_headers(NAME <folder>)
#   Also exposes <folder> itself as an include root, for headers included by
#   their bare names (the VRPN layer's "vrpn_Connection.h" style).

set(NODVANE_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)

function(nodvane_library name)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_FOLDER)
    message(FATAL_ERROR "nodvane_library(${name}): FOLDER is required")
  endif()
  set(src_dir ${CMAKE_SOURCE_DIR}/${L_FOLDER})
  if(NOT IS_DIRECTORY ${src_dir})
    message(FATAL_ERROR "nodvane_library(${name}): folder ${L_FOLDER} does not exist")
  endif()
  set(sources "")
  foreach(s ${L_SOURCES})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
    if(NOT EXISTS ${s})
      message(FATAL_ERROR "nodvane_library(${name}): source ${s} does not exist")
    endif()
    list(APPEND sources ${s})
  endforeach()
  add_library(${name} STATIC ${sources})

  # include/<name>/<folder> -> the source folder
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(link_parent ${root}/${L_FOLDER} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  if(NOT EXISTS ${root}/${L_FOLDER})
    file(CREATE_LINK ${src_dir} ${root}/${L_FOLDER} SYMBOLIC)
  endif()
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

function(nodvane_library_bare_headers name folder)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${folder})
endfunction()
