/*
 * Turns a test executable's argument list and environment into a RunOptions value, or into a shown
 * help text or an error. parse_run_options declares the options, lets parse_arguments split the
 * arguments, answers a help request, settles the unstable switch, and then has build_run_options
 * check and convert the rest through one reader per group of options. Where an option and an
 * environment variable set the same thing, the readers look at the command line first. The dialect
 * held in current_dialect changes which options are gated and how messages and help are worded, so
 * it has to be set before parsing starts.
 */
#include "runner/cli/run_options.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "runner/cli/option_parser.hpp"
#include "runner/execution/failure.hpp"
#include "runner/system/std_streams.hpp"
#include "runner/text/number.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

// These names serve both the lookups and most of the messages, so a rename here carries into both;
// the help texts spell them out again and need the same edit. Empty values are treated
// differently: the two switches count an empty value as on, the report and annotation variables
// count it as unset, and the timeout rejects it.
constexpr std::string_view unstable_unlock_variable = "DORVANE_UNSTABLE_OPTIONS";
constexpr std::string_view no_capture_variable = "DORVANE_TEST_NOCAPTURE";
constexpr std::string_view shuffle_variable = "DORVANE_TEST_SHUFFLE";
constexpr std::string_view shuffle_seed_variable = "DORVANE_TEST_SHUFFLE_SEED";
constexpr std::string_view test_timeout_variable = "DORVANE_TEST_TIMEOUT";
constexpr std::string_view html_report_variable = "DORVANE_HTML_REPORT";
constexpr std::string_view annotations_variable = "DORVANE_ANNOTATIONS";

// The runner's options in declaration order. The deprecated nocapture spelling is accepted on
// the command line but left out of the help.
OptionSet run_option_set(bool with_hidden, TestDialect dialect = TestDialect::descriptor_table) {
  // The readers below look options up by these exact names, and a query for an undeclared name
  // aborts. Renaming or removing an option here therefore needs the matching change at its
  // is_present, first_value or all_values call.
  OptionSet set;
  set.flag("", "include-ignored", "Run ignored and not ignored tests")
      .flag("", "ignored", "Run only ignored tests")
      .flag("", "force-run-in-process",
            "Forces tests to run in-process when failures abort instead of unwinding")
      .flag("", "exclude-should-panic", "Excludes tests marked should_panic (expected to fail)")
      .flag("", "test", "Run tests and not benchmarks")
      .flag("", "bench", "Run benchmarks instead of tests")
      .flag("", "list", "List all tests and benchmarks")
      .flag("", "fail-fast", "Don't start new tests after the first failure")
      .flag("h", "help", "Display this message")
      .single_value("", "logfile", "PATH", "Write logs to the specified file (deprecated)")
      .flag("", "no-capture", "don't capture stdout/stderr of each task, allow printing directly")
      .single_value("", "test-threads", "n_threads",
                    "Number of threads used for running tests in parallel")
      .multi_value("", "skip", "FILTER",
                   "Skip tests whose names contain FILTER (this flag can be used multiple times)")
      .flag("q", "quiet",
            "Display one character per test instead of one line. Alias to --format=terse")
      .flag("", "exact", "Exactly match filters rather than by substring")
      .single_value("", "color", "auto|always|never",
                    "Configure coloring of output:\n"
                    "    auto   = colorize if stdout is a tty and tests are run on serially "
                    "(default);\n"
                    "    always = always colorize output;\n"
                    "    never  = never colorize output;\n")
      .single_value("", "format", "pretty|terse|json|junit",
                    "Configure formatting of output:\n"
                    "    pretty = Print verbose output;\n"
                    "    terse  = Display one character per test;\n"
                    "    json   = Output a json document;\n"
                    "    junit  = Output a JUnit document\n")
      .flag("", "show-output", "Show captured stdout of successful tests")
      .single_value("Z", "", "unstable-options",
                    dialect == TestDialect::registered_tests
                        ? "Enable unstable options (with DORVANE_UNSTABLE_OPTIONS set):\n"
                          "    unstable-options = Allow --force-run-in-process,\n"
                          "    --exclude-should-panic and --fail-fast"
                        : "Enable nightly-only flags:\n"
                          "    unstable-options = Allow use of experimental features")
      .flag("", "report-time",
            "Show execution time of each test.\n"
            "\n"
            "Threshold values for colorized output can be configured via "
            "`DORVANE_TEST_TIME_UNIT`, `DORVANE_TEST_TIME_INTEGRATION` and "
            "`DORVANE_TEST_TIME_DOCTEST` environment variables.\n"
            "\n"
            "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
            "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn "
            "time\n"
            "is 0.5 seconds, and the critical time is 2 seconds.\n"
            "\n"
            "Not available for --format=terse")
      .flag("", "ensure-time",
            "Treat excess of the test execution time limit as error.\n"
            "\n"
            "Threshold values for this option can be configured via "
            "`DORVANE_TEST_TIME_UNIT`, `DORVANE_TEST_TIME_INTEGRATION` and "
            "`DORVANE_TEST_TIME_DOCTEST` environment variables.\n"
            "\n"
            "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
            "\n"
            "`CRITICAL_TIME` here means the limit that should not be exceeded by test.")
      .flag("", "shuffle", "Run tests in random order")
      .single_value("", "shuffle-seed", "SEED",
                    "Run tests in random order; seed the random number generator with SEED");
  if (with_hidden) {
    // This is a separate option from no-capture, not an alias, so giving both spellings is not a
    // repetition; build_run_options joins the two.
    set.flag("", "nocapture", "Deprecated, use `--no-capture`");
  }
  // Left out of a descriptor table's help, whose text stays as it is; the README describes them.
  // A registered-test executable's help names them.
  if (with_hidden || dialect == TestDialect::registered_tests) {
    set.single_value("", "test-timeout", "SECS",
                     "Stop a test that runs longer than SECS seconds (also "
                     "DORVANE_TEST_TIMEOUT)");
    set.single_value("", "html-report", "PATH",
                     "Write an HTML report of the run to PATH (also DORVANE_HTML_REPORT)");
  }
  if (with_hidden) {
    // Accepted on the command line in both dialects but listed in neither help, because help_text
    // passes with_hidden as false.
    set.flag("", "list-time-limits", "With --list: the time limit of each test that has one");
  }
  return set;
}

// The HTML report (--html-report, else the variable) and the CI annotations.
Result<void, OptionError> read_extra_reports(const ParsedArguments& parsed, const EnvLookup& env,
                                             RunOptions& options) {
  // An empty path given on the command line is an error, while an empty variable counts as not
  // set. The variable is looked up only when the option is absent.
  if (auto path = parsed.first_value("html-report")) {
    if (path->empty()) {
      return OptionError{"--html-report needs a path"};
    }
    // The second member records where the path came from, the option or the variable, next to the
    // path itself.
    options.html_report = HtmlReportRequest{*path, "--html-report"};
  } else if (auto value = env(html_report_variable); value && !value->empty()) {
    options.html_report = HtmlReportRequest{*value, std::string(html_report_variable)};
  }
  if (auto value = env(annotations_variable); value && !value->empty()) {
    // The comparison is exact, so `GitHub` or `1` is refused with an error instead of being
    // ignored.
    if (*value != "github") {
      return OptionError{std::string(annotations_variable) + " is `" + *value +
                         "`, should be `github`."};
    }
    options.github_annotations = true;
  }
  return {};
}

// The text ends with the "Test Attributes:" heading and an empty line, so a section can be
// appended directly. help_text searches for that heading to replace it in the other dialect, so
// its wording must match the search string there.
constexpr std::string_view help_notes =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

// A marker of the descriptor table and the lines of its explanation.
struct AttributeEntry {
  // Held without the backticks; attribute_section adds them and counts them in the width.
  std::string_view marker;
  std::array<std::string_view, 4> lines;  // unused lines stay empty
};

// Each entry needs a first line, and its lines must be filled without gaps, because
// attribute_section stops at the first empty one after it.
constexpr std::array<AttributeEntry, 4> attribute_entries{{
    {"TestFunction::of(test_fn)",
     {"Makes a test of test_fn, a function that takes no",
      "arguments and returns runner::TestResult"}},
    {"TestFunction::of(bench_fn)",
     {"Makes a benchmark of bench_fn, a function that takes",
      "one argument, the benchmark timer runner::Bencher&"}},
    {".should_panic = PanicExpectation::yes()",
     {"Marks a test that passes only if it raises a failure;",
      "with PanicExpectation::with_text(\"...\") the failure",
      "message must also contain the text, e.g.",
      "`.should_panic = PanicExpectation::with_text(\"overflow\")`"}},
    {".ignore = true",
     {"Marks an ignored test: normal runs skip it; it runs",
      "with --ignored or --include-ignored"}},
}};

// The "Test Attributes:" entries, their dashes aligned one space after the longest marker.
std::string attribute_section() {
  std::size_t marker_width = 0;
  for (const AttributeEntry& entry : attribute_entries) {
    // The 2 is for the backticks around the marker. The longest marker, the should_panic one, has
    // 39 characters, which gives a width of 41.
    marker_width = std::max(marker_width, entry.marker.size() + 2);
  }
  // Continuation lines start under the first line's text: 4 spaces of margin, the marker column,
  // and 3 for " - ". With a width of 41 that is 48 spaces.
  const std::string indent(4 + marker_width + 3, ' ');
  std::string text;
  for (const AttributeEntry& entry : attribute_entries) {
    std::string head = "    `";
    head.append(entry.marker).append("`");
    // Pads a shorter marker with spaces up to the common column. It cannot cut one off, since the
    // width was taken from the longest.
    head.resize(4 + marker_width, ' ');
    text += head;
    text += " - ";
    text.append(entry.lines[0]).append("\n");
    // The size test comes first, so an entry that uses all four lines ends the loop without
    // reading past the array.
    for (std::size_t i = 1; i < entry.lines.size() && !entry.lines[i].empty(); ++i) {
      text.append(indent).append(entry.lines[i]).append("\n");
    }
  }
  return text;
}

// What the help of a registered-test executable says in place of the descriptor table's
// markers.
constexpr std::string_view registered_section =
    "    DORVANE_TEST(name, attributes...) { ... }\n"
    "        A test. Defined in a namespace, it is named ns::name; filters, --exact and\n"
    "        the reports use that full name.\n"
    "    DORVANE_TEST_F(Fixture, name) { ... }\n"
    "        A test named Fixture::name whose body is a member of a Fixture, made before\n"
    "        the body on the test's thread and destroyed after it.\n"
    "    DORVANE_TEST_CASES(name, Type, v1, v2, ...) { ... value ... }\n"
    "        One test per value: name/0, name/1, ...\n"
    "    DORVANE_TEST_TYPES(name, T, int, std::string, ...) { ... T ... }\n"
    "        One test per type: name<int>, name<std::string>, ...\n"
    "    DORVANE_CHECK(expr), DORVANE_CHECK_EQ(a, b), _NE, _LT, _LE, _GT, _GE, _NEAR,\n"
    "    _THAT, _THROWS_AS, _THROWS_WITH, _NOTHROW\n"
    "        A failed check is reported and the test goes on; it fails at its end.\n"
    "        DORVANE_REQUIRE... is the same check, and a failure ends the test.\n"
    "    DORVANE_INFO(expr), DORVANE_SKIP(\"why\")\n"
    "        Context for later failures; ending the test as ignored.\n"
    "\n"
    "    `dorvane::ignore()`, `dorvane::ignore(\"why\")`\n"
    "        An ignored test: normal runs skip it; it runs with --ignored or\n"
    "        --include-ignored\n"
    "    `dorvane::expect_failure()`, `dorvane::expect_failure(\"text\")`\n"
    "        Passes only if the test fails, with the text in the failure's message\n"
    "    `dorvane::expect_crash()`\n"
    "        Passes only if the test crashes its worker process (ignored in one process)\n"
    "    `dorvane::timeout(std::chrono::seconds{N})`\n"
    "        The test's own time limit, over --test-timeout\n"
    "    `dorvane::TestKind::unit` (`doc`, `unknown`)\n"
    "        The kind, for the execution-time thresholds (integration when not given)\n";

// Process-wide state, atomic so that a read on one thread may overlap a store on another. A single
// parse reads it several times, so changing it during a parse could mix the rules and wording of
// both dialects.
std::atomic<TestDialect> current_dialect{TestDialect::descriptor_table};

bool registered_dialect() {
  return test_dialect() == TestDialect::registered_tests;
}

// What a gated option needs, in the words of the program's dialect.
std::string gate_requirement() {
  // Both texts begin with a space because callers append them straight after a noun, as in: The
  // "json" format needs -Z unstable-options and so on.
  return registered_dialect()
             ? " needs -Z unstable-options and " + std::string(unstable_unlock_variable) +
                   "=1 in the environment"
             : " is only accepted on the nightly compiler with -Z unstable-options";
}

// For options without a value. The shuffle-seed option and the machine formats build their own
// sentence around gate_requirement, as they are not called flags.
std::string gated_flag_message(std::string_view name) {
  return "The \"" + std::string(name) + "\" flag" + gate_requirement();
}

// A switch variable is on when set to anything but exactly "0", the empty value included.
bool switch_variable(const EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = env(name);
  // Any other text turns the switch on, so `false` and `no` count as on just like `1`.
  return value.has_value() && *value != "0";
}

// The unstable-options switch: whether -Z unstable-options was given and is allowed.
Result<bool, OptionError> unstable_options(const ParsedArguments& parsed, const EnvLookup& env) {
  // The option has only a short name, so it is queried by that single character. Without it the
  // result is false even when the unlock variable is set: the variable permits the switch but does
  // not turn it on.
  const std::optional<std::string> value = parsed.first_value("Z");
  if (!value) {
    return false;
  }
  // The variable is tested before the option's value, so a misspelt value without the variable
  // reports the variable. Only its presence matters here, not its content.
  if (!env(unstable_unlock_variable)) {
    if (registered_dialect()) {
      return OptionError{"the option `Z` needs " + std::string(unstable_unlock_variable) +
                         "=1 in the environment"};
    }
    return OptionError{"the option `Z` is only accepted on the nightly compiler"};
  }
  if (*value != "unstable-options") {
    return OptionError{"Unrecognized option to `Z`"};
  }
  return true;
}

// Reads the shuffle switch and the seed. The caller passes true for `unstable` in the
// registered-test dialect too, so there neither option needs -Z. When it is false, the
// command-line options are errors but the two variables are silently ignored, so an environment
// prepared for other runs does not break this one.
Result<void, OptionError> read_shuffle(const ParsedArguments& parsed, bool unstable,
                                       const EnvLookup& env, RunOptions& options) {
  const bool flag = parsed.is_present("shuffle");
  if (flag && !unstable) {
    return OptionError{gated_flag_message("shuffle")};
  }
  // The switch depends on the flag and its variable alone. A seed is stored in its own field below
  // and does not set this one.
  options.shuffle = flag || (unstable && switch_variable(env, shuffle_variable));

  const std::optional<std::string> seed = parsed.first_value("shuffle-seed");
  if (seed && !unstable) {
    return OptionError{"The \"shuffle-seed\" option" + gate_requirement()};
  }
  // A seed on the command line keeps the variable from being read at all, so a malformed variable
  // then goes unnoticed.
  if (seed) {
    auto number = parse_number(*seed);
    if (!number) {
      return OptionError{"argument for --shuffle-seed must be a number (error: " + number.error() +
                         ")"};
    }
    options.shuffle_seed = *number;
  } else if (unstable) {
    if (const std::optional<std::string> value = env(shuffle_seed_variable)) {
      auto number = parse_number(*value);
      if (!number) {
        // A bad seed in the variable raises a failure, unlike a bad seed on the command line,
        // which is returned as an OptionError. Callers of parse_run_options have to be ready for
        // both.
        raise_failure(std::string(shuffle_seed_variable) + " is `" + *value +
                      "`, should be a number.");
      }
      options.shuffle_seed = *number;
    }
  }
  return {};
}

// Leaves options.test_threads at its default when the option is absent. There is no variable for
// it at this point.
Result<void, OptionError> read_test_threads(const ParsedArguments& parsed, RunOptions& options) {
  const std::optional<std::string> value = parsed.first_value("test-threads");
  if (!value) {
    return {};
  }
  auto number = parse_number(*value);
  if (!number) {
    return OptionError{
        "argument for --test-threads must be a number > 0 (error: " + number.error() + ")"};
  }
  // Zero parses as a number, so it needs its own test and gets its own message.
  if (*number == 0) {
    return OptionError{"argument for --test-threads must not be 0"};
  }
  options.test_threads = *number;
  return {};
}

// The command line's value wins over the variable's.
Result<void, OptionError> read_test_timeout(const ParsedArguments& parsed, const EnvLookup& env,
                                            RunOptions& options) {
  if (const std::optional<std::string> value = parsed.first_value("test-timeout")) {
    // parse_seconds gives nothing for malformed text and for zero alike, so one test covers both.
    // `1.5` is accepted as one and a half seconds; `0` and `-1` are refused.
    options.test_timeout = parse_seconds(*value);
    if (!options.test_timeout) {
      return OptionError{"argument for --test-timeout must be a number of seconds > 0, got `" +
                         *value + "`"};
    }
    // Returning here keeps the variable from being read, so a bad value in it cannot fail a run
    // that states its own timeout.
    return {};
  }
  // A variable that is set but empty is an error here, since parse_seconds finds no digits in it.
  if (const std::optional<std::string> value = env(test_timeout_variable)) {
    options.test_timeout = parse_seconds(*value);
    if (!options.test_timeout) {
      return OptionError{std::string(test_timeout_variable) +
                         " must be a number of seconds > 0, got `" + *value + "`"};
    }
  }
  return {};
}

// An absent option and an explicit `auto` mean the same. Matching is exact and case-sensitive, and
// anything else is an error that quotes the value.
Result<void, OptionError> read_color(const ParsedArguments& parsed, RunOptions& options) {
  const std::optional<std::string> value = parsed.first_value("color");
  if (!value || *value == "auto") {
    options.color = ColorChoice::auto_detect;
  } else if (*value == "always") {
    options.color = ColorChoice::always;
  } else if (*value == "never") {
    options.color = ColorChoice::never;
  } else {
    return OptionError{"argument for --color must be auto, always, or never (was " + *value + ")"};
  }
  return {};
}

// Chooses the report format. As in read_shuffle, `unstable` arrives as true in the registered-test
// dialect, which opens json and junit there.
Result<void, OptionError> read_format(const ParsedArguments& parsed, bool unstable,
                                      RunOptions& options) {
  const std::optional<std::string> value = parsed.first_value("format");
  if (!value) {
    // The quiet flag counts only when no format is given, so `--quiet --format=pretty` reports in
    // the pretty format and is not a conflict.
    options.format = parsed.is_present("quiet") ? ReportFormat::terse : ReportFormat::pretty;
  } else if (*value == "pretty") {
    options.format = ReportFormat::pretty;
  } else if (*value == "terse") {
    options.format = ReportFormat::terse;
  } else if (*value == "json" || *value == "junit") {
    if (!unstable) {
      return OptionError{"The \"" + *value + "\" format" + gate_requirement()};
    }
    options.format = *value == "json" ? ReportFormat::json : ReportFormat::junit;
  } else {
    return OptionError{"argument for --format must be pretty, terse, json or junit (was " + *value +
                       ")"};
  }
  return {};
}

// The validation and defaults after help and the unstable switch, in the order whose first
// failing check names the error.
Result<RunOptions, OptionError> build_run_options(const ParsedArguments& parsed, bool unstable,
                                                  const EnvLookup& env, bool warnings) {
  for (const std::string_view gated : {"force-run-in-process", "exclude-should-panic", "fail-fast",
                                       "report-time", "ensure-time"}) {
    // The registered-test dialect opens only the two timing flags. The other three in the list
    // need the unstable switch in both dialects, which is why this loop tests `unstable` and not
    // stable_extras.
    const bool open = registered_dialect() && (gated == "report-time" || gated == "ensure-time");
    if (parsed.is_present(gated) && !unstable && !open) {
      return OptionError{gated_flag_message(gated)};
    }
  }
  // Shuffling and the machine formats are the registered-test executables' own.
  const bool stable_extras = unstable || registered_dialect();

  RunOptions options;
  options.force_in_process = parsed.is_present("force-run-in-process");
  options.exclude_expected_failures = parsed.is_present("exclude-should-panic");
  options.fail_fast = parsed.is_present("fail-fast");
  const bool ensure_time = parsed.is_present("ensure-time");
  // Asking for the time limit to be enforced also turns time reporting on. ensure_time is handed
  // over so that the thresholds know whether exceeding them is an error.
  if (parsed.is_present("report-time") || ensure_time) {
    options.time_thresholds = TimeThresholds::from_env(ensure_time, env);
  }

  DORVANE_TRY(read_shuffle(parsed, stable_extras, env, options));

  options.exact_match = parsed.is_present("exact");
  options.list_only = parsed.is_present("list");
  options.list_time_limits = parsed.is_present("list-time-limits");
  // Set by the environment alone. An unset variable compares unequal to the text, so it leaves the
  // check off.
  options.leak_check_each = env("DORVANE_LEAK_CHECK") == "each";
  options.skip_filters = parsed.all_values("skip");
  options.run_benchmarks = parsed.is_present("bench");
  // Tests are left out only when benchmarks are asked for alone: no flag or `--test` gives tests,
  // `--bench` gives benchmarks, and `--bench --test` gives both.
  options.include_tests = !options.run_benchmarks || parsed.is_present("test");
  options.log_file = parsed.first_value("logfile");

  const bool include_ignored = parsed.is_present("include-ignored");
  const bool ignored_only = parsed.is_present("ignored");
  if (include_ignored && ignored_only) {
    return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  options.ignored_selection = include_ignored ? IgnoredSelection::both
                              : ignored_only  ? IgnoredSelection::ignored_only
                                              : IgnoredSelection::not_ignored;

  options.filters = parsed.free_arguments();
  // Any one of the three sources is enough, so setting the variable to `0` does not cancel a flag
  // on the command line.
  options.no_capture = parsed.is_present("no-capture") || parsed.is_present("nocapture") ||
                       switch_variable(env, no_capture_variable);

  DORVANE_TRY(read_test_threads(parsed, options));
  DORVANE_TRY(read_test_timeout(parsed, env, options));
  DORVANE_TRY(read_color(parsed, options));
  DORVANE_TRY(read_format(parsed, stable_extras, options));
  options.show_output = parsed.is_present("show-output");
  DORVANE_TRY(read_extra_reports(parsed, env, options));

  // This comes after the last check, so a command line that is refused yields its error without
  // the warning.
  if (options.log_file && warnings) {
    // The warning shares the line with whatever the report writes first; flushing puts it
    // ahead of any output that does not go through the buffered standard output.
    (void)stream_write(StdStream::out, "warning: `--logfile` is deprecated");
    (void)stream_flush(StdStream::out);
  }
  return options;
}

}  // namespace

// The steps run in a fixed order: encoding, option syntax, help, the unstable switch, then the
// values. An unknown option is thus reported even next to `--help`, while `--help
// --test-threads=0` still shows the help.
ParseResult parse_run_options(const std::vector<std::string>& args, const EnvLookup& env,
                              bool warnings) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      // The index counts the program path as argument 0. This raises a failure instead of
      // returning an OptionError, and it happens before any option is looked at.
      raise_failure("argument " + std::to_string(i) + " is not valid Unicode: " + quoted(args[i]));
    }
  }
  // With an empty list the usage line shows "..." as the program. The next statement needs the
  // same test, because taking subspan(1) of an empty span is undefined.
  const std::string program = args.empty() ? std::string("...") : args.front();
  const std::span<const std::string> rest =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);

  // No dialect is passed because it does not affect parsing: with the hidden options included,
  // both dialects declare the same names and differ only in a description.
  auto outcome = parse_arguments(run_option_set(true), rest);
  if (!outcome) {
    return OptionError{outcome.error().message()};
  }
  const ParsedArguments& parsed = *outcome;

  if (parsed.is_present("h")) {
    // A standard output that cannot take the text (a full device, a closed descriptor) is an
    // error the caller reports, as for a listing: the text must not vanish with status 0.
    HelpShown shown{stream_write(StdStream::out, help_text(program, test_dialect()))};
    // Flushing matters because a write can succeed into the buffer and fail only when the buffer
    // is emptied. After a failed write the flush is skipped, which keeps the first error.
    if (shown.written) {
      shown.written = stream_flush(StdStream::out);
    }
    return ParsedCommand{.help = shown, .options = {}};
  }

  auto unstable = unstable_options(parsed, env);
  if (!unstable) {
    return std::move(unstable).error();
  }
  auto options = build_run_options(parsed, *unstable, env, warnings);
  if (!options) {
    return std::move(options).error();
  }
  return ParsedCommand{.help = std::nullopt, .options = std::move(options).value()};
}

// Reads decimal seconds such as `2`, `1.25`, `.5` or `3.` into nanoseconds. It gives nothing for
// empty text, a lone point, a sign, an exponent, a second point or a value of zero, and gives
// Nanos::max() for values too large to hold.
std::optional<Nanos> parse_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  // Without a point, `point` is npos and substr takes the whole text.
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // An empty part passes the digit test, so the case where both parts are empty has to be refused
  // separately. A second point ends up in the fraction and fails the digit test there.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) {
    return std::nullopt;
  }
  // The 1 taken off leaves room for the fraction: with a 64-bit count the limit is 9223372035
  // seconds, and adding 999999999 nanoseconds to that still fits.
  constexpr Nanos::rep kMaxSeconds = std::numeric_limits<Nanos::rep>::max() / 1'000'000'000 - 1;
  Nanos::rep seconds = 0;
  for (const char c : whole) {
    // Clamping at every digit to one above the limit keeps the next multiplication by ten from
    // overflowing, however long the text is, and still marks the value as too large for the test
    // below.
    seconds = std::min(seconds * 10 + (c - '0'), kMaxSeconds + 1);
  }
  if (seconds > kMaxSeconds) {
    return Nanos::max();
  }
  Nanos::rep nanos = 0;
  // The weight of the first digit after the point, a tenth of a second. For `1.25` the loop adds
  // 200000000 and 50000000. After nine digits the scale reaches 0, so further digits are checked
  // but add nothing.
  Nanos::rep scale = 100'000'000;
  for (const char c : fraction) {
    nanos += (c - '0') * scale;
    scale /= 10;
  }
  const Nanos value(seconds * 1'000'000'000 + nanos);
  // Catches `0` and `0.0`, and also fractions below one nanosecond such as `0.0000000001`, which
  // have been cut to zero by now.
  if (value <= Nanos(0)) {
    return std::nullopt;
  }
  return value;
}

// Picks out the options that the settings hold; filters, format and the other options stay in
// RunOptions. Capture is stored the other way round, so no_capture is negated.
TestSettings test_settings(const RunOptions& options) {
  TestSettings settings;
  settings.run_tests = options.include_tests;
  settings.run_benchmarks = options.run_benchmarks;
  settings.capture = !options.no_capture;
  settings.time_thresholds = options.time_thresholds;
  settings.leak_check = options.leak_check_each;
  return settings;
}

// Has to run before parse_run_options, which takes the gating rules, the message wording and the
// help variant from this value. Without a call, the descriptor-table dialect applies.
void set_test_dialect(TestDialect dialect) {
  current_dialect.store(dialect);
}

TestDialect test_dialect() {
  return current_dialect.load();
}

// Takes the dialect as a parameter instead of reading the stored one, so either variant can be
// produced at any time. Hidden options are left out of the rows.
std::string help_text(const std::string& program, TestDialect dialect) {
  std::string text =
      help_layout("Usage: " + program + " [OPTIONS] [FILTERS...]", run_option_set(false, dialect));
  text += "\n\n";
  if (dialect == TestDialect::registered_tests) {
    std::string notes(help_notes);
    // The search starts from the end because the heading is the last line of text in the notes. If
    // the heading were missing, rfind would return npos and replace would throw std::out_of_range.
    notes.replace(notes.rfind("Test Attributes:"), std::string_view("Test Attributes:").size(),
                  "Writing tests (<dorvane/test.hpp>):");
    return text + notes + std::string(registered_section);
  }
  text += help_notes;
  text += attribute_section();
  return text;
}

}  // namespace runner
