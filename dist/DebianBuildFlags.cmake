# Debian's hardening flags for the build that is packaged (the Release build,
# which `cpack -G DEB` packs): what `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (fortified functions, stack
# protector, format checks, read-only relocations, immediate binding), taken
# when configuring. Optimisation and debug flags are left out: the build type
# keeps its own, so the Release build differs from before only by the
# hardening. Included from the top-level CMakeLists.txt before any target is
# defined, so every library and program of the build gets the flags.
#
#   -DNODVANE_DEBIAN_BUILDFLAGS=OFF   a Release build without them
#   -DNODVANE_DEBIAN_BUILDFLAGS=ON    any other build type with them
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT NODVANE_FUZZ)
  set(_nodvane_buildflags_default ON)
else()
  set(_nodvane_buildflags_default OFF)
endif()
option(NODVANE_DEBIAN_BUILDFLAGS "Build with Debian's hardening flags (dpkg-buildflags)" ${_nodvane_buildflags_default})
if(NOT NODVANE_DEBIAN_BUILDFLAGS)
  return()
endif()

find_program(NODVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT NODVANE_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "NODVANE_DEBIAN_BUILDFLAGS needs dpkg-buildflags: install the Debian package dpkg-dev "
                      "(scripts/install-deps.sh), or configure with -DNODVANE_DEBIAN_BUILDFLAGS=OFF")
endif()

# nodvane_debian_buildflags(<out-var> <FLAGS>): the hardening part of one of
# dpkg-buildflags' variables, as a list.
function(nodvane_debian_buildflags out name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${NODVANE_DPKG_BUILDFLAGS} --get ${name}
                  OUTPUT_VARIABLE flags RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (status ${status}); "
                        "configure with -DNODVANE_DEBIAN_BUILDFLAGS=OFF to build without Debian's flags")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O|^-g$|^-ffile-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

nodvane_debian_buildflags(_nodvane_cflags CFLAGS)
nodvane_debian_buildflags(_nodvane_cxxflags CXXFLAGS)
nodvane_debian_buildflags(_nodvane_cppflags CPPFLAGS)
nodvane_debian_buildflags(_nodvane_ldflags LDFLAGS)
foreach(flag ${_nodvane_cflags})
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag ${_nodvane_cxxflags})
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_compile_options(${_nodvane_cppflags})
add_link_options(${_nodvane_ldflags})
message(STATUS "Debian's hardening flags: ${_nodvane_cppflags} ${_nodvane_cxxflags} ${_nodvane_ldflags}")
