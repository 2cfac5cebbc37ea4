# Keeping the system awake while the countdown runs: the desktop portal on the session bus,
# else a logind inhibitor lock, over sd-bus. Included from this folder's CMakeLists.txt,
# after logind.cmake (which finds libsystemd).
add_library(kamdol_keep_awake STATIC ${CMAKE_CURRENT_LIST_DIR}/keep_awake_client.cpp)
target_include_directories(kamdol_keep_awake
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/internal)
target_link_libraries(kamdol_keep_awake
  PUBLIC kamdol::actions kamdol::fd_watch kamdol::report
  PRIVATE kamdol::logind PkgConfig::SYSTEMD kamdol::warnings)
add_library(kamdol::keep_awake ALIAS kamdol_keep_awake)
