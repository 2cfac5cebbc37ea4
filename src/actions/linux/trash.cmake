# Emptying the freedesktop.org trash: the home trash and the trash directories of every
# mounted volume, read from the kernel's mount table. Standard library and POSIX only.
add_library(kamdol_trash STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mount_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_emptier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_remover.cpp)
target_include_directories(kamdol_trash
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/internal)
target_link_libraries(kamdol_trash PUBLIC kamdol::report PRIVATE kamdol::warnings)
add_library(kamdol::trash ALIAS kamdol_trash)

# The headers the Linux actions share only among themselves (internal/), for the tests that
# check those parts on their own. Nothing of the program links this.
add_library(kamdol_trash_internal INTERFACE)
target_include_directories(kamdol_trash_internal INTERFACE ${CMAKE_CURRENT_LIST_DIR}/internal)
target_link_libraries(kamdol_trash_internal INTERFACE kamdol::trash)
add_library(kamdol::trash_internal ALIAS kamdol_trash_internal)
