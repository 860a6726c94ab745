# Installs the build into a fresh prefix and checks that every program and its
# manual page arrive there, that the installed programs name that prefix in their
# help and hints, and (when groff is at hand) that every page renders without a
# warning. Run by CTest with BUILD_DIR, SOURCE_DIR, PREFIX, BINDIR, MANDIR and
# PROGRAMS (a list) defined.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(missing "")
foreach(program ${PROGRAMS})
  if(NOT EXISTS "${PREFIX}/${BINDIR}/${program}")
    list(APPEND missing "${BINDIR}/${program}")
  endif()
  if(NOT EXISTS "${SOURCE_DIR}/man/${program}.1")
    list(APPEND missing "man/${program}.1 in the source tree")
  endif()
endforeach()
file(GLOB pages "${SOURCE_DIR}/man/*.1")
foreach(page ${pages})
  get_filename_component(name "${page}" NAME)
  if(NOT EXISTS "${PREFIX}/${MANDIR}/man1/${name}")
    list(APPEND missing "${MANDIR}/man1/${name}")
  endif()
endforeach()
if(NOT EXISTS "${PREFIX}/share/corvane/CRV.P")
  list(APPEND missing "share/corvane/CRV.P")
endif()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

# Help and hints name the prefix the programs were installed under, found from
# where they are, not the prefix the build was configured with.
file(REAL_PATH "${PREFIX}" real_prefix)
foreach(program ${PROGRAMS})
  execute_process(COMMAND "${PREFIX}/${BINDIR}/${program}" --help OUTPUT_VARIABLE help)
  string(FIND "${help}" "Manual page: ${real_prefix}/${MANDIR}/man1/${program}.1 " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program} --help does not name the installed page:\n${help}")
  endif()
endforeach()
set(empty "${PREFIX}/empty")
file(MAKE_DIRECTORY "${empty}")
execute_process(COMMAND "${PREFIX}/${BINDIR}/mendall" -G:Y -F:N -L:N WORKING_DIRECTORY "${empty}"
                OUTPUT_QUIET ERROR_VARIABLE hint)
string(FIND "${hint}" "installed as ${real_prefix}/share/corvane/CRV.P" at)
if(at EQUAL -1)
  message(FATAL_ERROR "mendall's hint does not name the installed CRV.P:\n${hint}")
endif()

find_program(GROFF groff)
if(GROFF)
  foreach(page ${pages})
    execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                    RESULT_VARIABLE result ERROR_VARIABLE warnings)
    if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${page} does not render cleanly:\n${warnings}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
