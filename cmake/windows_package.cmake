# The Windows ZIP, made with `cpack -G ZIP` in a windows-release build: the
# executables, the parameter file and the manual pages rendered as text, in one
# folder that can go anywhere (help finds the pages beside the programs):
#   corvane-maintenance-4.20-win64/uplevel.exe ... crvmaint.exe
#   corvane-maintenance-4.20-win64/corvane/CRV.P
#   corvane-maintenance-4.20-win64/man/uplevel.txt ...
find_program(CRV_GROFF groff)
if(CRV_GROFF)
  set(CRV_MAN_TEXT "")
  foreach(page ${CRV_MAN_PAGES})
    get_filename_component(name ${page} NAME_WE)
    set(text ${PROJECT_BINARY_DIR}/man/${name}.txt)
    # Plain text without the terminal's bold and underline (overstrikes).
    add_custom_command(OUTPUT ${text}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND sh -c "'${CRV_GROFF}' -man -Tutf8 -P-cbou '${page}' > '${text}'"
                       DEPENDS ${page} VERBATIM)
    list(APPEND CRV_MAN_TEXT ${text})
  endforeach()
  add_custom_target(crv_manual_text ALL DEPENDS ${CRV_MAN_TEXT})
  install(FILES ${CRV_MAN_TEXT} DESTINATION ${CMAKE_INSTALL_MANDIR})
else()
  message(WARNING "groff not found: the Windows package holds no manual pages")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME corvane-maintenance)
set(CPACK_PACKAGE_FILE_NAME corvane-maintenance-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
