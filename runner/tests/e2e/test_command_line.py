"""Rejected command lines and the runner's environment variables, seen from outside: the
"error: ..." line and status 101, the fatal failures of malformed variables before any output,
and the variables that are deliberately not read."""

import json
import os

import harness
from harness import (LOGGING_NAMES, UNLOCK, UNSTABLE, E2ETestCase, pretty_lines,
                     runner_notice_pattern, running, summary)

NIGHTLY = "only accepted on the nightly compiler with -Z unstable-options"


class OptionErrors(E2ETestCase):
    # A few representative messages; the option parser's own tests cover the full set.
    CASES = [
        (["--bogus"], {}, "Unrecognized option: 'bogus'"),
        (["-h", "--bogus=1"], {}, "Unrecognized option: 'bogus'"),
        (["-q", "--quiet"], {}, "Option 'quiet' given more than once"),
        (["--color"], {}, "Argument to option 'color' missing"),
        (["--list="], {}, "Option 'list' does not take an argument"),
        (["--test-threads=0"], {}, "argument for --test-threads must not be 0"),
        (["--test-threads=two"], {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"),
        (["--color=sometimes"], {},
         "argument for --color must be auto, always, or never (was sometimes)"),
        (["--format=JSON"], {},
         "argument for --format must be pretty, terse, json or junit (was JSON)"),
        (["--format=json"], {}, 'The "json" format is ' + NIGHTLY),
        (["--shuffle"], {}, 'The "shuffle" flag is ' + NIGHTLY),
        (["--shuffle-seed=1"], {}, 'The "shuffle-seed" option is ' + NIGHTLY),
        (["--fail-fast"], {}, 'The "fail-fast" flag is ' + NIGHTLY),
        (["-Z", "unstable-options", "--shuffle"], {},
         "the option `Z` is only accepted on the nightly compiler"),
        (["-Z", "other"], UNLOCK, "Unrecognized option to `Z`"),
        (["-Zunstable-options", "--shuffle-seed=-1"], UNLOCK,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"),
        (["--include-ignored", "--ignored", "--color=sometimes"], {},
         "the options --include-ignored and --ignored are mutually exclusive"),
    ]

    def test_error_line_and_status(self):
        for args, env, message in self.CASES:
            with self.subTest(args=args):
                run = self.logging(*args, env=env)
                self.assertRun(run, 101, "", "error: %s\n" % message)
        self.assertEqual(os.listdir(self.tmp), [], "no test may have run")

    def test_empty_unlock_value_allows_unstable_options(self):
        run = self.logging("--test-threads=1", *UNSTABLE, "--shuffle-seed=1", "--exact",
                           LOGGING_NAMES[0], env={"DORVANE_UNSTABLE_OPTIONS": ""})
        self.assertRun(run, 0, running(1, 1) + pretty_lines([(LOGGING_NAMES[0], "ok")]) +
                       summary("ok", passed=1, filtered=4))


class ThreadCountVariable(E2ETestCase):
    def fatal(self, value):
        return runner_notice_pattern(
            "DORVANE_TEST_THREADS is `%s`, should be a positive integer." % value)

    def test_invalid_values_stop_before_any_output(self):
        for value in ("0", "", "-1", "abc", "4 ", "+", "18446744073709551616"):
            for args in ([], ["-q"], [*UNSTABLE, "--format=json"]):
                with self.subTest(value=value, args=args):
                    run = self.logging(*args, env=dict(UNLOCK, DORVANE_TEST_THREADS=value))
                    self.assertRun(run, 101, "", None)
                    self.assertRegex(run.err, "^%s$" % self.fatal(value))
        self.assertEqual(os.listdir(self.tmp), [], "no test may have run")

    def started_before_each_result(self, run):
        """For each result line of a JSON run, how many tests had started and not finished."""
        pending, counts = 0, []
        for line in run.out.splitlines():
            event = json.loads(line)
            if event["type"] == "test" and event["event"] == "started":
                pending += 1
            elif event["type"] == "test":
                counts.append(pending)
                pending -= 1
        return counts

    def test_value_sets_the_number_of_parallel_tests(self):
        # Starts follow the order and a new test starts only after a result was handled, so the
        # number of pending tests at each result shows the thread count.
        cases = [
            ({"DORVANE_TEST_THREADS": "+2"}, [], [2, 2, 2, 2, 1]),
            ({"DORVANE_TEST_THREADS": "4"}, [], [4, 4, 3, 2, 1]),
            ({"DORVANE_TEST_THREADS": "1"}, [], [1, 1, 1, 1, 1]),
            # With the option the variable is not read, even when it is invalid.
            ({"DORVANE_TEST_THREADS": "abc"}, ["--test-threads=3"], [3, 3, 3, 2, 1]),
        ]
        for env, args, expected in cases:
            with self.subTest(env=env, args=args):
                run = self.logging(*UNSTABLE, "--format=json", *args, env=dict(UNLOCK, **env))
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(self.started_before_each_result(run), expected, run.describe())

    def test_one_thread_from_the_variable_writes_lines_as_tests_start(self):
        # Only a one-thread pretty report puts uncaptured output inside the test's line.
        run = self.logging("--nocapture", env={"DORVANE_TEST_THREADS": "+1"})
        self.assertRun(run, 0, running(5) + "test %s ... console on\nok\n" % LOGGING_NAMES[0] +
                       pretty_lines((n, "ok") for n in LOGGING_NAMES[1:]) +
                       summary("ok", passed=5))

    def test_listing_never_reads_it(self):
        run = self.logging("--list", "-q", env={"DORVANE_TEST_THREADS": "0"})
        self.assertRun(run, 0, "".join("%s: test\n" % n for n in LOGGING_NAMES))


class ShuffleSeedVariable(E2ETestCase):
    def test_malformed_seed_is_fatal_when_unstable_options_are_on(self):
        for value in ("abc", "", "-1", "18446744073709551616"):
            with self.subTest(value=value):
                run = self.logging(*UNSTABLE, env=dict(UNLOCK, DORVANE_TEST_SHUFFLE_SEED=value))
                self.assertRun(run, 101, "", None)
                self.assertRegex(run.err, "^%s$" % runner_notice_pattern(
                    "DORVANE_TEST_SHUFFLE_SEED is `%s`, should be a number." % value))

    def test_not_read_without_unstable_options(self):
        run = self.logging("--test-threads=1", env={"DORVANE_TEST_SHUFFLE_SEED": "abc"})
        self.assertRun(run, 0, running(5) + pretty_lines((n, "ok") for n in LOGGING_NAMES) +
                       summary("ok", passed=5))


class TimeVariables(E2ETestCase):
    CASES = [
        ({"DORVANE_TEST_TIME_UNIT": "100"},
         "Duration variable DORVANE_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
         "but got 100"),
        ({"DORVANE_TEST_TIME_INTEGRATION": "100,50"},
         "Test execution warn time should be less or equal to the critical time"),
        ({"DORVANE_TEST_TIME_DOCTEST": "100, 200"},
         "Duration value in variable DORVANE_TEST_TIME_DOCTEST is expected to be a number, "
         "but got  200"),
        ({"DORVANE_TEST_TIME_UNIT": "x,200"},
         "Duration value in variable DORVANE_TEST_TIME_UNIT is expected to be a number, but got x"),
        ({"DORVANE_TEST_TIME_INTEGRATION": "1,2,3"},
         "Duration value in variable DORVANE_TEST_TIME_INTEGRATION is expected to be a number, "
         "but got 2,3"),
        # Read in the order unit, integration, doc: the unit variable's error wins.
        ({"DORVANE_TEST_TIME_DOCTEST": "1", "DORVANE_TEST_TIME_INTEGRATION": "1",
          "DORVANE_TEST_TIME_UNIT": "-1,2"},
         "Duration value in variable DORVANE_TEST_TIME_UNIT is expected to be a number, "
         "but got -1"),
    ]

    def test_malformed_values_are_fatal_with_report_or_ensure_time(self):
        for env, message in self.CASES:
            for flag in ("--report-time", "--ensure-time"):
                with self.subTest(env=env, flag=flag):
                    run = self.logging(*UNSTABLE, flag, env=dict(UNLOCK, **env))
                    self.assertRun(run, 101, "", None)
                    self.assertRegex(run.err, "^%s$" % runner_notice_pattern(message))

    def test_valid_values_and_unread_variables_produce_no_output(self):
        all_invalid = {"DORVANE_TEST_TIME_UNIT": "x", "DORVANE_TEST_TIME_INTEGRATION": "1,0",
                       "DORVANE_TEST_TIME_DOCTEST": ""}
        cases = [
            ([], all_invalid, "ok"),
            ([*UNSTABLE, "--report-time"], {"DORVANE_TEST_TIME_INTEGRATION": "+50,+100",
                                             "DORVANE_TEST_TIME_UNIT": "100,100"}, "ok <T.TTTs>"),
        ]
        for args, env, word in cases:
            with self.subTest(args=args, env=env):
                run = self.logging("--test-threads=1", *args, env=dict(UNLOCK, **env))
                self.assertRun(run, 0, running(5) + pretty_lines((n, word) for n in LOGGING_NAMES)
                               + summary("ok", passed=5))


class MinStackVariable(E2ETestCase):
    def test_raised_stack_size_reaches_test_threads(self):
        # stack_large_frame needs a 6 MiB frame, far beyond the 2 MiB default.
        for value in ("67108864", "+67108864"):
            with self.subTest(value=value):
                run = self.fixture("--exact", "stack_large_frame",
                                   env={"DORVANE_MIN_STACK": value})
                self.assertRun(run, 0, running(1) + "test stack_large_frame ... ok\n" +
                               summary("ok", passed=1, filtered=harness.FIXTURE_COUNT - 1))

    def test_unusable_values_fall_back_silently(self):
        for value in ("", "abc", "-1", "+", "99999999999999999999"):
            with self.subTest(value=value):
                run = self.fixture("--exact", "pass_plain", env={"DORVANE_MIN_STACK": value})
                self.assertRun(run, 0, running(1) + "test pass_plain ... ok\n" +
                               summary("ok", passed=1, filtered=harness.FIXTURE_COUNT - 1))


if __name__ == "__main__":
    harness.main()
