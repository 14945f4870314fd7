"""logging_tests as a person or a build tool runs it: the typical run, the order with one thread,
what the scratch directories hold afterwards, selection, listing, the log file, output capture,
shuffling and the help text."""

import os
import re

import harness
from harness import (LOGGING_NAMES, UNLOCK, UNSTABLE, E2ETestCase, pretty_lines, running,
                     summary)

FILE_WRITE, ROTATION_REMOVES, ROTATION_TRIGGERS, APPENDS, CREATES = LOGGING_NAMES

# What the five tests leave in TMPDIR/dorvane_logging_tests, file by file.
SCRATCH = {
    "creates_file/dorvane.log": b"hello from test\n",
    "appends_lines/dorvane.log": b"line one\nline two\n",
    "rotation_triggers/dorvane.log": b"trigger rotation\n",
    "rotation_triggers/dorvane.log.1": b"x" * 64,
    "max_files_limit/dorvane.log": b"new entry after full archives\n",
    "max_files_limit/dorvane.log.1": b"x" * 16,
    "max_files_limit/dorvane.log.2": b"archive-1",
    "mirror_on/dorvane.log": b"console on\n",
    "mirror_off/dorvane.log": b"console off\n",
}


def all_ok(names):
    return pretty_lines((name, "ok") for name in names)


class TypicalRun(E2ETestCase):
    def scratch_tree(self):
        root = os.path.join(self.tmp, "dorvane_logging_tests")
        tree = {}
        for directory, _, files in os.walk(root):
            for name in files:
                path = os.path.join(directory, name)
                with open(path, "rb") as f:
                    tree[os.path.relpath(path, root)] = f.read()
        return tree

    def test_parallel_run_passes_all_five(self):
        run = self.logging()
        self.assertParallelReport(run, running(5), all_ok(LOGGING_NAMES).splitlines(True),
                                  summary("ok", passed=5))
        self.assertEqual(self.scratch_tree(), SCRATCH)

    def test_one_thread_runs_in_table_order(self):
        run = self.logging("--test-threads=1")
        self.assertRun(run, 0, running(5) + all_ok(LOGGING_NAMES) + summary("ok", passed=5))

    def test_second_run_over_leftovers_gives_the_same_results(self):
        self.assertEqual(self.logging("--test-threads=1").status, 0)
        # Leave stale files in every scratch directory, as an aborted or older run might.
        root = os.path.join(self.tmp, "dorvane_logging_tests")
        for directory in ("creates_file", "appends_lines", "rotation_triggers", "max_files_limit",
                          "mirror_on", "mirror_off"):
            os.makedirs(os.path.join(root, directory), exist_ok=True)
            for name in ("dorvane.log", "dorvane.log.2", "dorvane.log.3", "stale.txt"):
                with open(os.path.join(root, directory, name), "wb") as f:
                    f.write(b"left over " * 20)
        run = self.logging("--test-threads=1")
        self.assertRun(run, 0, running(5) + all_ok(LOGGING_NAMES) + summary("ok", passed=5))
        self.assertEqual(self.scratch_tree(), SCRATCH)


class Selection(E2ETestCase):
    CASES = [
        # arguments, selected tests
        (["rotation"], [ROTATION_REMOVES, ROTATION_TRIGGERS]),
        (["rotation", "--exact"], []),
        (["--exact", CREATES], [CREATES]),
        (["write_log_line", "--skip", "creates"], [APPENDS]),
        (["--skip", "rotation", "--skip", "write_log"], [FILE_WRITE]),
        (["mirror", "multiple"], [FILE_WRITE, APPENDS]),
        (["appends"], [APPENDS, CREATES]),
        (["Rotation"], []),
        (["--ignored"], []),
        (["--include-ignored"], LOGGING_NAMES),
        (["--", "--list"], []),  # after "--" even a dashed word is a filter
    ]

    def test_filters_skips_and_ignored_selection(self):
        for args, selected in self.CASES:
            with self.subTest(args=args):
                run = self.logging("--test-threads=1", *args)
                expected = (running(len(selected)) + all_ok(selected) +
                            summary("ok", passed=len(selected), filtered=5 - len(selected)))
                self.assertRun(run, 0, expected)

    def test_bench_alone_reports_every_test_ignored(self):
        run = self.logging("--bench", "--test-threads=1")
        expected = (running(5) + pretty_lines((n, "ignored") for n in LOGGING_NAMES) +
                    summary("ok", ignored=5))
        self.assertRun(run, 0, expected)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "dorvane_logging_tests")))

    def test_bench_with_test_runs_the_tests(self):
        for args in (["--bench", "--test"], ["--test"]):
            with self.subTest(args=args):
                run = self.logging("--test-threads=1", *args)
                self.assertRun(run, 0, running(5) + all_ok(LOGGING_NAMES) + summary("ok", passed=5))


class Listing(E2ETestCase):
    def listing(self, names):
        lines = "".join("%s: test\n" % name for name in names)
        return (lines + "\n" if names else "") + "%d %s, 0 benchmarks\n" % (
            len(names), "test" if len(names) == 1 else "tests")

    def test_list_never_runs_a_test(self):
        cases = [
            ([], LOGGING_NAMES),
            (["rotation"], [ROTATION_REMOVES, ROTATION_TRIGGERS]),
            (["--exact", CREATES], [CREATES]),
            (["--exact", "rotation"], []),
        ]
        for args, names in cases:
            with self.subTest(args=args):
                self.assertRun(self.logging("--list", *args), 0, self.listing(names))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_terse_and_junit_listings(self):
        lines = "".join("%s: test\n" % name for name in LOGGING_NAMES)
        self.assertRun(self.logging("--list", "-q"), 0, lines)
        # The junit format lists like pretty, without colour whatever the colour choice.
        run = self.logging("--list", *UNSTABLE, "--format=junit", "--color=always",
                           env=dict(UNLOCK, TERM="xterm"))
        self.assertRun(run, 0, self.listing(LOGGING_NAMES))


class LogFile(E2ETestCase):
    WARNING = "warning: `--logfile` is deprecated"

    def read(self, path):
        self.assertTrue(os.path.exists(path), "no log file")
        with open(path, "rb") as f:
            return f.read().decode("utf-8")

    def test_run_writes_one_line_per_test(self):
        path = os.path.join(self.tmp, "results.log")
        with open(path, "w") as f:
            f.write("stale content that must go\n" * 10)
        run = self.logging("--logfile", path, "--test-threads=1")
        self.assertRun(run, 0, self.WARNING + running(5) + all_ok(LOGGING_NAMES) +
                       summary("ok", passed=5))
        self.assertEqual(self.read(path), "".join("ok %s\n" % n for n in LOGGING_NAMES))

    def test_run_with_report_time_adds_the_time(self):
        path = os.path.join(self.tmp, "results.log")
        run = self.logging("--logfile", path, "--test-threads=1", *UNSTABLE, "--report-time",
                           env=UNLOCK)
        self.assertEqual(run.status, 0, run.describe())
        lines = self.read(path).splitlines()
        self.assertEqual(len(lines), 5, lines)
        for line, name in zip(lines, LOGGING_NAMES):
            self.assertRegex(line, r"^ok %s <\d+\.\d{3}s>$" % re.escape(name))

    def test_listing_writes_kind_and_name(self):
        path = os.path.join(self.tmp, "listing.log")
        run = self.logging("--list", "--logfile", path, "rotation")
        self.assertRun(run, 0, self.WARNING + "%s: test\n%s: test\n\n2 tests, 0 benchmarks\n" %
                       (ROTATION_REMOVES, ROTATION_TRIGGERS))
        self.assertEqual(self.read(path), "test %s\ntest %s\n" % (ROTATION_REMOVES,
                                                                 ROTATION_TRIGGERS))

    def test_log_file_that_cannot_be_created(self):
        path = os.path.join(self.tmp, "missing", "results.log")
        for extra in ([], ["--list"]):
            with self.subTest(args=extra):
                run = self.logging("--logfile", path, *extra)
                self.assertRun(run, 101, self.WARNING, "error: io error when listing tests: %s\n"
                               % harness.os_error("missing directory"))


class Capture(E2ETestCase):
    # With capture off, the mirrored line of the mirror test reaches standard output directly,
    # after its test line was started and before its outcome.
    UNCAPTURED = (running(5) + "test %s ... console on\nok\n" % FILE_WRITE +
                  all_ok(LOGGING_NAMES[1:]) + summary("ok", passed=5))
    CAPTURED = running(5) + all_ok(LOGGING_NAMES) + summary("ok", passed=5)

    def test_no_capture_options_and_variable(self):
        cases = [
            (["--nocapture"], {}, self.UNCAPTURED),
            (["--no-capture"], {}, self.UNCAPTURED),
            ([], {"DORVANE_TEST_NOCAPTURE": "1"}, self.UNCAPTURED),
            ([], {"DORVANE_TEST_NOCAPTURE": ""}, self.UNCAPTURED),
            ([], {"DORVANE_TEST_NOCAPTURE": "00"}, self.UNCAPTURED),
            ([], {"DORVANE_TEST_NOCAPTURE": "false"}, self.UNCAPTURED),
            ([], {"DORVANE_TEST_NOCAPTURE": "0"}, self.CAPTURED),
            ([], {}, self.CAPTURED),
        ]
        for args, env, expected in cases:
            with self.subTest(args=args, env=env):
                self.assertRun(self.logging("--test-threads=1", *args, env=env), 0, expected)

    def test_show_output_lists_successes_with_their_output(self):
        run = self.logging("--test-threads=1", "--show-output")
        expected = (running(5) + all_ok(LOGGING_NAMES) +
                    "\nsuccesses:\n\n---- %s stdout ----\nconsole on\n\n" % FILE_WRITE +
                    "\nsuccesses:\n" + "".join("    %s\n" % n for n in LOGGING_NAMES) +
                    summary("ok", passed=5))
        self.assertRun(run, 0, expected)

    def test_quiet_writes_one_character_per_test(self):
        for args in (["-q"], ["--quiet"], ["--format=terse"]):
            with self.subTest(args=args):
                run = self.logging("--test-threads=1", *args)
                self.assertRun(run, 0, running(5) + "....." + summary("ok", passed=5))
        run = self.logging("--test-threads=1", "-q", "--format=pretty")
        self.assertRun(run, 0, self.CAPTURED)


class Shuffle(E2ETestCase):
    ORDERS = {
        0: [APPENDS, CREATES, ROTATION_REMOVES, ROTATION_TRIGGERS, FILE_WRITE],
        1: [FILE_WRITE, CREATES, APPENDS, ROTATION_REMOVES, ROTATION_TRIGGERS],
    }

    def shuffled(self, seed, names=None):
        names = self.ORDERS[seed] if names is None else names
        return (running(len(names), seed) + all_ok(names) +
                summary("ok", passed=len(names), filtered=5 - len(names)))

    def test_seed_gives_a_fixed_order(self):
        for seed in (0, 1):
            for args, env in (([f"--shuffle-seed={seed}"], {}),
                              (["--shuffle-seed", f"+{seed}", "--shuffle"], {}),
                              ([], {"DORVANE_TEST_SHUFFLE_SEED": str(seed)}),
                              # The option wins; the variable is then not read at all.
                              ([f"--shuffle-seed={seed}"], {"DORVANE_TEST_SHUFFLE_SEED": "bad"})):
                with self.subTest(seed=seed, args=args, env=env):
                    run = self.logging("--test-threads=1", *UNSTABLE, *args, env=dict(UNLOCK, **env))
                    self.assertRun(run, 0, self.shuffled(seed))

    def test_shuffle_without_seed_announces_a_reusable_seed(self):
        for args, env in ((["--shuffle"], {}), ([], {"DORVANE_TEST_SHUFFLE": "1"})):
            with self.subTest(args=args, env=env):
                run = self.logging("--test-threads=1", *UNSTABLE, *args, env=dict(UNLOCK, **env))
                self.assertEqual(run.status, 0, run.describe())
                seed = re.match(r"\nrunning 5 tests \(shuffle seed: (\d+)\)\n", run.out)
                self.assertIsNotNone(seed, run.describe())
                again = self.logging("--test-threads=1", *UNSTABLE, "--shuffle-seed",
                                     seed.group(1), env=UNLOCK)
                self.assertEqual(again.status, 0, again.describe())
                self.assertEqual(again.out.splitlines()[:-2], run.out.splitlines()[:-2])

    def test_shuffle_variable_needs_unstable_options(self):
        run = self.logging("--test-threads=1", env={"DORVANE_TEST_SHUFFLE": "1",
                                                    "DORVANE_TEST_SHUFFLE_SEED": "1"})
        self.assertRun(run, 0, running(5) + all_ok(LOGGING_NAMES) + summary("ok", passed=5))
        run = self.logging("--test-threads=1", *UNSTABLE,
                           env=dict(UNLOCK, DORVANE_TEST_SHUFFLE="0"))
        self.assertRun(run, 0, running(5) + all_ok(LOGGING_NAMES) + summary("ok", passed=5))

    def test_shuffled_selection_of_one_or_none(self):
        for filters, names in (([CREATES], [CREATES]), (["nothing"], [])):
            with self.subTest(filters=filters):
                run = self.logging("--test-threads=1", "--exact", *filters, *UNSTABLE,
                                   "--shuffle-seed=7", env=UNLOCK)
                expected = (running(len(names), 7) + all_ok(names) +
                            summary("ok", passed=len(names), filtered=5 - len(names)))
                self.assertRun(run, 0, expected)


class ReportTime(E2ETestCase):
    def test_each_line_carries_its_time(self):
        run = self.logging("--test-threads=1", *UNSTABLE, "--report-time", env=UNLOCK)
        expected = (running(5) + pretty_lines((n, "ok <T.TTTs>") for n in LOGGING_NAMES) +
                    summary("ok", passed=5))
        self.assertRun(run, 0, expected)


class Help(E2ETestCase):
    FIXED_TEXT = """

The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

"""

    def test_help_wins_over_value_errors(self):
        exe = harness.PROGRAM_NAMES["logging_tests"]
        for args in (["-h"], ["--help"], ["-h", "--format=bogus"], ["--test-threads=0", "-h"],
                     ["-qh"]):
            with self.subTest(args=args):
                run = self.logging(*args, env={"DORVANE_TEST_THREADS": "abc"})
                self.assertRun(run, 0, None)
                self.assertTrue(run.out.startswith(
                    "Usage: %s [OPTIONS] [FILTERS...]\n\nOptions:\n" % exe), run.describe())
                self.assertIn("\n    -h, --help          Display this message\n", run.out)
                self.assertIn("\n        --include-ignored \n"
                              "                        Run ignored and not ignored tests\n", run.out)
                self.assertIn(self.FIXED_TEXT, run.out)
                self.assertTrue(run.out.endswith("\n"), run.describe())
                self.assertNotIn("        --nocapture", run.out)
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    harness.main()
