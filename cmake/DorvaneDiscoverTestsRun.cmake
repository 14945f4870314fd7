# Read by ctest (a TEST_INCLUDE_FILES entry of dorvane_discover_tests): lists the executable's
# tests when its list is missing or older than the executable, writes one add_test per test into
# DORVANE_DISCOVER_TESTS_FILE and reads that file. Inputs: the DORVANE_DISCOVER_* variables set
# just before this file is included.

# ctest reads its files without the project's policies.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(_exe "${DORVANE_DISCOVER_EXECUTABLE}")
set(_tests_file "${DORVANE_DISCOVER_TESTS_FILE}")

if(NOT EXISTS "${_exe}")
  # Not built yet: one entry that fails and says so, like a missing executable would.
  get_filename_component(_name "${_exe}" NAME_WE)
  add_test([==[${_name}_NOT_BUILT]==] "${_exe}")
  cmake_policy(POP)
  return()
endif()

# A name as a bracket argument, with a bracket that the name cannot close.
function(_dorvane_bracket text out)
  set(eq "=")
  while(text MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

# The names of a listing: its "NAME: test" and "NAME: benchmark" lines (with --list-time-limits,
# "NAME: limit SECS" as NAME<dorvane-limit>SECS).
function(_dorvane_list out)
  execute_process(
    COMMAND ${DORVANE_DISCOVER_EMULATOR} "${_exe}" ${DORVANE_DISCOVER_EXTRA_ARGS} --list
            --format terse ${ARGN}
    WORKING_DIRECTORY "${DORVANE_DISCOVER_WORKING_DIRECTORY}"
    TIMEOUT ${DORVANE_DISCOVER_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE "\n" "\n    " errors "${errors}")
    message(FATAL_ERROR "dorvane_discover_tests: listing the tests of ${_exe} failed\n"
                        "  status: ${status}\n  standard error:\n    ${errors}")
  endif()
  # Lines, without treating a semicolon of a name as a list separator.
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE ";" "<dorvane-semicolon>" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.*): (test|benchmark)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(.*): limit ([0-9]+)(\\.[0-9]*)?$")
      list(APPEND names "${CMAKE_MATCH_1}<dorvane-limit>${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${_tests_file}" OR "${_exe}" IS_NEWER_THAN "${_tests_file}")
  _dorvane_list(_all)
  _dorvane_list(_ignored --ignored)
  # A test with a time limit stops itself; CTest's own limit, a little above it, is for a run that
  # cannot stop it (its whole seconds plus 6, time for the report of the stop).
  _dorvane_list(_limited --list-time-limits)
  set(_limits "")
  foreach(_limit IN LISTS _limited)
    string(REPLACE "<dorvane-limit>" ";" _limit "${_limit}")
    list(GET _limit 0 _limit_name)
    list(GET _limit 1 _limit_seconds)
    math(EXPR _limit_seconds "${_limit_seconds} + 6")
    list(APPEND _limits "${_limit_name}<dorvane-limit>${_limit_seconds}")
  endforeach()
  set(_script "")
  set(_entries "")
  foreach(_name IN LISTS _all)
    string(REPLACE "<dorvane-semicolon>" ";" _real "${_name}")
    set(_entry "${DORVANE_DISCOVER_PREFIX}${_real}${DORVANE_DISCOVER_SUFFIX}")
    _dorvane_bracket("${_entry}" _entry_arg)
    _dorvane_bracket("${_real}" _name_arg)
    set(_command "")
    foreach(_part IN LISTS DORVANE_DISCOVER_EMULATOR)
      _dorvane_bracket("${_part}" _part)
      string(APPEND _command " ${_part}")
    endforeach()
    _dorvane_bracket("${_exe}" _exe_arg)
    string(APPEND _command " ${_exe_arg}")
    foreach(_part IN LISTS DORVANE_DISCOVER_EXTRA_ARGS)
      _dorvane_bracket("${_part}" _part)
      string(APPEND _command " ${_part}")
    endforeach()
    _dorvane_bracket("${DORVANE_DISCOVER_WORKING_DIRECTORY}" _dir_arg)
    string(APPEND _script "add_test(${_entry_arg}${_command} --exact -- ${_name_arg})\n"
                          "set_tests_properties(${_entry_arg} PROPERTIES WORKING_DIRECTORY ${_dir_arg}")
    foreach(_limit IN LISTS _limits)
      if(_limit MATCHES "^(.*)<dorvane-limit>([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL _name)
        string(APPEND _script " TIMEOUT ${CMAKE_MATCH_2}")
      endif()
    endforeach()
    set(_properties "${DORVANE_DISCOVER_PROPERTIES}")
    while(_properties)
      list(POP_FRONT _properties _key _value)
      _dorvane_bracket("${_value}" _value)
      string(APPEND _script " ${_key} ${_value}")
    endwhile()
    if(_name IN_LIST _ignored)
      # An ignored test is reported as ignored and not run: CTest shows it as skipped.
      string(APPEND _script [==[ SKIP_REGULAR_EXPRESSION "[.][.][.] ignored|\"event\": \"ignored\""]==])
    endif()
    string(APPEND _script ")\n")
    string(APPEND _entries " ${_entry_arg}")
  endforeach()
  string(APPEND _script "set(${DORVANE_DISCOVER_TEST_LIST}${_entries})\n")
  file(WRITE "${_tests_file}" "${_script}")
endif()

cmake_policy(POP)
include("${_tests_file}")
