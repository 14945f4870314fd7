"""End-to-end tests of time limits: hang_fixture's tests hang in every way a test can (spinning,
sleeping, blocked in read(), deadlocked), beside tests that pass. A test whose limit passes is
reported failed with the stack of its thread and the notice "timed out after N s"; the others
are reported as if nothing had happened; every report is complete; the status is 101.

    python3 test_time_limits.py --logging-tests P --fixture P --hang-fixture P --cmake P
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

HANG_FIXTURE = None
CMAKE = None
TABLE_SIZE = 8
# Each way to hang: its test, what it prints first, and the function it hangs in.
HANGS = [
    ("hang_spin", "before the spin\n", "spin_forever"),
    ("hang_sleep", "before the sleep\n", "sleep_forever"),
    ("hang_read", "before the read\n", "read_forever"),
    ("hang_deadlock", "before the deadlock\n", "deadlock_forever"),
]
BESIDE = ("pass_quick", "slow_pass")


def normalise_ids(text):
    return re.sub(r"(thread '[^'\n]*') \(\d+\)", r"\1 (TID)", text)


def sanitized(exe):
    """A sanitized build names only exported functions in its stacks (no libdw)."""
    with open(exe, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def stopped_output(printed):
    return printed + "\nthread '%s' (TID) when its time limit passed:\nstack backtrace:\n"


class TimeLimits(harness.E2ETestCase):
    def hang_fixture(self, *args, env=None):
        return self.run_exe(HANG_FIXTURE, args, dict(harness.UNLOCK, **(env or {})), timeout=60)

    def check_stopped(self, run, name, printed, function, notice):
        """The stopped test's output: what it printed, its stack naming the function it hangs
        in, and the notice last."""
        out = normalise_ids(run.out)
        head = "---- %s stdout ----\n%s\nthread '%s' (TID) when its time limit passed:\n" \
               "stack backtrace:\n" % (name, printed, name)
        self.assertIn(head, out, run.describe())
        section = out[out.index(head):]
        section = section[:section.index(notice) + len(notice)]
        if not sanitized(HANG_FIXTURE):
            self.assertRegex(section, r"\n  \d+: [^\n]*%s\(\)" % function, run.describe())

    def test_each_way_of_hanging_is_stopped_with_its_stack(self):
        for name, printed, function in HANGS:
            for threads in ("1", "4"):
                with self.subTest(test=name, threads=threads):
                    run = self.hang_fixture("--test-timeout", "0.5", "--test-threads", threads,
                                            "--exact", name, *BESIDE)
                    self.assertEqual(run.status, 101, run.describe())
                    self.assertEqual(run.err, "")
                    for line in ("test %s ... FAILED\n" % name, "test pass_quick ... ok\n",
                                 "test slow_pass ... ok\n"):
                        self.assertEqual(run.out.count(line), 1, run.describe())
                    notice = "\ntest '%s' timed out after 0.5 s\n" % name
                    self.check_stopped(run, name, printed, function, notice)
                    self.assertIn("test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; "
                                  "%d filtered out;" % (TABLE_SIZE - 3), run.out)

    def test_reports_stay_complete_in_every_format(self):
        notice = "\ntest 'hang_spin' timed out after 0.5 s\n"
        base = ("--test-timeout=0.5", "--test-threads=4", "--exact", "hang_spin", *BESIDE)
        xml_file = os.path.join(self.tmp, "report.xml")
        for fmt in ("json", "junit", "terse"):
            with self.subTest(format=fmt):
                run = self.hang_fixture(*harness.UNSTABLE, "--format", fmt, *base,
                                        env={"XML_OUTPUT_FILE": xml_file})
                self.assertEqual(run.status, 101, run.describe())
                documents = [open(xml_file, "rb").read()]
                if fmt == "json":
                    events = [json.loads(line) for line in run.out.splitlines()]
                    results = {e["name"]: e for e in events
                               if e["type"] == "test" and e.get("event") in ("ok", "failed")}
                    self.assertEqual(sorted(results), ["hang_spin", "pass_quick", "slow_pass"])
                    self.assertEqual(results["hang_spin"]["event"], "failed")
                    self.assertTrue(results["hang_spin"]["stdout"].endswith(notice))
                    self.assertEqual((events[-1]["event"], events[-1]["passed"],
                                      events[-1]["failed"]), ("failed", 2, 1), run.describe())
                elif fmt == "junit":
                    documents.append(run.out_bytes)
                else:
                    self.assertIn(notice, run.out, run.describe())
                for document in documents:
                    lint = subprocess.run(["xmllint", "--noout", "-"], input=document,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual(lint.returncode, 0, lint.stderr.decode() + run.describe())
                    suite = ElementTree.fromstring(document).find("testsuite")
                    self.assertEqual((suite.get("tests"), suite.get("failures")), ("3", "1"))

    def test_a_tests_own_limit_wins_over_the_runs(self):
        # limited_spin has 1 s of its own and no run limit is needed for it; slow_generous has 30 s
        # and runs past the run's 0.5 s. In one process the run ends with the stopped test.
        for env in ({}, {"DORVANE_TEST_IN_PROCESS": "1"}):
            with self.subTest(env=env):
                run = self.hang_fixture("--exact", "--test-threads=4", "limited_spin",
                                        "slow_generous", env=dict(env, DORVANE_TEST_TIMEOUT="0.5"))
                self.assertEqual(run.status, 101, run.describe())
                self.assertIn("test slow_generous ... ok\n", run.out, run.describe())
                self.check_stopped(run, "limited_spin", "", "spin_forever",
                                   "\ntest 'limited_spin' timed out after 1 s\n")

    def test_in_one_process_the_run_ends_at_the_limit(self):
        # The tests run in name order, one at a time: the first hangs, the others never start.
        for fmt in ("pretty", "json"):
            with self.subTest(format=fmt):
                run = self.hang_fixture(*harness.UNSTABLE, "--format", fmt, "--test-threads=1",
                                        "--test-timeout=0.3", "--exact", "hang_sleep", *BESIDE,
                                        env={"DORVANE_TEST_IN_PROCESS": "1"})
                self.assertEqual(run.status, 101, run.describe())
                notice = "\ntest 'hang_sleep' timed out after 0.3 s\n"
                if fmt == "json":
                    events = [json.loads(line) for line in run.out.splitlines()]
                    self.assertEqual([(e.get("name"), e["event"]) for e in events[1:]],
                                     [("hang_sleep", "started"), ("hang_sleep", "failed"),
                                      (None, "failed")], run.describe())
                    self.assertTrue(events[2]["stdout"].endswith(notice))
                else:
                    self.check_stopped(run, "hang_sleep", "before the sleep\n", "sleep_forever",
                                       notice)
                    self.assertIn("test result: FAILED. 0 passed; 1 failed;", run.out)

    def test_bazel_timeout_leaves_time_for_the_reports(self):
        # TEST_TIMEOUT=2: the tests stop half a second before it; the running ones are reported
        # timed out, the others not run, and the JUnit file is whole.
        xml_file = os.path.join(self.tmp, "test.xml")
        started = time.monotonic()
        run = self.hang_fixture("--test-threads=2", env={"TEST_TIMEOUT": "2",
                                                         "XML_OUTPUT_FILE": xml_file})
        elapsed = time.monotonic() - started
        self.assertEqual(run.status, 101, run.describe())
        # When the tests were stopped is in their notices (after 1.x s); the wall time only shows
        # that the run did not wait for its hung tests, with room for a loaded machine's slow
        # process start and end.
        self.assertLess(elapsed, 4.0, run.describe())
        for name in ("hang_deadlock", "hang_read"):
            self.assertRegex(run.out, r"\ntest '%s' timed out after 1\.\d+ s, at the end of the "
                             r"run's time\n" % name)
        self.assertIn("test result: FAILED. 0 passed; 2 failed;", run.out)
        suite = ElementTree.parse(xml_file).getroot().find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures")), ("2", "2"))
        self.assertEqual(len(suite.findall("testcase")), 2)

    def test_a_bad_limit_is_an_option_error(self):
        cases = [
            (("--test-timeout", "soon"), {},
             "error: argument for --test-timeout must be a number of seconds > 0, got `soon`\n"),
            ((), {"DORVANE_TEST_TIMEOUT": "-1"},
             "error: DORVANE_TEST_TIMEOUT must be a number of seconds > 0, got `-1`\n"),
        ]
        for args, env, err in cases:
            with self.subTest(args=args, env=env):
                run = self.hang_fixture(*args, env=env)
                self.assertRun(run, 101, "", err)

    def test_ctest_entries_get_a_timeout_above_the_limit(self):
        project = os.path.join(self.tmp, "project")
        os.mkdir(project)
        discover = os.path.join(harness.HERE, "..", "..", "..", "cmake", "DorvaneDiscoverTests.cmake")
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(limits NONE)\nenable_testing()\n"
                    "include(%s)\nadd_executable(hang IMPORTED)\n"
                    "set_target_properties(hang PROPERTIES IMPORTED_LOCATION %s)\n"
                    "dorvane_discover_tests(hang EXTRA_ARGS --test-timeout 2.5)\n"
                    % (os.path.abspath(discover), HANG_FIXTURE))
        build = os.path.join(project, "build")
        for command in ([CMAKE, "-S", project, "-B", build], ["ctest", "-N"]):
            done = subprocess.run(command, cwd=build if command[0] == "ctest" else project,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=self.environment(), timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout.decode())
        with open(os.path.join(build, "hang_dorvane_tests.cmake")) as f:
            script = f.read()
        timeouts = dict(re.findall(r"set_tests_properties\(\[=*\[([^]]*)\]=*\] PROPERTIES "
                                   r"WORKING_DIRECTORY \S+ TIMEOUT (\d+)", script))
        # The whole seconds of the limit plus 6: the run's 2.5, or a test's own.
        self.assertEqual(timeouts.get("hang_spin"), "8")
        self.assertEqual(timeouts.get("limited_spin"), "7")
        self.assertEqual(timeouts.get("slow_generous"), "36")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--hang-fixture", required=True)
    parser.add_argument("--cmake", required=True)
    known, rest = parser.parse_known_args()
    HANG_FIXTURE = os.path.abspath(known.hang_fixture)
    CMAKE = known.cmake
    sys.argv = [sys.argv[0]] + rest
    harness.main()
