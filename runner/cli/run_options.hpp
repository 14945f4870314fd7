#pragma once
// RunOptions: the runner's configuration, parsed from the command line and a few environment
// variables, and the help text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/base/result.hpp"
#include "runner/cli/color_choice.hpp"
#include "runner/execution/test_execution.hpp"
#include "runner/execution/time_thresholds.hpp"
#include "runner/system/environment.hpp"

namespace runner {

enum class IgnoredSelection { not_ignored, both, ignored_only };
enum class ReportFormat { pretty, terse, json, junit };

// Where the HTML report goes, and what named it (the option or the variable), for messages.
struct HtmlReportRequest {
  std::string path;
  std::string named_by;
};

struct RunOptions {
  bool list_only = false;
  std::vector<std::string> filters;
  bool exact_match = false;
  std::vector<std::string> skip_filters;
  IgnoredSelection ignored_selection = IgnoredSelection::not_ignored;
  bool include_tests = true;
  bool run_benchmarks = false;
  bool exclude_expected_failures = false;
  bool force_in_process = false;
  bool fail_fast = false;
  bool no_capture = false;
  bool show_output = false;
  std::optional<std::uint64_t> test_threads;  // never 0
  ColorChoice color = ColorChoice::auto_detect;
  ReportFormat format = ReportFormat::pretty;
  std::optional<std::string> log_file;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeThresholds> time_thresholds;
  // How long a test may run before it is stopped (--test-timeout, DORVANE_TEST_TIMEOUT).
  std::optional<Nanos> test_timeout;
  // With --list: "NAME: limit SECS" for each test with a time limit instead of the listing, for
  // the build's test discovery (--list-time-limits, not in the help).
  bool list_time_limits = false;
  // DORVANE_LEAK_CHECK=each: under LeakSanitizer, a leak check after each test.
  bool leak_check_each = false;
  std::optional<HtmlReportRequest> html_report;  // --html-report or DORVANE_HTML_REPORT
  bool github_annotations = false;               // DORVANE_ANNOTATIONS=github
};

// The help text was asked for and written to standard output: nothing runs.
struct HelpShown {
  IoResult<void> written;  // the error of writing the help text, if any
};

// What a valid command line asks for: a run with the options, or only the help text.
struct ParsedCommand {
  std::optional<HelpShown> help;  // set when the help was shown; the options are then the defaults
  RunOptions options;
};

struct OptionError {
  std::string message;  // written after "error: "
};

using ParseResult = Result<ParsedCommand, OptionError>;

// Parses the whole argument list (program path first) with the DORVANE_UNSTABLE_OPTIONS,
// DORVANE_TEST_NOCAPTURE, DORVANE_TEST_SHUFFLE, DORVANE_TEST_SHUFFLE_SEED and
// DORVANE_TEST_TIMEOUT variables. Prints the
// help text to standard output when asked for it, and the --logfile deprecation warning.
// Returns the options or the shown help, or the first error of the command line. An
// argument that is not valid UTF-8, or a malformed shuffle-seed or execution-time variable,
// raises a failure instead (fatal on the runner's own thread). Without warnings the deprecation
// warning is left out (a worker parses the command line its parent has parsed already).
ParseResult parse_run_options(const std::vector<std::string>& args,
                              const EnvLookup& env = process_env, bool warnings = true);

// The command line of a program whose tests are registered with the macros of dorvane/test.hpp
// (the process calls run_registered_tests) instead of a hand-built descriptor table: its help
// describes the macros, and the JSON and JUnit formats, shuffling and the execution-time options
// need no -Z unstable-options. A table built by hand keeps the specified help and gates.
enum class TestDialect { descriptor_table, registered_tests };
void set_test_dialect(TestDialect dialect);  // before the command line is parsed
TestDialect test_dialect();

// What test execution takes from the options.
TestSettings test_settings(const RunOptions& options);

// A positive decimal number of seconds ("5", "0.25", "1.", ".5"), to the nanosecond; nothing for
// anything else. Values beyond what a duration holds are held as its largest.
std::optional<Nanos> parse_seconds(std::string_view text);

// The whole help text for a program path: the option rows, the notes on filters, threads,
// ordering and capture, and the markers of the descriptor table.
std::string help_text(const std::string& program,
                      TestDialect dialect = TestDialect::descriptor_table);

}  // namespace runner
