# What `cmake --install` puts where, and the packages CPack makes of it: a Debian package
# on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME kamdol)
set(CPACK_PACKAGE_VENDOR "The Kamdol developers")
set(CPACK_PACKAGE_CONTACT "The Kamdol developers <kamdol@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shut the computer down after a short, visible countdown")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION "Kamdol shows one narrow window that stays on top of the others. A \
progress bar empties as the time runs out and the title shows the seconds left; at zero it \
asks the system to shut down. With the switch T it first empties every trash. Buttons and \
keys close it, pause it, empty the trash, shut down or restart at once, or show the version.")
set(CPACK_PACKAGE_FILE_NAME kamdol-${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS kamdol RUNTIME DESTINATION .)
  install(FILES LICENSE packaging/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kamdol-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS kamdol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/linux/kamdol.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/linux/kamdol.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES packaging/linux/kamdol-32.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME kamdol.png)
  install(FILES packaging/linux/kamdol.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Logind does the shutting down; the font draws the window as it was laid out.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, fonts-ipafont-gothic")
endif()

include(CPack)
