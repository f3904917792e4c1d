# Run by `cmake --install` (see dist/CMakeLists.txt): writes the example
# systemd user unit for the prefix being installed to, which may differ from
# the build's (cmake --install --prefix). In: NODVANE_UNIT_TEMPLATE (the .in
# file), NODVANE_UNIT_BINDIR and NODVANE_UNIT_DATADIR (GNUInstallDirs'
# folders, relative to the prefix or absolute), CMAKE_INSTALL_PREFIX and
# $ENV{DESTDIR}.
foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${NODVANE_UNIT_${dir}}")
    set(${dir} "${NODVANE_UNIT_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${NODVANE_UNIT_${dir}}")
  endif()
endforeach()

# systemd splits ExecStart at blanks and expands % specifiers: a path with
# such characters is written in double quotes, with \ " and % escaped.
set(program "${BINDIR}/nodvane")
if(program MATCHES "[ \t\"'%\\\\]")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
endif()
set(NODVANE_UNIT_PROGRAM "${program}")

set(unit "$ENV{DESTDIR}${DATADIR}/systemd/user/nodvane.service")
message(STATUS "Installing: ${unit}")
configure_file("${NODVANE_UNIT_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
