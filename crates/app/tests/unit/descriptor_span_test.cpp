// The descriptor table against the test source it describes: every span must frame its test's
// name in the file's text, so reports and editors that jump to a test land on its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "logging_tests.hpp"

namespace app::unit {
namespace {

std::vector<std::string> source_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

TEST(DescriptorTable, EverySpanFramesItsTestNameInTheSource) {
  // The descriptors name the file relative to the workspace root.
  const std::string source = std::string(DORVANE_WORKSPACE_ROOT) + "/" +
                             std::string(logging_tests::test_table.front().source_file);
  const std::vector<std::string> lines = source_lines(source);
  ASSERT_FALSE(lines.empty()) << "cannot read " << source;

  for (const dorvane::TestDescriptor& test : logging_tests::test_table) {
    SCOPED_TRACE(std::string(test.name));
    EXPECT_EQ(test.source_file, "crates/app/tests/logging_tests.cpp");
    EXPECT_EQ(test.end_line, test.start_line);
    EXPECT_EQ(test.start_col, 4u);
    EXPECT_EQ(test.end_col - test.start_col, test.name.size());
    ASSERT_GE(test.start_line, 1u);
    ASSERT_LE(test.start_line, lines.size());

    const std::string& line = lines[test.start_line - 1];
    ASSERT_LE(test.end_col - 1, line.size()) << line;
    EXPECT_EQ(line.substr(test.start_col - 1, test.end_col - test.start_col), test.name) << line;
    // The span holds the whole identifier, not a part of a longer one.
    EXPECT_FALSE(test.start_col > 1 && is_identifier_char(line[test.start_col - 2])) << line;
    EXPECT_FALSE(test.end_col - 1 < line.size() && is_identifier_char(line[test.end_col - 1]))
        << line;
  }
}

TEST(DescriptorTable, EntriesAreSortedPlainIntegrationTests) {
  const auto& table = logging_tests::test_table;
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const dorvane::TestDescriptor& test : table) {
    SCOPED_TRACE(std::string(test.name));
    EXPECT_FALSE(test.ignore);
    EXPECT_FALSE(test.ignore_message.has_value());
    EXPECT_EQ(test.should_panic.kind, dorvane::PanicExpectation::Kind::no);
    EXPECT_FALSE(test.compile_fail);
    EXPECT_FALSE(test.no_run);
    EXPECT_EQ(test.kind, dorvane::TestKind::integration);
    EXPECT_EQ(test.function.kind, dorvane::TestFunction::Kind::test);
    EXPECT_NE(test.function.test, nullptr);
  }
}

}  // namespace
}  // namespace app::unit
