# The Debian package. `cpack -G DEB` in a release build directory makes
# corvane-maintenance_<version>_<arch>.deb, which installs what `cmake --install`
# installs (the programs, the tools, the manual pages and CRV.P) under /usr.
# dpkg-shlibdeps finds the libraries the binaries link; libarchive, which SHELVER
# loads only when --diz asks for it, is recommended, so that a board without
# archives needs none of its libraries.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvane-maintenance")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Corvane 4.20 board maintenance: UPLEVEL, MENDALL, SHELVER and the crv tools")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "The maintenance utilities of the Corvane 4.20 bulletin-board system: UPLEVEL\n"
       "converts a 3.04 data set in place, MENDALL repairs the record files after a\n"
       "crash, SHELVER puts the files of a directory on offer in a file area, and\n"
       "crvcheck, crvdump, crvstat, crvgen and crvmaint check, export, count, make\n"
       "and keep up a board's data set.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane maintenance utilities <maintainers@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libarchive13")
include(CPack)
