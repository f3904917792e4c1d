# nodvane_library(NAME FOLDER <folder> SOURCES ... [HEADERS ...] [PUBLIC libs...] [PRIVATE libs...])
#   A static library built from the sources of <folder> (a path below the
#   source root, e.g. "config" or "vrpn/wire"). It exposes its own headers only
#   (every header of <folder>, or with HEADERS only those, for two libraries
#   that share a folder: nodvane_pose and nodvane_tracking in tracking/):
#   users include them as "<folder>/Header.h" through an include root in the
#   build tree (include/<NAME>/<folder>/) that holds one link per header of
#   <folder> itself, and nothing of its subfolders: vrpn/net/ is not reachable
#   through the library of vrpn/. Headers of any other folder are reachable
#   only through the libraries that own them, so a file cannot reach across a
#   layer without its target saying so (scripts/check-layers.sh checks the
#   include lines themselves). The links are made again whenever a header is
#   added to or removed from <folder>.
#
# nodvane_library_bare_headers(NAME)
#   Also exposes the same headers by their bare names (the VRPN layer's
#   "vrpn_Connection.h" style).
#
# At the end of the configuration, ${CMAKE_BINARY_DIR}/nodvane-libraries.txt
# lists what every nodvane_library links of the others ("link A B": A links
# B) and the headers each exposes ("header <folder>/Header.h A"), for the
# test layers.libraries (scripts/check-libraries.sh): no loop between
# libraries, and no header exposed by two.
#
# nodvane_existing_sources(<out-var> <who> <source>...)
#   The sources as absolute paths (relative ones are taken from the current
#   source folder). A missing one stops the configuration with a message
#   naming <who> and the file.

set(NODVANE_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)

function(nodvane_existing_sources out who)
  set(sources "")
  foreach(s ${ARGN})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
    if(NOT EXISTS ${s})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${s})
      message(FATAL_ERROR "${who}: source ${rel} does not exist")
    endif()
    list(APPEND sources ${s})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(nodvane_library name)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_FOLDER)
    message(FATAL_ERROR "nodvane_library(${name}): FOLDER is required")
  endif()
  set(src_dir ${CMAKE_SOURCE_DIR}/${L_FOLDER})
  if(NOT IS_DIRECTORY ${src_dir})
    message(FATAL_ERROR "nodvane_library(${name}): folder ${L_FOLDER} does not exist")
  endif()
  nodvane_existing_sources(sources "nodvane_library(${name})" ${L_SOURCES})
  add_library(${name} STATIC ${sources})

  # include/<name>/<folder>/<Header.h> -> the folder's own headers
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  set(link_dir ${root}/${L_FOLDER})
  if(IS_SYMLINK ${link_dir})
    file(REMOVE ${link_dir})
  endif()
  file(REMOVE_RECURSE ${link_dir})
  file(MAKE_DIRECTORY ${link_dir})
  if(L_HEADERS)
    set(headers "")
    foreach(h ${L_HEADERS})
      if(NOT EXISTS ${src_dir}/${h})
        message(FATAL_ERROR "nodvane_library(${name}): header ${L_FOLDER}/${h} does not exist")
      endif()
      list(APPEND headers ${src_dir}/${h})
    endforeach()
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${src_dir}/*.h ${src_dir}/*.hpp)
  endif()
  foreach(h ${headers})
    get_filename_component(h_name ${h} NAME)
    file(CREATE_LINK ${h} ${link_dir}/${h_name} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${root})
  set_property(TARGET ${name} PROPERTY NODVANE_HEADER_DIR ${link_dir})
  set(exposed "")
  foreach(h ${headers})
    get_filename_component(h_name ${h} NAME)
    list(APPEND exposed ${L_FOLDER}/${h_name})
  endforeach()
  set_property(TARGET ${name} PROPERTY NODVANE_EXPOSED_HEADERS ${exposed})
  set_property(GLOBAL APPEND PROPERTY NODVANE_LIBRARIES ${name})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

function(nodvane_write_library_graph)
  get_property(libraries GLOBAL PROPERTY NODVANE_LIBRARIES)
  set(text "")
  foreach(lib ${libraries})
    get_target_property(links ${lib} LINK_LIBRARIES)
    if(links)
      foreach(dep ${links})
        if(dep IN_LIST libraries)
          string(APPEND text "link ${lib} ${dep}\n")
        endif()
      endforeach()
    endif()
    get_property(exposed TARGET ${lib} PROPERTY NODVANE_EXPOSED_HEADERS)
    foreach(h ${exposed})
      string(APPEND text "header ${h} ${lib}\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/nodvane-libraries.txt "${text}")
endfunction()
get_property(_nodvane_graph_deferred GLOBAL PROPERTY NODVANE_GRAPH_DEFERRED)
if(NOT _nodvane_graph_deferred)
  set_property(GLOBAL PROPERTY NODVANE_GRAPH_DEFERRED TRUE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nodvane_write_library_graph)
endif()

function(nodvane_library_bare_headers name)
  get_property(link_dir TARGET ${name} PROPERTY NODVANE_HEADER_DIR)
  if(NOT link_dir)
    message(FATAL_ERROR "nodvane_library_bare_headers(${name}): not a nodvane_library")
  endif()
  target_include_directories(${name} PUBLIC ${link_dir})
endfunction()

# nodvane_add_folders(<folder>...)
#   add_subdirectory for each folder, in order. Every folder of the layout is
#   required: a missing folder or CMakeLists.txt stops the configuration with
#   a message naming it, instead of leaving its targets out silently.
function(nodvane_add_folders)
  foreach(folder ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "nodvane: ${where}/CMakeLists.txt is missing; every folder of the layout "
                          "(README.md, Layout) is part of the build. Restore it (git checkout -- ${where}).")
    endif()
    add_subdirectory(${folder})
  endforeach()
endfunction()
