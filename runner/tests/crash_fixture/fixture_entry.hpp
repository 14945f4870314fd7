// The descriptor of a fixture's test: an integration test at the start of the fixture's source.

#pragma once

#include <string_view>

#include "dorvane/test_descriptor.hpp"

namespace fixture {

constexpr dorvane::TestDescriptor entry(std::string_view source_file, std::string_view name,
                                        dorvane::TestFn function) {
  dorvane::TestDescriptor desc;
  desc.name = name;
  desc.source_file = source_file;
  desc.start_line = 1;
  desc.start_col = 1;
  desc.kind = dorvane::TestKind::integration;
  desc.function = dorvane::TestFunction::of(function);
  return desc;
}

}  // namespace fixture
