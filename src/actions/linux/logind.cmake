# The desktop's session manager and logind over sd-bus: shut down and restart without
# blocking the event loop, and the Linux SystemActions built on them and on the trash
# emptier's child process. Included from
# this folder's CMakeLists.txt, after trash.cmake.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(kamdol_logind STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bus_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logind_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_desktops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_manager_client.cpp)
target_include_directories(kamdol_logind
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/internal)
target_link_libraries(kamdol_logind
  PUBLIC kamdol::actions kamdol::fd_watch kamdol::report
  PRIVATE PkgConfig::SYSTEMD kamdol::warnings)
add_library(kamdol::logind ALIAS kamdol_logind)

add_library(kamdol_linux_actions STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_child.cpp)
target_include_directories(kamdol_linux_actions PRIVATE ${CMAKE_CURRENT_LIST_DIR}/internal)
target_link_libraries(kamdol_linux_actions
  PUBLIC kamdol::actions kamdol::fd_watch kamdol::logind kamdol::report
  PRIVATE kamdol::trash kamdol::warnings)
add_library(kamdol::linux_actions ALIAS kamdol_linux_actions)
# What the program links on this platform, as kamdol::platform_actions is on Windows.
add_library(kamdol::platform_actions ALIAS kamdol_linux_actions)
