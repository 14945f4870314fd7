# GoogleTest for the cross-built Windows form. Debian ships GoogleTest as a library only for the
# build machine, so the Windows form compiles it from Debian's sources (package googletest) with
# the cross compiler. Included from the top-level CMakeLists.txt before the project's own warning
# options, which are not GoogleTest's to meet.
#
# The test executables cannot run on the build machine, so their tests cannot be listed at build
# time: each GoogleTest executable becomes one ctest test that runs it whole through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine), when one is set.

set(DORVANE_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources compiled for the cross-built Windows form")
if(NOT EXISTS ${DORVANE_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${DORVANE_GOOGLETEST_SOURCE_DIR}: "
                      "install the Debian package googletest")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own Win32 synchronisation instead of the toolchain's POSIX thread layer.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
# Its headers are included as system headers, so the project's warning options leave them alone.
add_subdirectory(${DORVANE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own build defines the GTest::gtest and GTest::gtest_main targets used below.

# Stands in for the GoogleTest module's discovery, which would have to run the executable on the
# build machine. Options such as DISCOVERY_TIMEOUT are accepted and ignored; the per-test TIMEOUT
# property is kept, so an executable that hangs under the emulator is stopped. Cases named in the
# target's DORVANE_WINDOWS_EXCLUDED_CASES property (a GoogleTest filter, set before this call) are
# left out: those that hold the build machine's own forms.
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DISCOVERY_TIMEOUT" "PROPERTIES")
  get_target_property(excluded ${target} DORVANE_WINDOWS_EXCLUDED_CASES)
  if(excluded)
    add_test(NAME ${target} COMMAND ${target} --gtest_filter=-${excluded})
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
  if(arg_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
