#pragma once
// TC(name) { ... } writes the body of a logging test case and, with it, the case's test function
// `name`, which runs the body and turns a body that returns (termination status 0) into success;
// a failing check ends the body by raising a failure that the runner catches. The three
// characters "TC(" put the name at the fourth column of its line, where the descriptor's span
// points; `name_line` holds that line, for the descriptor table to be checked against.

#include <cstdint>

#include "dorvane/test_descriptor.hpp"

#define TC(name)                                  \
  constexpr std::uint64_t name##_line = __LINE__; \
  void name##_body();                             \
  dorvane::TestResult name() {                    \
    name##_body();                                \
    return dorvane::TestResult::from_status(0);   \
  }                                               \
  void name##_body()
