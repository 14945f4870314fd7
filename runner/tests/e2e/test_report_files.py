"""The report files beside the console report: the HTML report (DORVANE_HTML_REPORT,
--html-report), written whole at the end of every run that gets there, with the timeline's data
in one lane per test thread; and the GitHub annotations on standard error
(DORVANE_ANNOTATIONS=github). The console report is the same with them as without."""

import json
import os
import re

import harness
from harness import E2ETestCase

# Tests of the fixture that pass, fail (with and without a message) and are ignored.
SELECTION = ("fail_raised", "fail_returned", "pass_plain", "print_cout", "ignore_with_message",
             "slow_integration", "slow_unit::sleeps", "panic_text_not_raised")


def run_data(path):
    with open(path, encoding="utf-8") as f:
        page = f.read()
    found = re.search(r'<script id="run-data" type="application/json">(.*?)</script>', page, re.S)
    return page, json.loads(found.group(1))


class HtmlReportFile(E2ETestCase):
    def test_the_page_of_a_run_in_process_and_supervised(self):
        path = os.path.join(self.tmp, "out", "report.html")
        os.mkdir(os.path.dirname(path))
        for in_process in ("1", "0"):
            with self.subTest(in_process=in_process):
                env = {"DORVANE_TEST_IN_PROCESS": in_process}
                plain = self.fixture("--test-threads=3", *SELECTION, env=env)
                run = self.fixture("--test-threads=3", *SELECTION,
                                   env={**env, "DORVANE_HTML_REPORT": path})
                self.assertEqual(run.status, 101, run.describe())
                self.assertEqual(harness.normalise(run.out).splitlines()[-1],
                                 harness.normalise(plain.out).splitlines()[-1])
                self.assertEqual(run.err, plain.err)
                self.assertEqual(os.listdir(os.path.dirname(path)), ["report.html"])
                page, data = run_data(path)
                self.assertNotIn("http://", page.replace('xmlns="http://www.w3.org/2000/svg"', ""))
                self.assertNotIn("https://", page)
                tests = {t[0]: t for t in data["tests"]}
                self.assertEqual(sorted(tests), sorted(SELECTION))
                self.assertLessEqual(data["lanes"], 3)
                # A lane holds one test at a time.
                by_lane = {}
                for name, _, start, end, lane, flags, _ in data["tests"]:
                    self.assertFalse(flags & 4, name)  # every test has its span
                    self.assertLessEqual(start, end, name)
                    by_lane.setdefault(lane, []).append((start, end, name))
                for spans in by_lane.values():
                    spans.sort()
                    for (_, end, first), (start, _, second) in zip(spans, spans[1:]):
                        self.assertLessEqual(end, start, (first, second))
                # The slow test (about 0.3 s) is the longest bar.
                longest = max(data["tests"], key=lambda t: t[3] - t[2])
                self.assertEqual(longest[0], "slow_integration")
                self.assertEqual(len(re.findall(r'<article class="failure"', page)), 3)
                self.assertIn("the check failed", page)
                self.assertIn("not ready yet", page)
                self.assertIn('<span class="status bad">failed</span>', page)

    def test_the_option_comes_before_the_variable(self):
        by_option = os.path.join(self.tmp, "option.html")
        by_variable = os.path.join(self.tmp, "variable.html")
        run = self.fixture("--html-report", by_option, "pass_plain",
                           env={"DORVANE_HTML_REPORT": by_variable})
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(os.path.exists(by_option))
        self.assertFalse(os.path.exists(by_variable))
        page, _ = run_data(by_option)
        self.assertIn('<span class="status good">passed</span>', page)

    def test_a_path_that_cannot_be_made_stops_the_run_before_any_test(self):
        missing = os.path.join(self.tmp, "missing", "report.html")
        for args, env, named in (
                (("--html-report", missing), {}, "--html-report"),
                ((), {"DORVANE_HTML_REPORT": missing}, "DORVANE_HTML_REPORT")):
            with self.subTest(named=named):
                run = self.fixture(*args, "pass_plain", env=env)
                self.assertRun(run, 101, out="", err='error: cannot create the file %s names '
                               '("%s"): %s\n' % (named, missing, harness.os_error("missing "
                                                                                 "directory")))

    def test_a_listing_and_an_empty_variable_write_no_page(self):
        path = os.path.join(self.tmp, "report.html")
        for args, env in ((("--list",), {"DORVANE_HTML_REPORT": path}),
                          (("pass_plain",), {"DORVANE_HTML_REPORT": ""})):
            with self.subTest(args=args):
                run = self.fixture(*args, env=env)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(os.listdir(self.tmp), [])


class GithubAnnotations(E2ETestCase):
    def test_one_error_command_per_failure_on_standard_error(self):
        plain = self.fixture("--test-threads=1", *SELECTION)
        run = self.fixture("--test-threads=1", *SELECTION,
                           env={"DORVANE_ANNOTATIONS": "github"})
        self.assertEqual(run.status, 101)
        self.assertEqual(harness.normalise(run.out), harness.normalise(plain.out))
        source = harness.FIXTURE_SOURCE_PATH
        # The file of an annotation is a workspace path with forward slashes on every host; the
        # notice's own text keeps the host's form.
        file = source.replace("\\", "/")
        commands = sorted(line for line in run.err.splitlines() if line.startswith("::"))
        self.assertEqual(commands, sorted([
            "::error file=%s,line=%d,title=fail_raised::the check failed"
            % (file, harness.raise_location("the check failed")[0]),
            "::error file=%s,line=%d,title=fail_returned::returned failure"
            % (file, harness.span_line("fail_returned")),
            "::error file=%s,line=%d,title=panic_text_not_raised::test did not panic as expected"
            " at %s:%d:14" % (file, harness.span_line("panic_text_not_raised"), source,
                              harness.span_line("panic_text_not_raised")),
        ]))
        self.assertEqual([line for line in run.err.splitlines() if not line.startswith("::")],
                         plain.err.splitlines())

    def test_another_value_is_refused(self):
        run = self.fixture("pass_plain", env={"DORVANE_ANNOTATIONS": "gitlab"})
        self.assertRun(run, 101, out="",
                       err="error: DORVANE_ANNOTATIONS is `gitlab`, should be `github`.\n")


if __name__ == "__main__":
    harness.main()
