# Where a Linux desktop finds the program: the desktop entry and the icon theme's renderings.
install(FILES assets/keywarden.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16x16 32x32 48x48)
  install(FILES assets/icons/hicolor/${size}/apps/keywarden.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# `cpack -G DEB` in the build folder makes a Debian package of the installed files.
set(CPACK_PACKAGE_NAME keywarden)
set(CPACK_PACKAGE_VENDOR "Keywarden")
set(CPACK_PACKAGE_CONTACT "Keywarden developers <keywarden@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The face that stands in for "MS Sans Serif", and Qt's platform plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-paratype, qt6-qpa-plugins")
include(CPack)
