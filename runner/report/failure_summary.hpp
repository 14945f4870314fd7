#pragma once
// What the reports for CI systems and the HTML report say about one failed test: the test's
// group and short name, the failure's first line, its whole notice, and where it happened.

#include <cstdint>
#include <string>
#include <string_view>

#include "dorvane/test_descriptor.hpp"
#include "runner/execution/outcome.hpp"

namespace runner {

// A test's name split at its last "::" outside <>, () and [] ("ns::fixture::case<int>" gives
// "ns::fixture" and "case<int>"); the group is empty when there is none.
struct GroupedName {
  std::string_view group;
  std::string_view short_name;
};
GroupedName split_group(std::string_view name);

struct FailureSummary {
  std::string first_line;  // the failure's message, its first line only
  std::string notice;      // from the start of the last failure notice to the end of the output
  std::string file;        // where the failure was raised, else the test's own source
  std::uint64_t line = 0;
};

// The summary of a failed outcome with its captured output. A failure with a message (an
// expected failure that did not come) is described by the message. Never fails.
FailureSummary summarize_failure(const TestDescriptor& desc, const TestOutcome& outcome,
                                 std::string_view output);

// The failed outcomes and any outcome a later runner may add that this one does not know.
bool counts_as_failure(const TestOutcome& outcome);

}  // namespace runner
