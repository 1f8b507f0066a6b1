# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place, and so what the Debian package holds: the program and its
# two tools, their manual pages, the desktop entry, the icon theme's renderings and the AppStream
# metainfo.
include(GNUInstallDirs)
set(KEYWARDEN_APP_ID io.github.keywarden.keywarden)

install(TARGETS keywarden keywarden-passwd keywarden-seal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page keywarden.1 keywarden-passwd.1 keywarden-seal.1)
  configure_file(docs/man/${page}.in docs/man/${page} @ONLY) # the version and its date
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/docs/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES assets/${KEYWARDEN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(assets/${KEYWARDEN_APP_ID}.metainfo.xml.in assets/${KEYWARDEN_APP_ID}.metainfo.xml
               @ONLY) # its releases
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/assets/${KEYWARDEN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Every rendering of the icon that assets/icons holds (hicolor/NxN/apps), whatever its sizes.
install(DIRECTORY assets/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")
