# Warnings for the project's own targets (not for third-party sources built alongside),
# as errors when KAMDOL_WERROR is on, which is how CI builds.
add_library(kamdol_warnings INTERFACE)
target_compile_options(kamdol_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${KAMDOL_WERROR}>:-Werror>)
add_library(kamdol::warnings ALIAS kamdol_warnings)
