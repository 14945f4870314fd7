"""Tests written with DORVANE_TEST and the checks (runner_authoring_fixture): the listing in name
order across sources, the positions of the names, the attributes, the exact failure notice of
every kind of check with its values and position, and the refusal of two tests with one name
(runner_authoring_duplicates). Positions are found by their text in the fixture's sources."""

import json
import os
import re

import harness
from harness import (BACKTRACE_NOTE, UNLOCK, UNSTABLE, E2ETestCase, host_path, running,
                     summary)

SOURCE_DIR = os.path.join(harness.HERE, "..", "authoring_fixture")
SOURCES = ("authoring_tests.cpp", "authoring_more.cpp")
REPO_PATH = "runner/tests/authoring_fixture/"

# Every test of the fixture, in byte order of the names, with its source.
TESTS = {
    "aa_first_by_name": "authoring_more.cpp",
    "check_fails": "authoring_tests.cpp",
    "check_passes": "authoring_tests.cpp",
    "eq_enum_fails": "authoring_tests.cpp",
    "eq_null_c_string_fails": "authoring_tests.cpp",
    "eq_numbers_fails": "authoring_tests.cpp",
    "eq_range_fails": "authoring_tests.cpp",
    "eq_strings_fails": "authoring_tests.cpp",
    "expect_failure_any": "authoring_tests.cpp",
    "expect_failure_mismatch": "authoring_tests.cpp",
    "expect_failure_not_raised": "authoring_tests.cpp",
    "expect_failure_text": "authoring_tests.cpp",
    "ge_unprintable_fails": "authoring_tests.cpp",
    "gt_streamable_fails": "authoring_tests.cpp",
    "ignored_between_sources": "authoring_more.cpp",
    "ignored_plain": "authoring_tests.cpp",
    "ignored_with_message": "authoring_tests.cpp",
    "kind_doc_ignored": "authoring_tests.cpp",
    "kind_unit": "authoring_tests.cpp",
    "le_floating_fails": "authoring_tests.cpp",
    "lt_mixed_signs_fails": "authoring_tests.cpp",
    "ne_characters_fails": "authoring_tests.cpp",
    "prints_then_fails": "authoring_tests.cpp",
    "throws_inner_check_fails": "authoring_tests.cpp",
    "throws_nothing_fails": "authoring_tests.cpp",
    "throws_other_fails": "authoring_tests.cpp",
    "zz_last_by_name": "authoring_more.cpp",
}
# The JUnit class name of a unit test whose name has no "::".
UNIT_CLASS_NAME = "root"
IGNORED = {"ignored_between_sources": None, "ignored_plain": None,
           "ignored_with_message": "needs a network", "kind_doc_ignored": "two attributes"}

# Failing tests: the check's text in the source (found once), the message, what the test printed.
FAILING = [
    ("check_fails", "DORVANE_CHECK(1 + 1 == 3)", "check failed: 1 + 1 == 3", ""),
    ("eq_numbers_fails", "DORVANE_CHECK_EQ(2 + 2, 5)",
     "check failed: 2 + 2 == 5\n  left: 4\n right: 5", ""),
    ("eq_strings_fails", 'DORVANE_CHECK_EQ(word, "say hi")',
     'check failed: word == "say hi"\n  left: "say \\"hi\\"\\n"\n right: "say hi"', ""),
    ("eq_null_c_string_fails", 'DORVANE_CHECK_EQ(missing, "text")',
     'check failed: missing == "text"\n  left: nullptr\n right: "text"', ""),
    ("eq_range_fails", "DORVANE_CHECK_EQ(std::vector<int>({1, 2, 3})",
     "check failed: std::vector<int>({1, 2, 3}) == std::vector<int>({1, 2, 4})\n"
     "  left: {1, 2, 3}\n right: {1, 2, 4}", ""),
    ("eq_enum_fails", "DORVANE_CHECK_EQ(Colour::red, Colour::green)",
     "check failed: Colour::red == Colour::green\n"
     "  left: (anonymous namespace)::Colour::red\n right: (anonymous namespace)::Colour::green",
     ""),
    ("ne_characters_fails", "DORVANE_CHECK_NE('a', 'a')",
     "check failed: 'a' != 'a'\n  left: 'a'\n right: 'a'", ""),
    ("lt_mixed_signs_fails", "DORVANE_CHECK_LT(0u, -1)",
     "check failed: 0u < -1\n  left: 0\n right: -1", ""),
    ("le_floating_fails", "DORVANE_CHECK_LE(0.1 + 0.2, 0.3)",
     "check failed: 0.1 + 0.2 <= 0.3\n  left: 0.30000000000000004\n right: 0.3", ""),
    ("gt_streamable_fails", "DORVANE_CHECK_GT(Version(1, 2), Version(1, 3))",
     "check failed: Version(1, 2) > Version(1, 3)\n  left: 1.2\n right: 1.3", ""),
    ("ge_unprintable_fails", "DORVANE_CHECK_GE(Opaque{1}, Opaque{2})",
     "check failed: Opaque{1} >= Opaque{2}\n"
     "  left: <unprintable (anonymous namespace)::Opaque>\n"
     " right: <unprintable (anonymous namespace)::Opaque>", ""),
    ("throws_nothing_fails", 'DORVANE_CHECK_THROWS_AS(std::stoi("12")',
     'check failed: std::stoi("12") throws std::invalid_argument\n  it threw nothing', ""),
    ("throws_other_fails", 'DORVANE_CHECK_THROWS_AS(throw std::runtime_error("disk full")',
     'check failed: throw std::runtime_error("disk full") throws std::invalid_argument\n'
     "  it threw exception of type std::runtime_error: disk full", ""),
    # The check inside the expression failed: its own notice, nothing about the thrown type.
    ("throws_inner_check_fails", "DORVANE_REQUIRE(2 < 1)", "check failed: 2 < 1", ""),
    ("prints_then_fails", "DORVANE_CHECK(false)", "check failed: false", "before the check\n"),
]


def find_once(file_name, text):
    """The 1-based line and column of the text's only occurrence in a fixture source."""
    with open(os.path.join(SOURCE_DIR, file_name), encoding="utf-8") as source:
        lines = source.read().split("\n")
    found = [(i + 1, line.index(text) + 1) for i, line in enumerate(lines) if text in line]
    if len(found) != 1:
        raise AssertionError("%r found %d times in %s" % (text, len(found), file_name))
    return found[0]


def name_span(name):
    line, column = find_once(TESTS[name], "DORVANE_TEST(%s" % name)
    start = column + len("DORVANE_TEST(")
    return line, start, start + len(name)


def source_path(file_name):
    return host_path(REPO_PATH + file_name)


def failure_report(name, output, message):
    """The pretty report of a run of the one test NAME that fails with the section's output."""
    return (running(1) + "test %s ... FAILED\n" % name + "\nfailures:\n\n" +
            "---- %s stdout ----\n%s\n" % (name, output) + "\nfailures:\n    %s\n" % name +
            summary("FAILED", failed=1, filtered=len(TESTS) - 1))


class Authoring(E2ETestCase):
    def setUp(self):
        super().setUp()
        if harness.PATHS["authoring_fixture"] is None:
            self.skipTest("no --authoring-fixture given")

    def authoring(self, *args, env=None, **kwargs):
        return self.run_exe(harness.PATHS["authoring_fixture"], args, env, **kwargs)

    def test_listing_in_name_order_whatever_the_sources(self):
        run = self.authoring("--list", "--format", "terse")
        self.assertRun(run, 0, "".join("%s: test\n" % name for name in sorted(TESTS)))
        self.assertEqual(list(TESTS), sorted(TESTS))

    def test_descriptors_point_at_the_names_and_carry_the_attributes(self):
        run = self.authoring(*UNSTABLE, "--list", "--format", "json", env=UNLOCK)
        self.assertRun(run, 0, out=None)
        events = [json.loads(line) for line in run.out.splitlines()]
        discovered = [e for e in events if e.get("event") == "discovered"]
        self.assertEqual([e["name"] for e in discovered], sorted(TESTS))
        for event in discovered:
            name = event["name"]
            with self.subTest(name=name):
                line, start, end = name_span(name)
                self.assertEqual(event["source_path"], source_path(TESTS[name]))
                self.assertEqual((event["start_line"], event["start_col"], event["end_line"],
                                  event["end_col"]), (line, start, line, end))
                self.assertEqual(event["ignore"], name in IGNORED)
                self.assertEqual(event["ignore_message"], IGNORED.get(name) or "")

    def test_failing_checks_show_expressions_values_and_positions(self):
        for name, check, message, printed in FAILING:
            with self.subTest(name=name):
                line, column = find_once(TESTS[name], check)
                notice = "%s\nthread '%s' (TID) panicked at %s:%d:%d:\n%s\n%s" % (
                    printed, name, source_path(TESTS[name]), line, column, message,
                    BACKTRACE_NOTE)
                run = self.authoring("--exact", name)
                self.assertRun(run, 101, failure_report(name, notice, message))

    def test_backtraces_name_the_test_and_the_line_of_its_check(self):
        # Every failing test at once, on parallel threads: each notice is followed by its own
        # backtrace, in which the test's body stands at the line of the failing check.
        run = self.authoring("--test-threads=4", *[name for name, *_ in FAILING],
                             env={"DORVANE_BACKTRACE": "1"},
                             # the first symbol lookup reads the debug information (slow under Wine)
                             timeout=4 * harness.TIMEOUT_SECONDS)
        self.assertEqual(run.status, 101, run.describe())
        self.assertNotIn(BACKTRACE_NOTE, run.out)
        self.assertIn("stack backtrace:\n", run.out)
        if "\n        at " not in run.out:
            self.skipTest("this build's backtraces carry no source lines (no libdw)")
        for name, check, message, _ in FAILING:
            with self.subTest(name=name):
                line, _ = find_once(TESTS[name], check)
                body = "dorvane_test_" + name
                if name == "throws_inner_check_fails":
                    body = "inner_check_fails"  # the helper that holds the check
                section = run.out[run.out.index("---- %s stdout ----" % name):]
                section = section[:section.index("\n\n---- ")] if "\n\n---- " in section \
                    else section
                self.assertIn(message + "\nstack backtrace:\n  0: ", section)
                self.assertRegex(section, r"\n  \d+: (.*::)?%s(\(\))?\n        at [^\n]*%s:%d\n"
                                 % (body, re.escape(TESTS[name]), line))

    def test_attributes_decide_the_outcomes(self):
        run = self.authoring("--test-threads=1", "check_passes", "ignored_", "kind_",
                             "expect_failure_any", "expect_failure_text", "aa_", "zz_")
        self.assertRun(run, 0, running(10) + "".join((
            "test aa_first_by_name ... ok\n",
            "test check_passes ... ok\n",
            "test expect_failure_any - should panic ... ok\n",
            "test expect_failure_text - should panic ... ok\n",
            "test ignored_between_sources ... ignored\n",
            "test ignored_plain ... ignored\n",
            "test ignored_with_message ... ignored, needs a network\n",
            "test kind_doc_ignored ... ignored, two attributes\n",
            "test kind_unit ... ok\n",
            "test zz_last_by_name ... ok\n",
        )) + summary("ok", passed=6, ignored=4, filtered=len(TESTS) - 10))

    def test_expected_failures_that_do_not_match(self):
        line, start, _ = name_span("expect_failure_not_raised")
        run = self.authoring("--exact", "expect_failure_not_raised")
        self.assertIn("note: test did not panic as expected at %s:%d:%d\n" % (
            source_path(TESTS["expect_failure_not_raised"]), line, start), run.out)
        self.assertEqual(run.status, 101, run.describe())
        run = self.authoring("--exact", "expect_failure_mismatch")
        self.assertIn('note: panic did not contain expected string\n'
                      '      panic message: "check failed: 1 == 2\\n  left: 1\\n right: 2"\n'
                      ' expected substring: "overflow"\n', run.out)
        self.assertEqual(run.status, 101, run.describe())

    def test_ignored_test_runs_when_asked(self):
        line, column = find_once("authoring_tests.cpp", "DORVANE_CHECK(1 + 1 == 5)")
        notice = "\nthread 'ignored_plain' (TID) panicked at %s:%d:%d:\n%s\n%s" % (
            source_path("authoring_tests.cpp"), line, column, "check failed: 1 + 1 == 5",
            BACKTRACE_NOTE)
        run = self.authoring("--ignored", "--exact", "ignored_plain")
        self.assertRun(run, 101, failure_report("ignored_plain", notice, None))

    def test_kind_attribute_reaches_the_junit_class_name(self):
        run = self.authoring(*UNSTABLE, "--format", "junit", "--exact", "kind_unit",
                             "check_passes", env=UNLOCK)
        self.assertRun(run, 0, out=None)
        classes = re.findall(r'<testcase classname="([^"]*)" name="([^"]*)"', run.out)
        self.assertEqual(sorted(classes), [("integration", "check_passes"),
                                           (UNIT_CLASS_NAME, "kind_unit")])

    def test_two_tests_with_one_name_stop_the_run(self):
        if harness.PATHS["authoring_duplicates"] is None:
            self.skipTest("no --authoring-duplicates given")
        first = find_once("authoring_duplicate.cpp", "DORVANE_TEST(zz_last_by_name)")
        second = find_once("authoring_more.cpp", "DORVANE_TEST(zz_last_by_name)")
        duplicate = source_path("authoring_duplicate.cpp")
        more = source_path("authoring_more.cpp")
        where = sorted([(duplicate, first[0]), (more, second[0])])
        message = "two tests are named `zz_last_by_name`: %s:%d:14 and %s:%d:14" % (
            where[0][0], where[0][1], where[1][0], where[1][1])
        for args in (("--list",), ()):
            with self.subTest(args=args):
                run = self.run_exe(harness.PATHS["authoring_duplicates"], args)
                self.assertRun(run, 101, "", "\nthread 'main' (TID) panicked at %s:%d:14:\n%s\n%s"
                               % (where[1][0], where[1][1], message, BACKTRACE_NOTE))


if __name__ == "__main__":
    harness.main()
