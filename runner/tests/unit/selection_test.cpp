/*
 * Checks how a table of test descriptors is narrowed, altered and reordered before a run. Small
 * builders make the descriptors, and names() reduces a selection to its strings, so that one
 * comparison covers both membership and order. filter_tests is checked for what it keeps,
 * select_for_run for how it divides tests from benchmarks and for when it copies an entry, and
 * shuffle_tests for the orders that fixed seeds give. A selection can refer to entries of the
 * table it came from, so each table here outlives the selections made from it.
 */
#include "runner/run/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

// The tests below look at descriptors and call neither this body nor the next one; what counts is
// the kind that TestFunction::of derives from the signature.
TestResult pass() {
  return TestResult::success();
}
// The Bencher parameter makes TestFunction::of give Kind::bench.
TestResult bench_body(Bencher&) {
  return TestResult::success();
}

// Every caller passes a string literal, which lasts for the whole program, so the descriptor stays
// valid even if it holds only a view of the name.
TestDescriptor test(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  desc.kind = TestKind::integration;
  desc.function = TestFunction::of(&pass);
  return desc;
}

TestDescriptor bench(std::string_view name) {
  // Starting from test() means that a benchmark differs from a test in its function alone.
  TestDescriptor desc = test(name);
  desc.function = TestFunction::of(&bench_body);
  return desc;
}

// The names are in alphabetical order, and the expectations rely on it: filters must keep this
// order, and the seeded shuffles start from it.
const std::vector<TestDescriptor>& logging_table() {
  static const std::vector<TestDescriptor> table = {
      test("file_write_succeeds_regardless_of_mirror_to_console_setting"),
      test("rotation_removes_oldest_file_when_max_files_exceeded"),
      test("rotation_triggers_when_active_log_reaches_max_bytes"),
      test("write_log_line_appends_multiple_lines_to_same_file"),
      test("write_log_line_creates_file_and_appends_content"),
  };
  return table;
}

// A template because it is given plain vectors as well as the SelectedTests of a RunSelection. The
// strings are owned, so the result may outlive a temporary selection passed in.
template <typename Tests>
std::vector<std::string> names(const Tests& tests) {
  std::vector<std::string> out;
  for (const auto& desc : tests) {
    out.emplace_back(desc.name);
  }
  return out;
}

struct FilterCase {
  // A name matching at least one of these is kept; an empty list keeps every name.
  std::vector<std::string> filters;
  // These win over the filters: "write_log_line" matches two names, and the skip "creates" then
  // removes one of them.
  std::vector<std::string> skips;
  // Applies to filters and skips alike: the whole name must be equal, where otherwise a substring
  // is enough.
  bool exact;
  // In table order, not filter order: the filters "multiple", "mirror" give the mirror test first
  // because it comes first in the table.
  std::vector<std::string> expected;
};

TEST(Selection, FiltersSkipsAndExactMatchKeepTableOrder) {
  // The exact cases show both sides of the rule. As a filter, "rotation" equals no name and
  // selects nothing; as a skip beside one full name it removes nothing, so four of the five names
  // remain.
  const FilterCase cases[] = {
      {{}, {}, false, names(logging_table())},
      {{"rotation"},
       {},
       false,
       {"rotation_removes_oldest_file_when_max_files_exceeded",
        "rotation_triggers_when_active_log_reaches_max_bytes"}},
      {{"rotation"}, {}, true, {}},
      {{"write_log_line"},
       {"creates"},
       false,
       {"write_log_line_appends_multiple_lines_to_same_file"}},
      {{"multiple", "mirror"},
       {},
       false,
       {"file_write_succeeds_regardless_of_mirror_to_console_setting",
        "write_log_line_appends_multiple_lines_to_same_file"}},
      {{"write_log_line_creates_file_and_appends_content"},
       {},
       true,
       {"write_log_line_creates_file_and_appends_content"}},
      {{},
       {"write_log_line_creates_file_and_appends_content", "rotation"},
       true,
       {"file_write_succeeds_regardless_of_mirror_to_console_setting",
        "rotation_removes_oldest_file_when_max_files_exceeded",
        "rotation_triggers_when_active_log_reaches_max_bytes",
        "write_log_line_appends_multiple_lines_to_same_file"}},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.filters = c.filters;
    options.skip_filters = c.skips;
    options.exact_match = c.exact;
    EXPECT_EQ(names(filter_tests(logging_table(), options)), c.expected);
  }
}

TEST(Selection, IgnoredSelectionClearsFlagsOfKeptTests) {
  std::vector<TestDescriptor> table = {test("a"), test("b"), test("c")};
  table[1].ignore = true;
  RunOptions options;

  // By default an ignored test is not filtered out: it stays in its place with its flag set.
  auto kept = filter_tests(table, options);
  // An assertion that stops the test, since the indexing after it would be out of range on a
  // shorter result.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_TRUE(kept[1].ignore);

  options.ignored_selection = IgnoredSelection::both;
  // The table is filtered afresh each time. Clearing the flag must not reach the table, or the
  // ignored_only pass further down would find no ignored test.
  kept = filter_tests(table, options);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_FALSE(kept[1].ignore);

  options.ignored_selection = IgnoredSelection::ignored_only;
  kept = filter_tests(table, options);
  // Only b was ignored, so it moves from index 1 to index 0 of the result.
  ASSERT_EQ(names(kept), std::vector<std::string>{"b"});
  EXPECT_FALSE(kept[0].ignore);
}

TEST(Selection, ExcludesTestsExpectingAFailure) {
  std::vector<TestDescriptor> table = {test("a"), test("b"), test("c")};
  // Both forms of the expectation, with and without a text, have to be excluded; b keeps the
  // default and stays.
  table[0].should_panic = PanicExpectation::yes();
  table[2].should_panic = PanicExpectation::with_text("x");
  RunOptions options;
  options.exclude_expected_failures = true;
  EXPECT_EQ(names(filter_tests(table, options)), std::vector<std::string>{"b"});
}

TEST(Selection, BenchmarksBecomeTestsUnlessRequested) {
  const std::vector<TestDescriptor> table = {bench("b_long_name"), test("t"), bench("b2")};
  RunOptions options;
  RunSelection selection = select_for_run(table, options);
  // Without run_benchmarks the benchmarks stay among the tests at their table positions, not
  // appended after them.
  EXPECT_EQ(names(selection.tests), (std::vector<std::string>{"b_long_name", "t", "b2"}));
  EXPECT_TRUE(selection.benchmarks.empty());
  EXPECT_EQ(selection.tests[0].function.kind, TestFunction::Kind::bench_as_test);
  EXPECT_EQ(selection.tests[0].padding, NamePadding::none);

  options.run_benchmarks = true;
  // The same table now gives two lists, each still in table order.
  selection = select_for_run(table, options);
  EXPECT_EQ(names(selection.tests), std::vector<std::string>{"t"});
  EXPECT_EQ(names(selection.benchmarks), (std::vector<std::string>{"b_long_name", "b2"}));
  EXPECT_EQ(selection.benchmarks[1].padding, NamePadding::pad_on_right);
  // The width is that of the longest benchmark name: "b_long_name" has 11 characters and "b2" has
  // 2. A table without benchmarks gives 0.
  EXPECT_EQ(benchmark_name_width(table), 11u);
  EXPECT_EQ(benchmark_name_width(logging_table()), 0u);
}

TEST(Selection, RefersToTableEntriesAndCopiesOnlyWhatItChanges) {
  // Must not grow or shrink while a selection of it is alive: the checks compare the addresses of
  // its entries.
  std::vector<TestDescriptor> table = {test("a"), test("b"), bench("c")};
  table[1].ignore = true;
  RunOptions options;
  // These match every name, so the addresses are also checked with filters in force.
  options.filters = {"a", "b", "c"};
  RunSelection selection = select_for_run(table, options);
  ASSERT_EQ(selection.tests.size(), 3u);
  // Left as they are: the table's own entries.
  EXPECT_EQ(&selection.tests[0], &table[0]);
  // b is ignored, but the default selection leaves its flag alone, so no copy is needed.
  EXPECT_EQ(&selection.tests[1], &table[1]);
  // A benchmark run once as a test is changed: a copy, the table untouched.
  EXPECT_NE(&selection.tests[2], &table[2]);
  EXPECT_EQ(selection.tests[2].function.kind, TestFunction::Kind::bench_as_test);
  EXPECT_EQ(table[2].function.kind, TestFunction::Kind::bench);

  options.ignored_selection = IgnoredSelection::both;
  selection = select_for_run(table, options);
  EXPECT_EQ(&selection.tests[0], &table[0]);
  // Clearing the flag is a change, so b is now a copy, while a beside it still refers to the
  // table.
  EXPECT_NE(&selection.tests[1], &table[1]);
  EXPECT_FALSE(selection.tests[1].ignore);
  EXPECT_TRUE(table[1].ignore);

  // Moving a selection keeps what it refers to, copies included.
  const RunSelection moved = std::move(selection);
  EXPECT_EQ(names(moved.tests), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(moved.tests[1].ignore);
}

TEST(Selection, SaysWhatItChangedSoThatTheEntryAndChangeGiveTheTest) {
  using Kind = TestFunction::Kind;
  struct Case {
    const char* what;
    bool ignored;  // the entry
    bool benchmark;
    IgnoredSelection selection;
    bool run_benchmarks;
    bool measured;  // among the benchmarks
    // The flags stand, in order, for the ignore flag cleared, a benchmark turned into a test and
    // the name padded. An empty change means the entry is used as it is.
    SelectionChange change;
    Kind kind;  // of the selected descriptor
  };
  const Case cases[] = {
      {"a test as it is",
       false,
       false,
       IgnoredSelection::not_ignored,
       false,
       false,
       {},
       Kind::test},
      {"ignored, not run",
       true,
       false,
       IgnoredSelection::not_ignored,
       false,
       false,
       {},
       Kind::test},
      {"ignored with --include-ignored", true, false, IgnoredSelection::both, false, false,
       SelectionChange{true, false, false}, Kind::test},
      {"ignored with --ignored", true, false, IgnoredSelection::ignored_only, false, false,
       SelectionChange{true, false, false}, Kind::test},
      {"a benchmark without --bench", false, true, IgnoredSelection::not_ignored, false, false,
       SelectionChange{false, true, false}, Kind::bench_as_test},
      {"a benchmark with --bench: its name padded", false, true, IgnoredSelection::not_ignored,
       true, true, SelectionChange{false, false, true}, Kind::bench},
      {"an ignored benchmark with --ignored --bench", true, true, IgnoredSelection::ignored_only,
       true, true, SelectionChange{true, false, true}, Kind::bench},
  };
  for (const Case& c : cases) {
    // The entry under test sits at index 1, behind one that the filter drops. Its place in the
    // selection is 0, so a source index taken from there by mistake would show.
    std::vector<TestDescriptor> table = {test("x"), c.benchmark ? bench("e") : test("e")};
    table[1].ignore = c.ignored;
    RunOptions options;
    options.ignored_selection = c.selection;
    options.run_benchmarks = c.run_benchmarks;
    options.filters = {"e"};
    const RunSelection selection = select_for_run(table, options);
    const SelectedTests& kept = c.measured ? selection.benchmarks : selection.tests;
    ASSERT_EQ(kept.size(), 1u) << c.what;
    EXPECT_EQ((c.measured ? selection.tests : selection.benchmarks).size(), 0u) << c.what;
    // Has to be a reference: source() and the address check below need the selected descriptor
    // itself, not a copy.
    const TestDescriptor& desc = kept[0];
    const TableRef from = kept.source(desc);
    EXPECT_EQ(from.index, 1u) << c.what;
    EXPECT_EQ(from.change, c.change) << c.what;
    EXPECT_EQ(desc.function.kind, c.kind) << c.what;
    EXPECT_EQ(desc.ignore, c.ignored && !c.change.clear_ignore) << c.what;
    EXPECT_EQ(desc.padding, c.measured ? NamePadding::pad_on_right : NamePadding::none) << c.what;
    // Unchanged, the table's own entry; changed, a copy that the entry and the change give again.
    EXPECT_EQ(&desc == &table[1], from.change == SelectionChange{}) << c.what;
    // Index and change together are enough to rebuild the descriptor, which is what lets a job
    // name its tests by those two alone.
    const TestDescriptor again = selected_descriptor(table[1], from.change);
    EXPECT_EQ(again.ignore, desc.ignore) << c.what;
    EXPECT_EQ(again.function.kind, desc.function.kind) << c.what;
    EXPECT_EQ(again.padding, desc.padding) << c.what;
    EXPECT_EQ(again.name, desc.name) << c.what;
  }
}

TEST(Shuffle, SelectedTestsShuffleLikeCopies) {
  const std::vector<TestDescriptor> table = logging_table();
  std::vector<TestDescriptor> copies = table;
  // The selection refers to table while copies holds descriptors of its own, so the two shuffles
  // cannot affect each other.
  RunSelection selection = select_for_run(table, RunOptions{});
  shuffle_tests(copies, 1);
  shuffle_tests(selection.tests, 1);
  EXPECT_EQ(names(selection.tests), names(copies));
}

// Pins the exact orders, so that a seed noted from one run keeps reproducing it. A change to the
// hashing or to how positions are drawn shows up here.
TEST(Shuffle, KnownSeedsGiveKnownOrders) {
  std::vector<TestDescriptor> tests = logging_table();
  shuffle_tests(tests, 1);
  EXPECT_EQ(names(tests), (std::vector<std::string>{
                              "file_write_succeeds_regardless_of_mirror_to_console_setting",
                              "write_log_line_creates_file_and_appends_content",
                              "write_log_line_appends_multiple_lines_to_same_file",
                              "rotation_removes_oldest_file_when_max_files_exceeded",
                              "rotation_triggers_when_active_log_reaches_max_bytes",
                          }));
  // The shuffle works in place, so the second seed needs the table order restored first.
  tests = logging_table();
  shuffle_tests(tests, 0);
  EXPECT_EQ(names(tests), (std::vector<std::string>{
                              "write_log_line_appends_multiple_lines_to_same_file",
                              "write_log_line_creates_file_and_appends_content",
                              "rotation_removes_oldest_file_when_max_files_exceeded",
                              "rotation_triggers_when_active_log_reaches_max_bytes",
                              "file_write_succeeds_regardless_of_mirror_to_console_setting",
                          }));
}

TEST(Shuffle, SameSeedSameOrderAndSmallRuns) {
  std::vector<TestDescriptor> a = logging_table();
  std::vector<TestDescriptor> b = logging_table();
  shuffle_tests(a, 12345);
  shuffle_tests(b, 12345);
  EXPECT_EQ(names(a), names(b));

  std::vector<TestDescriptor> one = {test("only")};
  shuffle_tests(one, 7);
  EXPECT_EQ(names(one), std::vector<std::string>{"only"});
  // An empty list has no position to draw, and the shuffle must accept it.
  std::vector<TestDescriptor> none;
  shuffle_tests(none, 7);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace runner
