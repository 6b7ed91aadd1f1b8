# `make package`: a Debian package of the installed tree, its dependencies found by dpkg-shlibdeps
# from the shared libraries the programs really link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellaris)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "potentiostatic current-versus-time measurements with a laboratory potentiostat")
# One string (several quoted pieces would make a list, and its separators would begin the lines);
# CPack puts the summary first and indents every line of it by one blank. Lines stay within the
# 80 columns Debian's tools show.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Quellaris drives a laboratory potentiostat for chronoamperometry, draws the\n"
       "current-time curve as it grows, keeps experiments in files, exports, plots and\n"
       "prints them, and calibrates the instrument's ranges. A simulated instrument\n"
       "(quellaris-sim) makes it work on any machine.")
set(CPACK_PACKAGE_CONTACT "Quellaris developers <quellaris@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The printed page's default face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
