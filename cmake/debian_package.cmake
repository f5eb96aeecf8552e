# The Debian package of tarnova-host (cpack -G DEB): what `cmake --install` installs, below
# /usr, its dependencies computed from the program's shared libraries.
set(CPACK_PACKAGE_NAME tarnova-host)
set(CPACK_PACKAGE_VERSION ${TARNOVA_VERSION})
set(CPACK_PACKAGE_VENDOR "${TARNOVA_VENDOR_NAME}")
set(CPACK_PACKAGE_CONTACT "${TARNOVA_VENDOR_NAME} <${TARNOVA_VENDOR_EMAIL_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sync a ${TARNOVA_PRODUCT_NAME} book collection to a handheld kept as an IPD backup file")
set(CPACK_PACKAGE_DESCRIPTION
    "tarnova-host plays the desktop host of the ${TARNOVA_PRODUCT_NAME} synchronisation add-in on Linux: it runs the add-in's sync of the collection in TarnovaMain.cdb to the handheld's ${TARNOVA_PRODUCT_NAME} database, with the handheld kept as an IPD backup file.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${TARNOVA_VENDOR_WEB_ADDRESS}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
