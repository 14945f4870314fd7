# dorvane_read_layers(FILE): reads the runner's layer graph, one "name: below..." line per layer,
# lowest first, with "#" comments. For each layer it sets the global property
# DORVANE_LAYER_BELOW_<name> to the layers it stands on, and DORVANE_LAYER_ORDER lists them all.
function(dorvane_read_layers file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(order "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z_]+):([a-z_ ]*)$")
      message(FATAL_ERROR "${file}: not a layer line: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "[a-z_]+" below "${CMAKE_MATCH_2}")
    foreach(layer IN LISTS below)
      if(NOT layer IN_LIST order)
        message(FATAL_ERROR "${file}: ${name} stands on ${layer}, which is not listed above it")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY DORVANE_LAYER_BELOW_${name} "${below}")
    list(APPEND order ${name})
  endforeach()
  set_property(GLOBAL PROPERTY DORVANE_LAYER_ORDER "${order}")
endfunction()

# dorvane_add_layer(NAME SOURCES ... [LIBRARIES ...]): one layer of the runner as a static library
# dorvane_NAME, exported as dorvane::NAME, linking the layers the graph says it stands on (which
# must be defined already) and the LIBRARIES outside the runner. Static libraries alone do not stop
# a call into a higher layer, since an executable that links both resolves it: the link check of
# each layer (dorvane_add_layer_link_check) does.
function(dorvane_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  get_property(order GLOBAL PROPERTY DORVANE_LAYER_ORDER)
  if(NOT name IN_LIST order)
    message(FATAL_ERROR "dorvane_add_layer(${name}): ${name} is not a layer of runner/layers.txt")
  endif()
  get_property(below GLOBAL PROPERTY DORVANE_LAYER_BELOW_${name})
  list(TRANSFORM below PREPEND dorvane_ OUTPUT_VARIABLE below_targets)
  foreach(target IN LISTS below_targets)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "dorvane_add_layer(${name}): ${target} is not defined yet")
    endif()
  endforeach()
  add_library(dorvane_${name} STATIC ${arg_SOURCES})
  add_library(dorvane::${name} ALIAS dorvane_${name})
  set_target_properties(dorvane_${name} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(dorvane_${name} PUBLIC ${below_targets} ${arg_LIBRARIES})
  target_compile_features(dorvane_${name} PUBLIC cxx_std_20)
  dorvane_project_options(dorvane_${name})
  set_property(GLOBAL APPEND PROPERTY DORVANE_LAYERS dorvane_${name})
endfunction()

# dorvane_add_layer_link_check(NAME): links the whole of the library dorvane_NAME, with only what it
# links itself, into a shared object that may leave no symbol undefined. A call into a layer it
# does not stand on (a higher one, or one not declared) has no definition there and fails the
# link. ELF linkers without sanitizers only: a sanitizer's runtime is the executable's to supply.
function(dorvane_add_layer_link_check name)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/dorvane_link_check.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Empty: the link check's content is the layer library linked whole.\n")
  endif()
  add_library(dorvane_${name}_link_check SHARED ${source})
  target_link_libraries(dorvane_${name}_link_check PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,dorvane_${name}>")
  target_link_options(dorvane_${name}_link_check PRIVATE LINKER:--no-undefined)
endfunction()

# The project's own compile options, on its own targets only: warnings (errors with
# DORVANE_WERROR) and source paths relative to the repository root in failure notices.
function(dorvane_project_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wsign-conversion -Wold-style-cast
      "-fmacro-prefix-map=${DORVANE_SOURCE_ROOT}/=")
    if(DORVANE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# The unit tests' own code is compiled without optimisation: at -O2 its GoogleTest cases are
# most of a build's compile time, and the code they test keeps the build type's flags.
function(dorvane_unit_test_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
