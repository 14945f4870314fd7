# dorvane_discover_tests(target
#                        [EXTRA_ARGS arg...]
#                        [PROPERTIES name value...]
#                        [TEST_PREFIX prefix] [TEST_SUFFIX suffix]
#                        [WORKING_DIRECTORY dir]
#                        [DISCOVERY_TIMEOUT seconds]
#                        [TEST_LIST variable])
#
# One CTest entry per test of a dorvane test executable. The tests are listed when ctest runs
# (`target --list --format terse`, and `--list --ignored` for the ignored ones), not when the
# project is built, and listed again only after the executable has changed. Each entry runs
#
#   [emulator] target EXTRA_ARGS... --exact -- NAME
#
# and is named TEST_PREFIX NAME TEST_SUFFIX. A test marked ignored still gets its entry; it is
# reported by CTest as skipped. PROPERTIES are set on every entry (for example TIMEOUT 60 or
# LABELS unit). A cross-built executable runs through its CROSSCOMPILING_EMULATOR (Wine for the
# Windows form), in the listing as in the tests. TEST_LIST names a variable, set while ctest reads
# the tests, that holds the names of the entries. DISCOVERY_TIMEOUT bounds each listing (default
# 60 seconds).

function(dorvane_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;TEST_LIST"
    "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dorvane_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "dorvane_discover_tests: ${target} is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST ${target}_TESTS)
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DorvaneDiscoverTestsRun.cmake)

  # Bracket arguments keep every value as it is; a list is written as one with its semicolons.
  set(values "")
  foreach(pair
      "EXECUTABLE;$<TARGET_FILE:${target}>"
      "EMULATOR;${emulator}"
      "EXTRA_ARGS;${arg_EXTRA_ARGS}"
      "PROPERTIES;${arg_PROPERTIES}"
      "PREFIX;${arg_TEST_PREFIX}"
      "SUFFIX;${arg_TEST_SUFFIX}"
      "WORKING_DIRECTORY;${arg_WORKING_DIRECTORY}"
      "TIMEOUT;${arg_DISCOVERY_TIMEOUT}"
      "TEST_LIST;${arg_TEST_LIST}")
    list(POP_FRONT pair key)
    string(APPEND values "set(DORVANE_DISCOVER_${key} [==[${pair}]==])\n")
  endforeach()

  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_dorvane)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    # One set of values per configuration; ctest reads the one of the configuration it tests.
    file(GENERATE OUTPUT ${base}_$<CONFIG>.cmake
         CONTENT "${values}set(DORVANE_DISCOVER_TESTS_FILE [==[${base}_tests_$<CONFIG>.cmake]==])\n")
    file(WRITE ${base}_include.cmake
         "if(NOT CTEST_CONFIGURATION_TYPE)\n"
         "  add_test([==[${target}_NOT_CONFIGURED]==] [==[${target}]==])\n"
         "  set_tests_properties([==[${target}_NOT_CONFIGURED]==] PROPERTIES DISABLED TRUE)\n"
         "  return()\n"
         "endif()\n"
         "include(\"${base}_\${CTEST_CONFIGURATION_TYPE}.cmake\")\n"
         "include([==[${script}]==])\n")
  else()
    file(GENERATE OUTPUT ${base}_include.cmake
         CONTENT "${values}set(DORVANE_DISCOVER_TESTS_FILE [==[${base}_tests.cmake]==])\ninclude([==[${script}]==])\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
