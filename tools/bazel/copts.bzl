"""Compile options of the project's own Bazel targets: C++20 and the warning set of the CMake
build (cmake/DorvaneTargets.cmake); Bazel names sources relative to the workspace already."""

DORVANE_COPTS = [
    "-std=c++20",
    "-Wall",
    "-Wextra",
    "-Wpedantic",
    "-Wshadow",
    "-Wnon-virtual-dtor",
    "-Wconversion",
    "-Wsign-conversion",
    "-Wold-style-cast",
]
