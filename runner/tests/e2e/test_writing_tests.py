"""Tests written with groups, fixtures, parametrised and typed tests, DORVANE_SKIP and checks that
let the test go on (runner_features_fixture): the full names in listings, filters and reports,
the JUnit class names from the groups, a skipped test in every format and in both run modes, a
fixture that cannot be made, and a test that reports several failed checks."""

import json
import os
import re

import harness
from harness import (BACKTRACE_NOTE, UNLOCK, UNSTABLE, E2ETestCase, host_path, running,
                     summary)

SOURCE = os.path.join(harness.HERE, "..", "authoring_fixture", "features.cpp")
SOURCE_PATH = host_path("runner/tests/authoring_fixture/features.cpp")

# Every test, in byte order of the full names.
NAMES = [
    "NeedsDatabase::cannot_start",
    "crash::aborts",
    "crash::exits",
    "crash::overflows",
    "crash::returns",
    "is_even/0",
    "is_even/1",
    "lexer::splits_fields",
    "parser::Table::grows",
    "parser::splits_fields",
    "several_checks_fail",
    "skips_itself",
    "starts_empty<std::basic_string<char32_t>>",
    "starts_empty<std::string>",
]


def position(text):
    """The 1-based line and column of the text's only occurrence in the fixture's source."""
    with open(SOURCE, encoding="utf-8") as source:
        lines = source.read().split("\n")
    found = [(i + 1, line.index(text) + 1) for i, line in enumerate(lines) if text in line]
    if len(found) != 1:
        raise AssertionError("%r found %d times" % (text, len(found)))
    return found[0]


def notice(name, at, message):
    line, column = position(at)
    return "\nthread '%s' (TID) panicked at %s:%d:%d:\n%s\n" % (name, SOURCE_PATH, line, column,
                                                               message)


class WritingTests(E2ETestCase):
    def setUp(self):
        super().setUp()
        if harness.PATHS["features_fixture"] is None:
            self.skipTest("no --features-fixture given")

    def features(self, *args, env=None, **kwargs):
        return self.run_exe(harness.PATHS["features_fixture"], args, env, **kwargs)

    def test_listing_shows_the_full_names(self):
        run = self.features("--list", "--format", "terse")
        self.assertRun(run, 0, "".join("%s: test\n" % name for name in NAMES))
        self.assertEqual(NAMES, sorted(NAMES))

    def test_filters_and_exact_match_the_full_name(self):
        cases = [
            (("parser::",), ["parser::Table::grows", "parser::splits_fields"]),
            (("splits_fields",), ["lexer::splits_fields", "parser::splits_fields"]),
            (("--exact", "parser::splits_fields"), ["parser::splits_fields"]),
            (("--exact", "splits_fields"), []),
            (("--exact", "is_even/1", "starts_empty<std::string>"),
             ["is_even/1", "starts_empty<std::string>"]),
        ]
        for args, selected in cases:
            with self.subTest(args=args):
                run = self.features("--list", "--format", "terse", *args)
                self.assertRun(run, 0, "".join("%s: test\n" % name for name in selected))

    def test_junit_class_names_come_from_the_groups(self):
        run = self.features(*UNSTABLE, "--format", "junit", "parser::", "lexer::", "is_even/0",
                            env=UNLOCK)
        self.assertRun(run, 0, out=None)
        classes = re.findall(r'<testcase classname="([^"]*)" name="([^"]*)"', run.out)
        self.assertEqual(sorted(classes), [("integration", "is_even/0"),
                                           ("lexer", "splits_fields"),
                                           ("parser", "splits_fields"),
                                           ("parser::Table", "grows")])

    def test_a_skipped_test_is_reported_as_ignored_with_its_message(self):
        filtered = len(NAMES) - 1
        for env in ({}, {"DORVANE_TEST_IN_PROCESS": "1"}):
            with self.subTest(env=env):
                run = self.features("--exact", "skips_itself", env=env)
                self.assertRun(run, 0, running(1) +
                               "test skips_itself ... ignored, no network here\n" +
                               summary("ok", ignored=1, filtered=filtered))
                run = self.features("--format", "terse", "--exact", "skips_itself", env=env)
                self.assertIn("test: skips_itself, ignore_message: no network here\n", run.out)
                self.assertEqual(run.status, 0, run.describe())
        run = self.features(*UNSTABLE, "--format", "json", "--exact", "skips_itself",
                            env=UNLOCK)
        self.assertRun(run, 0, out=None)
        events = [json.loads(line) for line in run.out.splitlines()]
        result = [e for e in events if e.get("name") == "skips_itself" and "started" !=
                  e.get("event")]
        self.assertEqual(result[0]["event"], "ignored")
        self.assertEqual(result[0]["message"], "no network here")
        self.assertEqual(events[-1]["ignored"], 1)
        run = self.features(*UNSTABLE, "--format", "junit", "--exact", "skips_itself",
                            env=UNLOCK)
        self.assertRun(run, 0, out=None)
        self.assertIn('tests="1" skipped="1" >', run.out)
        self.assertNotIn("<testcase", run.out)

    def test_several_failed_checks_are_each_reported_and_the_test_goes_on(self):
        output = (notice("several_checks_fail", "DORVANE_CHECK_EQ(width, 4)",
                         "check failed: width == 4\n  left: 3\n right: 4\nfor the header\n"
                         "  width = 3") + BACKTRACE_NOTE + "still running\n" +
                  notice("several_checks_fail", "DORVANE_CHECK(width > 5)",
                         "check failed: width > 5\n  width = 3"))
        for env in ({}, {"DORVANE_TEST_IN_PROCESS": "1"}):
            with self.subTest(env=env):
                run = self.features("--exact", "several_checks_fail", env=env)
                self.assertRun(run, 101, running(1) + "test several_checks_fail ... FAILED\n" +
                               "\nfailures:\n\n---- several_checks_fail stdout ----\n%s\n" % output
                               + "\nfailures:\n    several_checks_fail\n" +
                               summary("FAILED", failed=1, filtered=len(NAMES) - 1))

    def test_fixtures_values_and_types(self):
        run = self.features("--test-threads=1", "NeedsDatabase", "is_even", "starts_empty",
                            "Table")
        line, column = position("DORVANE_TEST_F(NeedsDatabase, cannot_start)")
        name_column = column + len("DORVANE_TEST_F(NeedsDatabase, ")
        self.assertRun(run, 101, running(6) + "".join((
            "test NeedsDatabase::cannot_start ... FAILED\n",
            "test is_even/0 ... ok\n",
            "test is_even/1 ... FAILED\n",
            "test parser::Table::grows ... ok\n",
            "test starts_empty<std::basic_string<char32_t>> ... ok\n",
            "test starts_empty<std::string> ... ok\n",
            "\nfailures:\n\n---- NeedsDatabase::cannot_start stdout ----\n",
            "\nthread 'NeedsDatabase::cannot_start' (TID) panicked at %s:%d:%d:\n" % (
                SOURCE_PATH, line, name_column),
            "exception of type std::runtime_error: no database\n", BACKTRACE_NOTE, "\n",
            "---- is_even/1 stdout ----\n",
            notice("is_even/1", "DORVANE_CHECK_EQ(value % 2, 0)",
                   "check failed: value % 2 == 0\n  left: 1\n right: 0"), "\n",
            "\nfailures:\n    NeedsDatabase::cannot_start\n    is_even/1\n",
        )) + summary("FAILED", passed=4, failed=2, filtered=len(NAMES) - 6))

    def test_help_describes_the_macros(self):
        run = self.features("--help")
        self.assertRun(run, 0, out=None)
        self.assertIn("\nWriting tests (<dorvane/test.hpp>):\n\n    DORVANE_TEST(name, attributes",
                      run.out)
        for text in ("DORVANE_TEST_F(Fixture, name)", "DORVANE_TEST_CASES(", "DORVANE_REQUIRE",
                     "`dorvane::expect_failure()`", "(with DORVANE_UNSTABLE_OPTIONS"):
            self.assertIn(text, run.out)
        self.assertNotIn("TestFunction::of", run.out)

    def test_machine_formats_shuffle_and_times_need_no_gate(self):
        cases = [
            ("--format", "json"),
            ("--format", "junit"),
            ("--shuffle",),
            ("--shuffle-seed", "7"),
            ("--report-time",),
            ("--ensure-time",),
        ]
        for args in cases:
            with self.subTest(args=args):
                run = self.features(*args, "--exact", "parser::splits_fields")
                self.assertRun(run, 0, out=None)

    def test_the_gates_left_name_their_variable(self):
        requirement = " needs -Z unstable-options and DORVANE_UNSTABLE_OPTIONS=1 in the environment"
        cases = [
            (("--fail-fast",), {}, 'error: The "fail-fast" flag' + requirement + "\n"),
            (("--force-run-in-process",), {},
             'error: The "force-run-in-process" flag' + requirement + "\n"),
            (UNSTABLE, {}, "error: the option `Z` needs DORVANE_UNSTABLE_OPTIONS=1 in the "
                           "environment\n"),
        ]
        for args, env, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.features(*args, env=env), 101, "", err)
        run = self.features(*UNSTABLE, "--fail-fast", "--exact", "parser::splits_fields",
                            env=UNLOCK)
        self.assertRun(run, 0, out=None)

    def test_an_expected_crash_passes_only_in_a_supervised_run(self):
        crashing = ["crash::aborts", "crash::exits", "crash::overflows"]
        line, column = position("DORVANE_TEST(returns")
        run = self.features("--test-threads=1", "crash::")
        # Standard error is not compared: in a LeakSanitizer build the worker that std::exit ends
        # reports what it still holds.
        self.assertRun(run, 101, err=None, out=running(4) + "".join(
            "test %s ... ok\n" % name for name in crashing) + "".join((
                "test crash::returns ... FAILED\n",
                "\nfailures:\n\n---- crash::returns stdout ----\n",
                "note: test did not crash as expected at %s:%d:%d\n" % (
                    SOURCE_PATH, line, column + len("DORVANE_TEST(")),
                "\nfailures:\n    crash::returns\n",
            )) + summary("FAILED", passed=3, failed=1, filtered=len(NAMES) - 4))
        why = "ignored, expects a crash, which only a run with worker processes contains"
        for env, args in (({"DORVANE_TEST_IN_PROCESS": "1"}, ()),
                          (UNLOCK, UNSTABLE + ("--force-run-in-process",))):
            with self.subTest(args=args):
                run = self.features("--test-threads=1", *args, "crash::", env=env)
                self.assertRun(run, 0, running(4) + "".join(
                    "test %s ... %s\n" % (name, why)
                    for name in crashing + ["crash::returns"]) +
                    summary("ok", ignored=4, filtered=len(NAMES) - 4))


if __name__ == "__main__":
    harness.main()
