# The release build, which the packages are made from: hardened as the distributions build
# their own programs, with the debug information kept apart from the shipped binary.
#
# Linux: exactly what dpkg-buildflags gives every Debian package with all its hardening
# features on (the stack protector, fortified libc functions, format checks, read-only
# relocations bound at start-up; GCC builds position-independent executables by default),
# read from dpkg-buildflags itself so that the build follows the distribution, plus the
# stack-clash and control-flow protections, which GCC has and Debian's next release turns
# on by default. Windows: the stack protector (mingw-w64 links its libssp statically, so
# the executable still needs Windows' own DLLs only); address space randomisation with high
# entropy and data execution prevention are the linker's defaults there.
#
# The debug information: on Linux CPack puts it in a -dbgsym package beside the .deb; on
# Windows it is copied out of the executable into bin/kamdol.exe.debug, which the zip leaves
# out (cmake/packaging.cmake).
option(KAMDOL_RELEASE "Build the hardened release configuration the packages are made from" OFF)

if(KAMDOL_RELEASE)
  include(CheckCXXCompilerFlag)
  if(WIN32)
    add_compile_options(-fstack-protector-strong -g)
    add_link_options(-fstack-protector-strong)
  else()
    find_program(KAMDOL_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT KAMDOL_DPKG_BUILDFLAGS)
      message(FATAL_ERROR "KAMDOL_RELEASE takes its flags from dpkg-buildflags (package dpkg-dev)")
    endif()
    # From the source folder, so that -ffile-prefix-map maps it to "." and the binaries name
    # no build machine's paths.
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
          ${KAMDOL_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      if(kind STREQUAL "LDFLAGS")
        add_link_options(${flags})
      else()
        add_compile_options(${flags})
      endif()
      list(JOIN flags " " KAMDOL_RELEASE_${kind})
    endforeach()
    # Only where the target has them: x86 for the control-flow protection.
    foreach(flag -fstack-clash-protection -fcf-protection)
      string(MAKE_C_IDENTIFIER "kamdol_has${flag}" has_flag)
      check_cxx_compiler_flag(${flag} ${has_flag})
      if(${has_flag})
        add_compile_options(${flag})
        string(APPEND KAMDOL_RELEASE_CXXFLAGS " ${flag}")
      endif()
    endforeach()
    message(STATUS "Release flags: ${KAMDOL_RELEASE_CPPFLAGS} ${KAMDOL_RELEASE_CXXFLAGS}; "
                   "linked with ${KAMDOL_RELEASE_LDFLAGS}")
  endif()
endif()
