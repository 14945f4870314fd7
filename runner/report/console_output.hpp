#pragma once
// ConsoleOutput: the pieces that the pretty and the terse console report have in common. It owns
// the report terminal and writes each piece through it, flushing after every piece so that a
// person watching sees each outcome the moment it is known. Every function returns the error of
// the first write, flush or colour operation that failed; nothing of the piece is written after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/base/result.hpp"
#include "runner/execution/outcome.hpp"
#include "runner/execution/time_thresholds.hpp"
#include "runner/report/run_tally.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

// How a console report (pretty or terse) shows a run.
struct ConsoleSettings {
  bool colour = false;         // outcome words and times are coloured
  bool parallel = false;       // more than one test thread: each test's whole line at its result
  std::size_t name_width = 0;  // the width benchmark names are filled to
  std::optional<TimeThresholds> thresholds;  // pretty only: set when execution times are shown
};

class ConsoleOutput {
 public:
  ConsoleOutput(std::unique_ptr<ReportTerminal> terminal, bool colour);

  // Every byte of the text, then a flush. Errors: the terminal's write or flush error; a write
  // that takes no bytes is an input/output error.
  IoResult<void> write_plain(std::string_view text);
  // With colour on: set the foreground, the text, reset, flush; with colour off as write_plain.
  IoResult<void> write_coloured(std::string_view text, std::uint8_t colour);

  // "\nrunning {count} test(s)" with the shuffle seed when there is one.
  IoResult<void> write_run_start(std::uint64_t test_count,
                                 std::optional<std::uint64_t> shuffle_seed);
  // "test {name} ... " or "test {name} - {label} ... "; right-filled benchmark names.
  IoResult<void> write_test_name_line(const TestDescriptor& desc, std::size_t name_width);
  // The notice for a test that has run for the long-running interval.
  IoResult<void> write_timeout_notice(const TestDescriptor& desc);
  // The heading, the captured output blocks in one piece, the heading again and the sorted names.
  IoResult<void> write_results_section(std::string_view heading,
                                       const std::vector<TestWithOutput>& entries);
  // "\ntest result: ", the coloured verdict, the counts and the total time, "\n\n".
  IoResult<void> write_summary(const RunTally& tally);
  // "{name}: {kind word}\n".
  IoResult<void> write_listed_test(const TestDescriptor& desc, std::string_view kind_word);
  // "merged doctests: {total:.2}s in total, {compilation:.2}s compiling\n".
  IoResult<void> write_merged_run_times(double total_seconds, double compilation_seconds);

 private:
  IoResult<void> write_all(std::string_view text);

  std::unique_ptr<ReportTerminal> terminal_;
  bool colour_;
};

// The long-running interval that the notice names, in seconds; the driver's default interval.
inline constexpr int long_running_notice_seconds = 60;

}  // namespace runner
