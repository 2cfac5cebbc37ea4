# What `cmake --install` puts where, and the packages CPack makes of it: a Debian package
# on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME kamdol)
set(CPACK_PACKAGE_VENDOR "The Kamdol developers")
set(CPACK_PACKAGE_CONTACT "The Kamdol developers <kamdol@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shut the computer down after a short, visible countdown")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# One line each as the control file shows it: Debian's tools want lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "\
Kamdol shows one narrow window that stays on top of the others. A progress
bar empties as the time runs out and the title shows the seconds left; at
zero it asks the system to shut down. With the switch T it first empties
every trash. Buttons and keys close it, pause it, empty the trash, shut down
or restart at once, or show the version.")
set(CPACK_PACKAGE_FILE_NAME kamdol-${PROJECT_VERSION})
# Directories CPack creates get these modes whatever the umask of whoever packages.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The icon's sizes, as src/app/windows/make_icon.py draws them.
set(KAMDOL_ICON_SIZES 16 20 24 32 40 48 64 256)

if(WIN32)
  install(TARGETS kamdol RUNTIME DESTINATION .)
  # .txt, so that opening them from Explorer needs no choice of program.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES packaging/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kamdol-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # The debug information stays in bin/kamdol.exe.debug (src/app/CMakeLists.txt).
  set(CPACK_STRIP_FILES ON)
else()
  set(kamdol_id io.github.kamdol.Kamdol)

  # Debian ships manual pages and changelogs compressed, with no time stamp in the gzip
  # header (-n) so the package is the same on every build.
  set(kamdol_gz ${CMAKE_BINARY_DIR}/packaging)
  set(kamdol_gz_files)
  foreach(pair "kamdol.1;kamdol.1.gz" "changelog;changelog.gz")
    list(GET pair 0 source)
    list(GET pair 1 output)
    add_custom_command(OUTPUT ${kamdol_gz}/${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${kamdol_gz}
      COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh
        ${PROJECT_SOURCE_DIR}/packaging/linux/${source} ${kamdol_gz}/${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/${source}
      VERBATIM)
    list(APPEND kamdol_gz_files ${kamdol_gz}/${output})
  endforeach()
  add_custom_target(kamdol_packaging_files ALL DEPENDS ${kamdol_gz_files})

  install(TARGETS kamdol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/linux/${kamdol_id}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/linux/${kamdol_id}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES packaging/linux/kamdol.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS KAMDOL_ICON_SIZES)
    install(FILES packaging/linux/icons/kamdol-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kamdol.png)
  endforeach()
  install(FILES ${kamdol_gz}/kamdol.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence goes in Debian's machine-readable copyright file, not as a file of its own.
  install(FILES packaging/linux/copyright ${kamdol_gz}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt's Wayland platform is a plugin, which no library of the program links: without it a
  # Wayland session with no XWayland has nothing to show the window on.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
  # The debug information in kamdol-dbgsym_<version>_<arch>.ddeb, by build id, as Debian
  # ships it. CPack strips the program in the .deb itself once it has copied that out, so
  # CPACK_STRIP_FILES stays off here: stripped at install, nothing would be left to copy.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  # Logind does the shutting down; the font draws the window as it was laid out.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, fonts-ipafont-gothic")
endif()

# Everything the packages hold, built without the tests: what scripts/package builds.
if(NOT TARGET kamdol_packaging_files)
  add_custom_target(kamdol_packaging_files)
endif()
add_dependencies(kamdol_packaging_files kamdol)

include(CPack)
