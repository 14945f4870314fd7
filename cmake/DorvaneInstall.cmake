# Install rules and the CMake package: find_package(dorvane CONFIG) gives dorvane::runner (and
# each layer as dorvane::<layer>), dorvane::runner_main and dorvane_discover_tests(), with the
# public headers under include/dorvane and the runner's own headers under include/runner.
include(CMakePackageConfigHelpers)

get_property(dorvane_layers GLOBAL PROPERTY DORVANE_LAYERS)
install(TARGETS ${dorvane_layers} dorvane_runner dorvane_runner_main
        EXPORT dorvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/runner/include/dorvane
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/runner/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/runner
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN include EXCLUDE
        PATTERN tests EXCLUDE
        PATTERN bench EXCLUDE
        PATTERN fuzz EXCLUDE
        PATTERN tools EXCLUDE)

set(dorvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dorvane)
install(EXPORT dorvaneTargets NAMESPACE dorvane:: DESTINATION ${dorvane_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dorvaneConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dorvaneConfig.cmake
                              INSTALL_DESTINATION ${dorvane_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dorvaneConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dorvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/dorvaneConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/DorvaneDiscoverTests.cmake
              ${PROJECT_SOURCE_DIR}/cmake/DorvaneDiscoverTestsRun.cmake
        DESTINATION ${dorvane_cmake_dir})

# pkg-config: dorvane (the runner, for a program with its own main) and dorvane-main (with the
# main that runs the registered tests). Static libraries, so the layers are listed highest first.
# The prefix is found from the file's own place, so the package may be installed anywhere.
set(dorvane_pc_libs "")
set(dorvane_pc_layers ${dorvane_layers})
list(REVERSE dorvane_pc_layers)
foreach(layer IN LISTS dorvane_pc_layers)
  string(APPEND dorvane_pc_libs " -l${layer}")
endforeach()
if(CMAKE_DL_LIBS)
  string(APPEND dorvane_pc_libs " -l${CMAKE_DL_LIBS}")
endif()
file(RELATIVE_PATH dorvane_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" dorvane_pc_up "${dorvane_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/dorvane.pc.in ${PROJECT_BINARY_DIR}/dorvane.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dorvane-main.pc.in ${PROJECT_BINARY_DIR}/dorvane-main.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dorvane.pc ${PROJECT_BINARY_DIR}/dorvane-main.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
