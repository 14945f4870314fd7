/*
 * Checks the text that result logging produces, from single numbers up to whole lines.
 * grouped_number formats a value, bench_samples_text combines such numbers into a benchmark
 * result, and run_log_line puts a result before the test name and an optional time.
 * listing_log_line has no result and puts the given kind word before the name.
 */
#include "runner/report/result_log.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Rounding to two decimals has to come before splitting into groups. Splitting 999.996 first would
// leave 999 with 100 hundredths, while rounding first gives 1000.00 and so "1,000.00". NaN has no
// digits to group and comes out as the bare word.
TEST(GroupedNumber, GroupsThousandsWithTwoDecimals) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {1'234'567.5, "1,234,567.50"},
      {1'000.5, "1,000.50"},
      {5, "5.00"},
      {0, "0.00"},
      {0.5, "0.50"},
      {999.99, "999.99"},
      {1'000, "1,000.00"},
      {1'005.25, "1,005.25"},  // inner groups keep their leading zeros
      {1'000'000'007, "1,000,000,007.00"},
      {12'345'678'901'234.0, "12345,678,901,234.00"},  // nothing is grouped above the billions
      // Rounding that carries over a group boundary moves into the next group.
      {999.996, "1,000.00"},
      {1'999'999.999, "2,000,000.00"},
      {-5, "-5.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grouped_number(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(grouped_number(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// The median is right-aligned in 14 columns: "1,234,567.50" has 12 characters and gets two spaces,
// "5.00" has 4 and gets ten. A zero in the last member leaves out the throughput part.
TEST(BenchSamplesText, AlignsMedianAndAddsThroughputWhenSet) {
  EXPECT_EQ(bench_samples_text({1'234'567.5, 1'000.5, 0, 0}),
            "  1,234,567.50 ns/iter (+/- 1,000.50)");
  EXPECT_EQ(bench_samples_text({5, 0, 0, 42}), "          5.00 ns/iter (+/- 0.00) = 42 MB/s");
  // A median wider than the field is not cut.
  EXPECT_EQ(bench_samples_text({12'345'678'901'234.0, 1, 0, 0}),
            "12345,678,901,234.00 ns/iter (+/- 1.00)");
}

TEST(RunLogLine, ResultTextThenNameThenTime) {
  TestDescriptor plain;
  plain.name = "write_log_line_creates_file_and_appends_content";
  TestDescriptor with_reason = plain;
  with_reason.name = "slow";
  with_reason.ignore = true;
  with_reason.ignore_message = "needs a network";

  // The ignore reason comes from the descriptor, not from the outcome, and shows only for an
  // ignored result: the benchmark row uses the same descriptor without it. Times are seconds with
  // three decimals, so 400,000 ns is 0.0004 s and prints as 0.000s, while a missing time drops the
  // angle brackets altogether. A message with a line feed is written as it is, so one entry may
  // span two lines.
  const struct {
    const TestDescriptor* desc;
    TestOutcome outcome;
    std::optional<Nanos> time;
    const char* expected;
  } cases[] = {
      {&plain, TestOutcome::ok(), std::nullopt,
       "ok write_log_line_creates_file_and_appends_content\n"},
      {&plain, TestOutcome::failed(), milliseconds(4),
       "failed write_log_line_creates_file_and_appends_content <0.004s>\n"},
      {&plain, TestOutcome::failed_with("first\nsecond"), std::nullopt,
       "failed: first\nsecond write_log_line_creates_file_and_appends_content\n"},
      {&plain, TestOutcome::time_limit_exceeded(), milliseconds(2'500),
       "failed (time limit exceeded) write_log_line_creates_file_and_appends_content <2.500s>\n"},
      {&plain, TestOutcome::ignored(), std::nullopt,
       "ignored write_log_line_creates_file_and_appends_content\n"},
      {&with_reason, TestOutcome::ignored(), std::nullopt, "ignored: needs a network slow\n"},
      {&plain, TestOutcome::ok(), nanoseconds(400'000),
       "ok write_log_line_creates_file_and_appends_content <0.000s>\n"},
      {&with_reason, TestOutcome::benchmark({1'500, 20, 0, 0}), std::nullopt,
       "      1,500.00 ns/iter (+/- 20.00) slow\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_log_line(*c.desc, c.outcome, c.time), c.expected);
  }
}

TEST(ListingLogLine, KindWordThenName) {
  TestDescriptor desc;
  desc.name = "rotation_removes_oldest_file_when_max_files_exceeded";
  EXPECT_EQ(listing_log_line(desc, "test"),
            "test rotation_removes_oldest_file_when_max_files_exceeded\n");
  EXPECT_EQ(listing_log_line(desc, "benchmark"),
            "benchmark rotation_removes_oldest_file_when_max_files_exceeded\n");
}

}  // namespace
}  // namespace runner
