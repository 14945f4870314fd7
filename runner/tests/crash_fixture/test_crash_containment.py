"""End-to-end tests of crash containment: crash_fixture's tests end the process in every way a
C++ test can, beside tests that pass, fail or run a while. Each crash fails only the test that
crashed, with a notice after what it printed; every other test is reported as if nothing had
happened, once; the summary, the JSON stream and the JUnit document are whole; the status is 101.

    python3 test_crash_containment.py --logging-tests P --fixture P --crash-fixture P
"""

import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

WINDOWS = harness.WINDOWS
CRASH_FIXTURE = None
TABLE_SIZE = 26

# Each crash: its test, what it prints before, and what the notice says happened.
if WINDOWS:
    SEGV = "exception 0xC0000005 (access violation)"
    ABORT = "signal 22 (SIGABRT)"
    FPE = "exception 0xC0000094 (integer division by zero)"
    ILL = "exception 0xC000001D (illegal instruction)"
    OVERFLOW = "stack overflow (exception 0xC00000FD)"
else:
    SEGV = "signal 11 (SIGSEGV)"
    ABORT = "signal 6 (SIGABRT)"
    FPE = "signal 8 (SIGFPE)"
    ILL = "signal 4 (SIGILL)"
    OVERFLOW = "stack overflow, signal 11 (SIGSEGV)"

TERMINATE_NOTICE = ("\nthread 'crash_terminate' (TID) terminated:\n"
                    "exception of type std::runtime_error: thrown where nothing may throw\n")

CRASHES = [
    ("crash_abort", "before abort\n", ABORT),
    ("crash_exit_nonzero", "before exit\n", "the process exited with status 3"),
    ("crash_exit_zero", "", "the process exited with status 0"),
    ("crash_fpe", "before the division\n", FPE),
    ("crash_ill", "", ILL),
    ("crash_immediate_exit", "before _exit\n", "the process exited with status 5"),
    ("crash_quick_exit", "", "the process exited with status 4"),
    ("crash_raise_exception", "", "exception 0xE0000001" if WINDOWS else "signal 7 (SIGBUS)"),
    ("crash_segv", "before the null write\n", SEGV),
    ("crash_stack_overflow", "before the recursion\n", OVERFLOW),
    ("crash_terminate", "before terminate\n" + TERMINATE_NOTICE, ABORT),
    ("crash_thread_exit", "", "the process exited with status 6"),
    ("crash_thread_segv", "before the thread\nin the thread\n", SEGV),
]

# The tests that run beside each crash: (name, passes, captured output).
BESIDE = [
    ("pass_first", True, "first passes\n"),
    ("fail_plain", False, None),
    ("slow_pass", True, "slow passes\n"),
    ("pass_second", True, ""),
]

FORMATS = {
    "pretty": (),
    "terse": ("--format=terse",),
    "json": (*harness.UNSTABLE, "--format=json"),
    "junit": (*harness.UNSTABLE, "--format=junit"),
}


def normalise_ids(text):
    return re.sub(r"(thread '[^'\n]*') \(\d+\) (panicked at|terminated)", r"\1 (TID) \2", text)


NOTE = harness.BACKTRACE_NOTE.strip()


def without_note(text):
    """The output without the backtrace note, which follows whichever notice comes first."""
    return text.replace(harness.BACKTRACE_NOTE, "")


def crash_notice(name, what):
    return "\ntest '%s' crashed: %s\n" % (name, what)


class CrashContainment(harness.E2ETestCase):
    def crash_fixture(self, *args, env=None):
        return self.run_exe(CRASH_FIXTURE, args, dict(harness.UNLOCK, **(env or {})),
                            timeout=60)

    def check_report(self, run, fmt, crashed, beside):
        """The report of a run in which the crashed tests (name -> expected output) failed and
        the tests beside them did what they always do."""
        out = normalise_ids(run.out_bytes.decode("utf-8", "replace"))
        self.assertEqual(run.status, 101, run.describe())
        # As in one process: the note after the first notice only, whichever worker wrote it.
        self.assertEqual(out.count(NOTE), 1, run.describe())
        passed = sum(1 for _, ok, _ in beside if ok)
        failed = len(crashed) + sum(1 for _, ok, _ in beside if not ok)
        total = passed + failed
        if fmt == "json":
            events = [json.loads(line) for line in out.splitlines()]
            started = [e["name"] for e in events if e.get("event") == "started" and e["type"] == "test"]
            self.assertEqual(sorted(started), sorted([n for n, _, _ in beside] + list(crashed)),
                             run.describe())
            results = {e["name"]: e for e in events
                       if e["type"] == "test" and e.get("event") in ("ok", "failed")}
            self.assertEqual(len(results), total, run.describe())
            for name, output in crashed.items():
                self.assertEqual(results[name]["event"], "failed", run.describe())
                self.assertEqual(without_note(normalise_ids(results[name]["stdout"])), output,
                                 run.describe())
            for name, ok, _ in beside:
                self.assertEqual(results[name]["event"], "ok" if ok else "failed", run.describe())
            end = events[-1]
            self.assertEqual((end["type"], end["event"], end["passed"], end["failed"]),
                             ("suite", "failed", passed, failed), run.describe())
        elif fmt == "junit":
            lint = subprocess.run(["xmllint", "--noout", "-"], input=run.out_bytes,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(lint.returncode, 0, lint.stderr.decode() + run.describe())
            suite = ElementTree.fromstring(run.out_bytes).find("testsuite")
            self.assertEqual((suite.get("tests"), suite.get("failures")),
                             (str(total), str(failed)), run.describe())
            cases = {case.get("name"): case for case in suite.findall("testcase")}
            self.assertEqual(len(cases), total, run.describe())
            for name, output in crashed.items():
                self.assertIsNotNone(cases[name].find("failure"), run.describe())
                text = "".join(cases[name].find("system-out").itertext())
                self.assertEqual(without_note(normalise_ids(text)), output, run.describe())
        else:
            for name, output in crashed.items():
                self.assertIn("---- %s stdout ----\n%s" % (name, output), without_note(out),
                              run.describe())
            word = "ok" if fmt == "pretty" else None
            if word:
                for name, ok, _ in beside:
                    self.assertEqual(out.count("test %s ... " % name), 1, run.describe())
                    self.assertIn("test %s ... %s\n" % (name, "ok" if ok else "FAILED"), out,
                                  run.describe())
                for name in crashed:
                    self.assertEqual(out.count("test %s ... " % name), 1, run.describe())
                    self.assertIn("test %s ... FAILED\n" % name, out, run.describe())
            self.assertIn("\ntest result: FAILED. %d passed; %d failed; 0 ignored; 0 measured; "
                          "%d filtered out; finished in " % (passed, failed, TABLE_SIZE - total),
                          out, run.describe())

    def test_each_crash_fails_alone_in_every_format(self):
        for name, before, what in CRASHES:
            expected = {name: before + crash_notice(name, what)}
            if name == "crash_terminate":
                expected = {name: before + crash_notice(name, what)}
            for threads in (1, 3):
                for fmt, fmt_args in FORMATS.items():
                    with self.subTest(crash=name, threads=threads, format=fmt):
                        run = self.crash_fixture(
                            "--exact", "--test-threads=%d" % threads, *fmt_args, name,
                            *[n for n, _, _ in BESIDE])
                        self.check_report(run, fmt, expected, BESIDE)

    def test_a_worker_started_again_instead_of_copied_contains_crashes_too(self):
        # A thread of the program's own keeps the runner from copying the process (POSIX).
        for name, before, what in [CRASHES[0], CRASHES[5], CRASHES[7]]:
            for fmt, fmt_args in (("pretty", ()), ("json", FORMATS["json"])):
                with self.subTest(crash=name, format=fmt):
                    run = self.crash_fixture("--exact", "--test-threads=3", *fmt_args, name,
                                             *[n for n, _, _ in BESIDE],
                                             env={"CRASH_FIXTURE_HELPER_THREAD": "1"})
                    self.check_report(run, fmt, {name: before + crash_notice(name, what)},
                                      BESIDE)

    def test_a_crashed_tests_large_output_is_reported_whole(self):
        printed = "".join("line %07d of the large output\n" % i for i in range(130000))
        expected = {"crash_large_output": printed + crash_notice("crash_large_output", SEGV)}
        for threads in (1, 4):
            for fmt in ("pretty", "json", "junit"):
                with self.subTest(threads=threads, format=fmt):
                    run = self.crash_fixture("--exact", "--test-threads=%d" % threads,
                                             *FORMATS[fmt], "crash_large_output",
                                             *[n for n, _, _ in BESIDE])
                    self.check_report(run, fmt, expected, BESIDE)

    def test_one_thread_pretty_report_is_the_in_process_one_with_the_crash_as_a_failure(self):
        run = self.crash_fixture("--exact", "--test-threads=1", "pass_first", "crash_segv",
                                 "pass_second")
        notice = crash_notice("crash_segv", SEGV)
        self.assertRun(run, 101,
                       harness.running(3) +
                       "test crash_segv ... FAILED\ntest pass_first ... ok\n"
                       "test pass_second ... ok\n\nfailures:\n\n"
                       "---- crash_segv stdout ----\nbefore the null write\n" + notice +
                       "\n\nfailures:\n    crash_segv\n" +
                       harness.summary("FAILED", passed=2, failed=1, filtered=TABLE_SIZE - 3))

    def test_two_tests_crashing_at_once_both_fail(self):
        for threads in (2, 4):
            for fmt, fmt_args in FORMATS.items():
                with self.subTest(threads=threads, format=fmt):
                    run = self.crash_fixture("--exact", "--test-threads=%d" % threads, *fmt_args,
                                             "together_a", "together_b",
                                             *[n for n, _, _ in BESIDE])
                    crashed = {n: crash_notice(n, SEGV) for n in ("together_a", "together_b")}
                    self.check_report(run, fmt, crashed, BESIDE)

    def test_build_system_files_are_whole_after_a_crash(self):
        xml = os.path.join(self.tmp, "test.xml")
        marker = os.path.join(self.tmp, "premature")
        names = ["crash_segv", "pass_first", "pass_second", "slow_pass", "fail_plain"]
        ran = []
        for index in (0, 1):
            with self.subTest(shard=index):
                run = self.crash_fixture("--exact", "--test-threads=2", *names, env={
                    "XML_OUTPUT_FILE": xml, "TEST_PREMATURE_EXIT_FILE": marker,
                    "TEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": str(index)})
                self.assertIn(run.status, (0, 101), run.describe())
                self.assertFalse(os.path.exists(marker), run.describe())
                lint = subprocess.run(["xmllint", "--noout", xml], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
                self.assertEqual(lint.returncode, 0, lint.stderr.decode() + run.describe())
                suite = ElementTree.parse(xml).getroot().find("testsuite")
                for case in suite.findall("testcase"):
                    ran.append(case.get("name"))
                    if case.get("name") == "crash_segv":
                        self.assertIsNotNone(case.find("failure"), run.describe())
                        self.assertIn(crash_notice("crash_segv", SEGV),
                                      "".join(case.find("system-out").itertext()))
        self.assertEqual(sorted(ran), sorted(names))

    def test_fail_fast_stops_at_the_crash(self):
        run = self.crash_fixture("--exact", "--test-threads=1", "-Z", "unstable-options",
                                 "--fail-fast", "pass_first", "crash_abort", "pass_second")
        out = run.out
        self.assertEqual(run.status, 101, run.describe())
        # crash_abort comes first in the table: nothing else starts.
        self.assertIn("test crash_abort ... FAILED\n", out)
        self.assertNotIn("pass_", out)
        self.assertIn("0 passed; 1 failed;", out)

    def test_failures_on_started_threads_and_null_what_are_failures(self):
        run = self.crash_fixture("--exact", "--test-threads=2", "thread_failure",
                                 "thread_exception", "fail_null_what", "pass_second",
                                 env={"DORVANE_TEST_IN_PROCESS": "1"})
        self.assertEqual(run.status, 101, run.describe())
        out = normalise_ids(harness.normalise(run.out))
        for name in ("thread_failure", "thread_exception", "fail_null_what"):
            self.assertIn("test %s ... FAILED\n" % name, out, run.describe())
        self.assertIn("test pass_second ... ok\n", out, run.describe())
        self.assertIn("---- thread_failure stdout ----\nbefore the thread\n\nthread '<unnamed>' "
                      "(TID) panicked at ", out, run.describe())
        self.assertIn("raised on the thread\n", out)
        self.assertIn("after the thread\n", out)
        self.assertIn("exception of type std::runtime_error: thrown on the thread\n", out)
        self.assertIn("exception of type (anonymous namespace)::NullWhat\n", out)
        self.assertIn("1 passed; 3 failed;", out)

    def test_a_failure_a_thread_raises_after_its_test_returned_is_never_lost(self):
        # The thread fails while slow_pass runs. In one process the process ends abnormally with
        # the notice; in a worker, the worker's end is the starting test's crash and the run goes
        # on. The status is never 0.
        for in_process in (False, True):
            for args in ((), ("--nocapture",)):
                with self.subTest(in_process=in_process, args=args):
                    env = {"DORVANE_TEST_IN_PROCESS": "1"} if in_process else {}
                    run = self.crash_fixture("--exact", "--test-threads=1", *args,
                                             "late_thread_failure", "slow_pass", "pass_second",
                                             env=env)
                    self.assertNotEqual(run.status, 0, run.describe())
                    if in_process or args:
                        # The notice itself; a worker's captured output of a finished test is
                        # gone with the worker.
                        self.assertIn("raised after the test returned\n", run.out + run.err)
                    if in_process:
                        self.assertNotEqual(run.status, 101, run.describe())
                        self.assertNotIn("test result:", run.out, run.describe())
                    else:
                        self.assertEqual(run.status, 101, run.describe())
                        self.assertIn("test 'late_thread_failure' crashed after its result",
                                      run.err, run.describe())
                        self.assertIn("test slow_pass ... ", run.out, run.describe())
                        self.assertIn("3 passed; 0 failed;", run.out, run.describe())

    def test_standard_output_in_a_file_holds_each_line_in_order_also_before_a_crash(self):
        # (test, what the file must hold) under --nocapture, standard output a regular file.
        cases = [
            ("pass_mixed_writes", "A\nB\nC\nD\nE\n"),
            ("crash_segv", "before the null write\n"),
        ]
        for in_process in (False, True):
            for name, expected in cases:
                with self.subTest(in_process=in_process, test=name):
                    env = {"DORVANE_TEST_IN_PROCESS": "1"} if in_process else {}
                    path = os.path.join(self.tmp, "out.txt")
                    with open(path, "wb") as out:
                        run = self.run_exe(CRASH_FIXTURE, ("--exact", "--nocapture", name),
                                           dict(harness.UNLOCK, **env), stdout=out, timeout=60)
                    with open(path, "rb") as f:
                        # The C library on Windows ends printf's lines with a carriage return.
                        text = f.read().decode().replace("\r\n", "\n")
                    self.assertIn(expected, text, run.describe() + text)

    def test_the_backtrace_note_follows_only_the_first_notice_across_workers(self):
        # A failure, a crash that replaces the worker, a failure: the new worker leaves the note
        # out, also when output is not captured and the parent never sees the first one.
        names = ("fail_plain", "crash_segv", "thread_failure")
        shuffle = ("-Z", "unstable-options", "--exact", "--test-threads=1", *names)
        for seed in range(200):
            run = self.crash_fixture("--shuffle-seed", str(seed), *shuffle)
            if re.findall(r"^test (\w+) \.\.\. ", run.out, re.M) == list(names):
                break
        else:
            self.fail("no seed of 200 runs the three tests in the order wanted")
        for args in ((), ("--nocapture",)):
            with self.subTest(args=args):
                run = self.crash_fixture("--shuffle-seed", str(seed), *args, *shuffle)
                self.assertEqual(run.status, 101, run.describe())
                self.assertEqual((run.out + run.err).count(NOTE), 1, run.describe())

    def test_a_stack_too_small_for_the_runner_is_raised_to_its_floor(self):
        # The notice and a backtrace named from the debug information fit on the raised stack.
        for env in ({"DORVANE_TEST_IN_PROCESS": "1"}, {}):
            with self.subTest(env=env):
                run = self.crash_fixture("--exact", "--test-threads=2", "fail_plain", "pass_first",
                                         env={"DORVANE_MIN_STACK": "4096", "DORVANE_BACKTRACE": "1",
                                              **env})
                self.assertEqual(run.status, 101, run.describe())
                self.assertIn("an ordinary failure\nstack backtrace:\n", run.out, run.describe())
                self.assertIn("1 passed; 1 failed;", run.out, run.describe())
                self.assertNotIn("crashed", run.out, run.describe())

    def test_a_write_to_a_closed_pipe_fails_instead_of_ending_the_worker(self):
        for env in ({}, {"CRASH_FIXTURE_HELPER_THREAD": "1"}, {"DORVANE_TEST_IN_PROCESS": "1"}):
            with self.subTest(env=env):
                run = self.crash_fixture("--exact", "pass_closed_pipe", env=env)
                self.assertRun(run, 0, harness.running(1) + "test pass_closed_pipe ... ok\n" +
                               harness.summary("ok", passed=1, filtered=TABLE_SIZE - 1))

    def test_in_process_run_still_ends_with_the_crash(self):
        for env, args in (({"DORVANE_TEST_IN_PROCESS": "1"}, ()),
                          ({}, ("-Z", "unstable-options", "--force-run-in-process"))):
            with self.subTest(env=env, args=args):
                run = self.crash_fixture("--exact", "--test-threads=1", *args, "pass_first",
                                         "crash_exit_nonzero", "pass_second", env=env)
                # crash_exit_nonzero comes first in the table; what it printed was captured and
                # is lost with the process.
                self.assertEqual(run.status, 3, run.describe())
                self.assertEqual(run.out, harness.running(3) + "test crash_exit_nonzero ... ",
                                 run.describe())


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--crash-fixture", required=True)
    known, rest = parser.parse_known_args()
    CRASH_FIXTURE = os.path.abspath(known.crash_fixture)
    sys.argv = [sys.argv[0]] + rest
    harness.main()
