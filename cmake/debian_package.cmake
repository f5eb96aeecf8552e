# The Debian package of tarnova-host (cpack -G DEB): what `cmake --install` installs, below
# /usr, its dependencies computed from the program's shared libraries.
set(CPACK_PACKAGE_NAME tarnova-host)
set(CPACK_PACKAGE_VERSION ${TARNOVA_VERSION})
set(CPACK_PACKAGE_VENDOR "${TARNOVA_VENDOR_NAME}")
set(CPACK_PACKAGE_CONTACT "${TARNOVA_VENDOR_NAME} <${TARNOVA_VENDOR_EMAIL_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sync a ${TARNOVA_PRODUCT_NAME} book collection to a handheld kept as an IPD backup file")
# In lines shorter than 80 characters, as Debian's tools show it.
set(CPACK_PACKAGE_DESCRIPTION
    "tarnova-host plays the desktop host of the ${TARNOVA_PRODUCT_NAME} synchronisation add-in
on Linux: it runs the add-in's sync of the collection in TarnovaMain.cdb to
the handheld's ${TARNOVA_PRODUCT_NAME} database, with the handheld kept as an IPD backup
file.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${TARNOVA_VENDOR_WEB_ADDRESS}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The files Debian's policy asks of every package, in /usr/share/doc/tarnova-host: the
# copyright file in the machine-readable format, and the changelog, compressed as a native
# package's is.
string(REGEX REPLACE "^Copyright (\\([Cc]\\) )?" "" TARNOVA_DEBIAN_COPYRIGHT "${TARNOVA_COPYRIGHT_NOTICE}")
# The time of the configuration, or SOURCE_DATE_EPOCH's for a build made again.
string(TIMESTAMP TARNOVA_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian_doc ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debian_doc}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${debian_doc}/changelog.gz
  COMMAND gzip -9nkf ${debian_doc}/changelog
  DEPENDS ${debian_doc}/changelog
  VERBATIM)
add_custom_target(tarnova_debian_changelog ALL DEPENDS ${debian_doc}/changelog.gz)
install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnova-host)

include(CPack)
