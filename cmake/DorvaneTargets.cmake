# dorvane_add_layer(NAME SOURCES ... [DEPENDS ...]): one layer of the runner as a static library
# dorvane_NAME, exported as dorvane::NAME. A layer links only the layers it names, so an include
# of a higher layer fails to link.
function(dorvane_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
  add_library(dorvane_${name} STATIC ${arg_SOURCES})
  add_library(dorvane::${name} ALIAS dorvane_${name})
  set_target_properties(dorvane_${name} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(dorvane_${name} PUBLIC ${arg_DEPENDS})
  target_compile_features(dorvane_${name} PUBLIC cxx_std_20)
  dorvane_project_options(dorvane_${name})
  set_property(GLOBAL APPEND PROPERTY DORVANE_LAYERS dorvane_${name})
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
