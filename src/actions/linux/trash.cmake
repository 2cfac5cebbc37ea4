# Emptying the freedesktop.org trash: the home trash and the trash directories of every
# mounted volume, read from the kernel's mount table. Standard library and POSIX only.
add_library(kamdol_trash STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mount_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_emptier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trash_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_remover.cpp)
target_include_directories(kamdol_trash PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kamdol_trash PRIVATE kamdol::warnings)
add_library(kamdol::trash ALIAS kamdol_trash)
