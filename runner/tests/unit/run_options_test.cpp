/*
 * Drives parse_run_options with argument lists and a made-up environment, and checks the options,
 * the help text, the error message or the thrown Failure that results. A command line goes through
 * stages whose order the tests fix: splitting into options, then help, then the unstable switch
 * and the gated flags, then the values. Mistakes on the command line mostly come back as an error
 * in ParseResult, while malformed environment variables and arguments that are not UTF-8 throw.
 * The parser writes help and the logfile warning to standard output itself, so those tests capture
 * the stream. The last test covers parse_number on its own.
 */
#include "runner/cli/run_options.hpp"
#include "runner/text/number.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "runner/execution/failure.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

using Args = std::vector<std::string>;
using test_support::Env;

using test_support::env_of;

// Permits -Z unstable-options but does not switch it on: a gated flag still needs -Z among the
// arguments.
const Env unlocked = {{"DORVANE_UNSTABLE_OPTIONS", "1"}};

// The program path first, then the arguments.
Args command(Args args) {
  // The parser takes the first element as the program path, so without it the first real argument
  // would be lost.
  args.insert(args.begin(), "prog");
  return args;
}

// Runs the parse and returns what it wrote to standard output with it.
ParseResult parse_capturing(const Args& args, const Env& env, std::string& printed) {
  (void)stream_flush(StdStream::out);
  ::testing::internal::CaptureStdout();
  // The flush before the capture keeps earlier buffered output out of it. The flush after the
  // parse pushes the parser's own text into it before the capture ends.
  ParseResult result = parse_run_options(args, env_of(env));
  (void)stream_flush(StdStream::out);
  printed = ::testing::internal::GetCapturedStdout();
  return result;
}

// A parse that asks for a run, not for the help text.
bool asks_for_run(const ParseResult& result) {
  return result.ok() && !result->help;
}

// Reports an unexpected error or help as a test failure and returns default options, so the
// caller's checks still run. The ASSERT macros cannot be used here because they return without a
// value.
RunOptions parse_ok(const Args& args, const Env& env = {}) {
  ParseResult result = parse_run_options(command(args), env_of(env));
  if (!result) {
    ADD_FAILURE() << "unexpected error: " << result.error().message;
    return {};
  }
  if (result->help) {
    ADD_FAILURE() << "unexpected help";
    return {};
  }
  // A member of a local object is not moved implicitly on return, so the move is spelled out.
  return std::move(result->options);
}

// What a failed parse says, or "" when it did not fail with a message.
std::string error_of(const Args& args, const Env& env = {}) {
  // Help also gives "", the same as a run, so this helper can only confirm a particular message
  // and not tell those two apart.
  ParseResult result = parse_run_options(command(args), env_of(env));
  return result ? std::string() : result.error().message;
}

// Descriptions start at column 24. A heading that leaves no room for a space before that column
// puts its description on the next line: "--ignored" ends at 8 + 9 = 17 and is padded, while
// "--include-ignored" ends at 25 and wraps. A wrapped flag without a value keeps a trailing space,
// and a wrapped option with a value does not. Adjacent literals are joined, so only \n breaks a
// line of the text, not the end of a source line.
const char* const expected_help =
    "Usage: prog [OPTIONS] [FILTERS...]\n"
    "\n"
    "Options:\n"
    "        --include-ignored \n"
    "                        Run ignored and not ignored tests\n"
    "        --ignored       Run only ignored tests\n"
    "        --force-run-in-process \n"
    "                        Forces tests to run in-process when failures abort\n"
    "                        instead of unwinding\n"
    "        --exclude-should-panic \n"
    "                        Excludes tests marked should_panic (expected to fail)\n"
    "        --test          Run tests and not benchmarks\n"
    "        --bench         Run benchmarks instead of tests\n"
    "        --list          List all tests and benchmarks\n"
    "        --fail-fast     Don't start new tests after the first failure\n"
    "    -h, --help          Display this message\n"
    "        --logfile PATH  Write logs to the specified file (deprecated)\n"
    "        --no-capture    don't capture stdout/stderr of each task, allow\n"
    "                        printing directly\n"
    "        --test-threads n_threads\n"
    "                        Number of threads used for running tests in parallel\n"
    "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
    "                        be used multiple times)\n"
    "    -q, --quiet         Display one character per test instead of one line.\n"
    "                        Alias to --format=terse\n"
    "        --exact         Exactly match filters rather than by substring\n"
    "        --color auto|always|never\n"
    "                        Configure coloring of output:\n"
    "                        auto = colorize if stdout is a tty and tests are run\n"
    "                        on serially (default);\n"
    "                        always = always colorize output;\n"
    "                        never = never colorize output;\n"
    "        --format pretty|terse|json|junit\n"
    "                        Configure formatting of output:\n"
    "                        pretty = Print verbose output;\n"
    "                        terse = Display one character per test;\n"
    "                        json = Output a json document;\n"
    "                        junit = Output a JUnit document\n"
    "        --show-output   Show captured stdout of successful tests\n"
    "    -Z unstable-options Enable nightly-only flags:\n"
    "                        unstable-options = Allow use of experimental features\n"
    "        --report-time   Show execution time of each test.\n"
    "                        Threshold values for colorized output can be\n"
    "                        configured via `DORVANE_TEST_TIME_UNIT`,\n"
    "                        `DORVANE_TEST_TIME_INTEGRATION` and\n"
    "                        `DORVANE_TEST_TIME_DOCTEST` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        Durations must be specified in milliseconds, e.g.\n"
    "                        `500,2000` means that the warn time\n"
    "                        is 0.5 seconds, and the critical time is 2 seconds.\n"
    "                        Not available for --format=terse\n"
    "        --ensure-time   Treat excess of the test execution time limit as\n"
    "                        error.\n"
    "                        Threshold values for this option can be configured via\n"
    "                        `DORVANE_TEST_TIME_UNIT`,\n"
    "                        `DORVANE_TEST_TIME_INTEGRATION` and\n"
    "                        `DORVANE_TEST_TIME_DOCTEST` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        `CRITICAL_TIME` here means the limit that should not\n"
    "                        be exceeded by test.\n"
    "        --shuffle       Run tests in random order\n"
    "        --shuffle-seed SEED\n"
    "                        Run tests in random order; seed the random number\n"
    "                        generator with SEED\n"
    "\n"
    "\n"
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
    "\n"
    "    `TestFunction::of(test_fn)`               - Makes a test of test_fn, a function that "
    "takes no\n"
    "                                                arguments and returns runner::TestResult\n"
    "    `TestFunction::of(bench_fn)`              - Makes a benchmark of bench_fn, a function "
    "that takes\n"
    "                                                one argument, the benchmark timer "
    "runner::Bencher&\n"
    "    `.should_panic = PanicExpectation::yes()` - Marks a test that passes only if it raises "
    "a failure;\n"
    "                                                with PanicExpectation::with_text(\"...\") the "
    "failure\n"
    "                                                message must also contain the text, e.g.\n"
    "                                                `.should_panic = "
    "PanicExpectation::with_text(\"overflow\")`\n"
    "    `.ignore = true`                          - Marks an ignored test: normal runs skip it; "
    "it runs\n"
    "                                                with --ignored or --include-ignored\n";

TEST(HelpText, IsExactToTheByte) {
  EXPECT_EQ(help_text("prog"), expected_help);
}

TEST(HelpText, IsPrintedWithoutValidatingAnythingElse) {
  // Each row but the plain and bundled ones pairs help with something a later stage would reject,
  // such as a bad format, a zero thread count or two exclusive flags. The bundled -qh shows that h
  // is also found behind another short flag.
  const Args help_wins[] = {
      {"-h"},
      {"--help", "--format=bogus"},
      {"--color=bogus", "-h", "--test-threads=0"},
      {"-h", "-Z", "other"},  // no unlock variable either
      {"-h", "--shuffle", "--include-ignored", "--ignored"},
      {"-qh"},
  };
  for (const Args& args : help_wins) {
    std::string printed;
    // The parser prints the help before it returns, and help->written tells whether that output
    // succeeded. The environment is empty, so the row with -Z would fail if that check came first.
    const ParseResult result = parse_capturing(command(args), {}, printed);
    EXPECT_TRUE(result.ok() && result->help && result->help->written.ok()) << args.front();
    EXPECT_EQ(printed, expected_help) << args.front();
  }
}

TEST(HelpText, NamesTheProgramPathInTheUsageLine) {
  // "Usage: prog" has 7 + 4 = 11 characters. Cutting them off leaves the part of the text that
  // does not depend on the program path.
  EXPECT_EQ(help_text("..."), "Usage: ..." + std::string(expected_help).substr(11));
}

// Errors found while splitting the arguments come before help is considered. -h and --help are two
// spellings of one option, so giving both counts as a repetition.
TEST(HelpText, LosesToParseFailures) {
  EXPECT_EQ(error_of({"-h", "--bogus"}), "Unrecognized option: 'bogus'");
  EXPECT_EQ(error_of({"-h", "--help"}), "Option 'help' given more than once");
  EXPECT_EQ(error_of({"--color"}), "Argument to option 'color' missing");
  EXPECT_EQ(error_of({"--nocapture", "--nocapture"}), "Option 'nocapture' given more than once");
}

TEST(RunOptions, DefaultsWithoutArguments) {
  // An empty list, without even a program path, must give the same defaults as a bare command.
  // command() is not used here because it would add the path to both.
  for (const Args& args : {Args{}, Args{"prog"}}) {
    const ParseResult result = parse_run_options(args, env_of({}));
    ASSERT_TRUE(asks_for_run(result));
    const RunOptions& options = result->options;
    EXPECT_FALSE(options.list_only);
    EXPECT_TRUE(options.filters.empty());
    EXPECT_FALSE(options.exact_match);
    EXPECT_TRUE(options.skip_filters.empty());
    EXPECT_EQ(options.ignored_selection, IgnoredSelection::not_ignored);
    EXPECT_TRUE(options.include_tests);
    EXPECT_FALSE(options.run_benchmarks);
    EXPECT_FALSE(options.exclude_expected_failures);
    EXPECT_FALSE(options.force_in_process);
    EXPECT_FALSE(options.fail_fast);
    EXPECT_FALSE(options.no_capture);
    EXPECT_FALSE(options.show_output);
    EXPECT_EQ(options.test_threads, std::nullopt);
    EXPECT_EQ(options.color, ColorChoice::auto_detect);
    EXPECT_EQ(options.format, ReportFormat::pretty);
    EXPECT_EQ(options.log_file, std::nullopt);
    EXPECT_FALSE(options.shuffle);
    EXPECT_EQ(options.shuffle_seed, std::nullopt);
    EXPECT_FALSE(options.time_thresholds.has_value());
  }
}

struct ErrorCase {
  Args args;
  Env env;
  std::string message;
};

// Builds the message for a gated flag. The one for shuffle-seed says "option" instead of "flag",
// so it is written out separately in the test below.
std::string gated(const std::string& name) {
  return "The \"" + name +
         "\" flag is only accepted on the nightly compiler with -Z unstable-options";
}

TEST(RunOptions, FirstFailingCheckNamesTheError) {
  const std::string z_nightly = "the option `Z` is only accepted on the nightly compiler";
  const std::string exclusive =
      "the options --include-ignored and --ignored are mutually exclusive";
  const std::string seed_gate =
      "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
      "unstable-options";
  // Many rows contain several mistakes, and the expected message belongs to the check that runs
  // first. The order is the unstable switch, the gated flags, the shuffle seed, the exclusive
  // pair, then thread count, color and format. Moving a check in the parser changes which message
  // a user sees and breaks a row here. The row with -q and junit has the unlock variable but no
  // -Z, which shows that the variable alone opens no gate. In the row with "--test-threads", "-1",
  // the second argument is taken as the value and not as an option.
  const ErrorCase cases[] = {
      {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
      // The unstable switch comes before every gate and value check.
      {{"-Z", "unstable-options", "--shuffle"}, {}, z_nightly},
      {{"--fail-fast", "-Z", "other"}, {}, z_nightly},
      {{"-Z", "unstable-options", "--format=json"}, {}, z_nightly},
      {{"-Z", "other"}, unlocked, "Unrecognized option to `Z`"},
      {{"-Z", "Unstable-Options"}, unlocked, "Unrecognized option to `Z`"},
      // Gated flags, in their fixed order whatever the argument order.
      {{"--shuffle", "--ensure-time", "--report-time", "--fail-fast", "--exclude-should-panic",
        "--force-run-in-process"},
       {},
       gated("force-run-in-process")},
      {{"--ensure-time", "--report-time", "--fail-fast", "--exclude-should-panic"},
       {},
       gated("exclude-should-panic")},
      {{"--ensure-time", "--report-time", "--fail-fast"}, {}, gated("fail-fast")},
      {{"--ensure-time", "--report-time"}, {}, gated("report-time")},
      {{"--ensure-time"}, {}, gated("ensure-time")},
      {{"--shuffle", "--shuffle-seed=1"}, {}, gated("shuffle")},
      {{"--shuffle-seed=1"}, {}, seed_gate},
      {{"--shuffle-seed=x", "--include-ignored", "--ignored"}, {}, seed_gate},
      {{"-Zunstable-options", "--shuffle-seed=x", "--include-ignored", "--ignored"},
       unlocked,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"-Zunstable-options", "--shuffle-seed="},
       unlocked,
       "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
       "string)"},
      // Mutual exclusion comes before every value check that follows it.
      {{"--include-ignored", "--ignored", "--test-threads=0", "--color=x", "--format=x"},
       {},
       exclusive},
      {{"--test-threads=0", "--color=x", "--format=x"},
       {},
       "argument for --test-threads must not be 0"},
      {{"--test-threads=000"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads=+0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads=two"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads="},
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
       "string)"},
      {{"--test-threads", "-1"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads=18446744073709551616"},
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {{"--color=x", "--format=x"},
       {},
       "argument for --color must be auto, always, or never (was x)"},
      {{"--color=Always"}, {}, "argument for --color must be auto, always, or never (was Always)"},
      {{"--color= auto"}, {}, "argument for --color must be auto, always, or never (was  auto)"},
      {{"--format=json"},
       {},
       "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {{"-q", "--format=junit"},
       unlocked,
       "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {{"--format=JSON"},
       {},
       "argument for --format must be pretty, terse, json or junit (was JSON)"},
      {{"--format="}, {}, "argument for --format must be pretty, terse, json or junit (was )"},
  };
  for (const auto& c : cases) {
    std::string printed;
    const ParseResult result = parse_capturing(command(c.args), c.env, printed);
    // Stops at the first row that parses, because the next line reads the error.
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    // A rejected command line leaves standard output empty, so the caller alone decides where the
    // message goes.
    EXPECT_EQ(printed, "") << c.message;
  }
}

TEST(RunOptions, FormatFromQuietAndFormat) {
  struct Case {
    Args args;
    ReportFormat format;
  };
  // -q is only a default for the format: an explicit --format overrides it, as the row with pretty
  // shows. The rows for json and junit need -Z, and the others work without it.
  const Case cases[] = {
      {{"-q"}, ReportFormat::terse},
      {{"--quiet"}, ReportFormat::terse},
      {{"-q", "--format=pretty"}, ReportFormat::pretty},
      {{"--format", "terse"}, ReportFormat::terse},
      {{"-Z", "unstable-options", "-q", "--format=json"}, ReportFormat::json},
      {{"-Zunstable-options", "--format=junit"}, ReportFormat::junit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ok(c.args, unlocked).format, c.format) << c.args.back();
  }
}

// --test alone changes nothing, since tests are included by default. It matters next to --bench,
// which otherwise turns tests off.
TEST(RunOptions, BenchAndTestSelection) {
  const RunOptions bench = parse_ok({"--bench"});
  EXPECT_TRUE(bench.run_benchmarks);
  EXPECT_FALSE(bench.include_tests);
  const RunOptions both = parse_ok({"--bench", "--test"});
  EXPECT_TRUE(both.run_benchmarks);
  EXPECT_TRUE(both.include_tests);
  const RunOptions test = parse_ok({"--test"});
  EXPECT_FALSE(test.run_benchmarks);
  EXPECT_TRUE(test.include_tests);
}

TEST(RunOptions, FlagsAndValuesReachTheirFields) {
  // Options and filters may be mixed freely until "--", after which everything is a filter, even
  // "--list" and "-h". The filters are therefore b, a, --list, b, -h, in the order given and with
  // the repeated b kept. list_only is true because of the earlier --list, not the one after the
  // separator.
  const RunOptions options = parse_ok({"b", "--skip", "s2", "a", "--exact", "--list", "--skip=s1",
                                       "--show-output", "--include-ignored", "--test-threads=+4",
                                       "--color", "never", "--", "--list", "b", "-h"});
  EXPECT_EQ(options.filters, (Args{"b", "a", "--list", "b", "-h"}));
  EXPECT_EQ(options.skip_filters, (Args{"s2", "s1"}));
  EXPECT_TRUE(options.exact_match);
  EXPECT_TRUE(options.list_only);
  EXPECT_TRUE(options.show_output);
  EXPECT_EQ(options.ignored_selection, IgnoredSelection::both);
  EXPECT_EQ(options.test_threads, 4u);
  EXPECT_EQ(options.color, ColorChoice::never);

  EXPECT_EQ(parse_ok({"--ignored"}).ignored_selection, IgnoredSelection::ignored_only);
  EXPECT_EQ(parse_ok({"--color=always"}).color, ColorChoice::always);
  EXPECT_EQ(parse_ok({"--color=auto"}).color, ColorChoice::auto_detect);
  // This is 2^64 - 1, the largest accepted value. One more is the "too large" case in the error
  // table above.
  EXPECT_EQ(parse_ok({"--test-threads", "18446744073709551615"}).test_threads,
            18446744073709551615u);

  // The leading plus and zeros of "+007" are accepted, so the seed is 7.
  const RunOptions unstable =
      parse_ok({"-Z", "unstable-options", "--force-run-in-process", "--exclude-should-panic",
                "--fail-fast", "--shuffle", "--shuffle-seed", "+007"},
               unlocked);
  EXPECT_TRUE(unstable.force_in_process);
  EXPECT_TRUE(unstable.exclude_expected_failures);
  EXPECT_TRUE(unstable.fail_fast);
  EXPECT_TRUE(unstable.shuffle);
  EXPECT_EQ(unstable.shuffle_seed, 7u);
}

// Only the presence of the variable counts, so even an empty value unlocks the unstable options.
TEST(RunOptions, UnlockVariableMayBeEmpty) {
  EXPECT_TRUE(parse_ok({"-Z", "unstable-options", "--shuffle"}, {{"DORVANE_UNSTABLE_OPTIONS", ""}})
                  .shuffle);
}

TEST(RunOptions, NoCaptureVariable) {
  struct Case {
    std::optional<std::string> value;
    bool no_capture;
  };
  // Exactly "0" or an absent variable leaves capturing on. Any other content turns it off, so
  // "00", "false" and the empty string do not mean what a reader might expect.
  const Case cases[] = {
      {std::nullopt, false}, {"0", false}, {"", true}, {"00", true}, {"false", true}, {"1", true},
  };
  for (const auto& c : cases) {
    const Env env = c.value ? Env{{"DORVANE_TEST_NOCAPTURE", *c.value}} : Env{};
    EXPECT_EQ(parse_ok({}, env).no_capture, c.no_capture) << c.value.value_or("(unset)");
  }
  // A flag on the command line beats the variable's "0", in both of its spellings.
  const Env keep = {{"DORVANE_TEST_NOCAPTURE", "0"}};
  EXPECT_TRUE(parse_ok({"--no-capture"}, keep).no_capture);
  EXPECT_TRUE(parse_ok({"--nocapture"}, keep).no_capture);
}

TEST(RunOptions, ShuffleVariablesNeedUnstableOptions) {
  // Without -Z these variables are ignored without a message, unlike the matching flags, which are
  // errors in that case. A shuffle setting in the environment therefore does not break ordinary
  // runs.
  const Env shuffle_on = {{"DORVANE_TEST_SHUFFLE", "1"}, {"DORVANE_TEST_SHUFFLE_SEED", "42"}};
  const RunOptions stable = parse_ok({}, shuffle_on);
  EXPECT_FALSE(stable.shuffle);
  EXPECT_EQ(stable.shuffle_seed, std::nullopt);

  Env env = shuffle_on;
  // The key sets do not overlap, so the merge adds the unlock variable and keeps both shuffle
  // values.
  env.insert(unlocked.begin(), unlocked.end());
  const RunOptions unstable = parse_ok({"-Zunstable-options"}, env);
  EXPECT_TRUE(unstable.shuffle);
  EXPECT_EQ(unstable.shuffle_seed, 42u);

  struct Case {
    std::string value;
    bool shuffle;
  };
  // Follows the same rule as the no-capture variable: "0" means off, and any other value, the
  // empty one included, means on.
  for (const Case& c : {Case{"0", false}, Case{"", true}, Case{"no", true}}) {
    Env one = unlocked;
    one["DORVANE_TEST_SHUFFLE"] = c.value;
    EXPECT_EQ(parse_ok({"-Zunstable-options"}, one).shuffle, c.shuffle) << c.value;
  }
}

TEST(RunOptions, MalformedShuffleSeedVariableIsFatal) {
  Env env = unlocked;
  // The option wins, and the variable is not read at all.
  env["DORVANE_TEST_SHUFFLE_SEED"] = "x";
  EXPECT_EQ(parse_ok({"-Zunstable-options", "--shuffle-seed=7"}, env).shuffle_seed, 7u);
  // Without -Z the malformed seed is never looked at, so the parse succeeds with no seed.
  EXPECT_EQ(parse_ok({}, env).shuffle_seed, std::nullopt);

  // Covers text, nothing, a sign that is not allowed and 2^64, which is one more than fits. An
  // empty value still appears in the message, as an empty pair of backquotes.
  for (const std::string value : {"x", "", "-1", "18446744073709551616"}) {
    env["DORVANE_TEST_SHUFFLE_SEED"] = value;
    // A bad variable throws instead of returning an error like the equivalent bad argument.
    // EXPECT_THROW would check only the type, and the message matters here too.
    try {
      (void)parse_run_options(command({"-Zunstable-options"}), env_of(env));
      ADD_FAILURE() << "no failure for " << value;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(),
                "DORVANE_TEST_SHUFFLE_SEED is `" + value + "`, should be a number.");
    }
  }
}

TEST(RunOptions, TimeThresholdsOnlyWithReportOrEnsureTime) {
  Env env = unlocked;
  // The first number is the warning time and the second the critical time, both in milliseconds.
  // limits_for returns them in that order as a pair of Nanos.
  env["DORVANE_TEST_TIME_INTEGRATION"] = "200,400";
  const RunOptions report = parse_ok({"-Zunstable-options", "--report-time"}, env);
  ASSERT_TRUE(report.time_thresholds.has_value());
  EXPECT_FALSE(report.time_thresholds->fail_on_excess);
  EXPECT_EQ(
      report.time_thresholds->limits_for(TestKind::integration),
      std::make_pair(Nanos(std::chrono::milliseconds(200)), Nanos(std::chrono::milliseconds(400))));
  const RunOptions ensure = parse_ok({"-Zunstable-options", "--ensure-time"}, env);
  // Both flags load the same limits, and only --ensure-time sets fail_on_excess, which makes going
  // over the limit count as a failure.
  ASSERT_TRUE(ensure.time_thresholds.has_value());
  EXPECT_TRUE(ensure.time_thresholds->fail_on_excess);

  // Invalid values are never read without either flag.
  env["DORVANE_TEST_TIME_UNIT"] = "bogus";
  EXPECT_FALSE(parse_ok({"-Zunstable-options"}, env).time_thresholds.has_value());
  // The variable for unit tests is read and rejected even though the integration value beside it
  // is valid, so one bad value spoils the whole command line.
  EXPECT_THROW(
      (void)parse_run_options(command({"-Zunstable-options", "--report-time"}), env_of(env)),
      Failure);
}

TEST(RunOptions, LogfileWarnsOnStandardOutputWithoutLineFeed) {
  std::string printed;
  const ParseResult result = parse_capturing(command({"--logfile", "x.log"}), {}, printed);
  ASSERT_TRUE(asks_for_run(result));
  EXPECT_EQ(result->options.log_file, "x.log");
  // The warning ends without a line feed, so whatever is printed next continues on the same line.
  // The comparison is exact to keep it that way.
  EXPECT_EQ(printed, "warning: `--logfile` is deprecated");

  // A later failing check means no warning at all.
  (void)parse_capturing(command({"--logfile", "x.log", "--format=bogus"}), {}, printed);
  // The capture replaces the earlier text in printed, so an empty string proves that the second
  // parse wrote nothing. The warning has to wait until every check has passed.
  EXPECT_EQ(printed, "");
}

TEST(RunOptions, ArgumentThatIsNotTextIsFatal) {
  // The byte FF never occurs in UTF-8. It throws even as the value of an option, where an ordinary
  // mistake would give an error result.
  EXPECT_THROW((void)parse_run_options(command({"--skip", "a\xFF"}), env_of({})), Failure);
}

struct NumberCase {
  std::string text;
  // Comparing two variants also compares which alternative they hold, so a number can never pass
  // for an error text.
  std::variant<std::uint64_t, std::string> expected;
};

// A parse as the table writes it: the number, or the error text.
std::variant<std::uint64_t, std::string> number_or_error(const std::string& text) {
  auto parsed = parse_number(text);
  if (parsed) {
    return *parsed;
  }
  return parsed.error();
}

TEST(ParseNumber, SyntaxAndErrors) {
  const std::string empty = "cannot parse integer from empty string";
  const std::string invalid = "invalid digit found in string";
  const std::string too_large = "number too large to fit in target type";
  // One leading plus is allowed and a minus is not, not even for a well-formed number. A lone sign
  // is an invalid digit, since only the empty string counts as empty. Leading zeros do not count
  // towards the size: "+018446744073709551615" is still 2^64 - 1 and fits, while
  // 18446744073709551616 is 2^64 and does not. Surrounding spaces, exponents and hex prefixes are
  // rejected rather than skipped or cut off.
  const NumberCase cases[] = {
      {"0", 0u},
      {"42", 42u},
      {"+42", 42u},
      {"0042", 42u},
      {"18446744073709551615", 18446744073709551615u},
      {"+018446744073709551615", 18446744073709551615u},
      {"", empty},
      {"+", invalid},
      {"-", invalid},
      {"-1", invalid},
      {"++1", invalid},
      {" 1", invalid},
      {"1 ", invalid},
      {"1e3", invalid},
      {"0x10", invalid},
      {"18446744073709551616", too_large},
      {"99999999999999999999", too_large},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_or_error(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace runner
