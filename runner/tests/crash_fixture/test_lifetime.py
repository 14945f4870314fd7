"""End-to-end tests of what outlives a supervised run: nothing. A killed or interrupted runner
leaves no worker and no process its tests started; an interrupted run still ends its report and
names the tests that were running; forked children of tests are never taken for their worker;
runner programs started by tests work.

    python3 test_lifetime.py --logging-tests P --fixture P --lifetime-fixture P
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

FIXTURE = None
TABLE_SIZE = 15
# How long the processes of a killed runner may take to be gone. The goal is 100 ms; a loaded
# machine gets more.
GONE_WITHIN = 3.0

SEGV = "signal 11 (SIGSEGV)"
SIGNAL_NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}


def crash_notice(name, what):
    return "\ntest '%s' crashed: %s\n" % (name, what)


def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


class Lifetime(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.dir = os.path.join(self.tmp, "pids")
        os.mkdir(self.dir)
        self.addCleanup(self.end_leftovers)

    def env(self, extra=None):
        return dict(harness.UNLOCK, LIFETIME_DIR=self.dir, **(extra or {}))

    def ours(self):
        """The processes that carry this test's scratch directory in their environment: the
        runner, its workers and everything they started."""
        marker = ("LIFETIME_DIR=%s" % self.dir).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    if marker in environ.read().split(b"\0") and alive(int(entry)):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def end_leftovers(self):
        for pid in self.ours():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def assertNoneLeft(self, context=""):
        deadline = time.monotonic() + GONE_WITHIN
        while self.ours() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.ours(), [], context)

    def start(self, *args, env=None, stdout=subprocess.PIPE):
        runner = subprocess.Popen([FIXTURE, *args], stdout=stdout, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL,
                                  env=self.environment(self.env(env)))
        self.addCleanup(lambda: runner.poll() is None and runner.kill())
        return runner

    def pids(self, name, runner):
        """The pids NAME.pid lists, once the test has written them."""
        path = os.path.join(self.dir, name + ".pid")
        deadline = time.monotonic() + 30
        while not os.path.exists(path):
            if runner.poll() is not None or time.monotonic() > deadline:
                self.fail("%s never started: status %r" % (name, runner.poll()))
            time.sleep(0.005)
        with open(path) as listed:
            return [int(line) for line in listed.read().split()]

    def finish(self, runner, timeout=30):
        try:
            out, err = runner.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            runner.kill()
            out, err = runner.communicate()
            self.fail("the runner did not end: %r" % err)
        return harness.Run(runner.args, runner.returncode, out, err)

    def test_a_killed_runner_leaves_no_process_behind(self):
        # The moment: at once (the worker may not be running yet), a little later, or once a
        # test that started a child hangs.
        for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for threads in (1, 4):
                for moment in ("at once", "after 20 ms", "while a test's child runs"):
                    with self.subTest(signal=sig.name, threads=threads, moment=moment):
                        runner = self.start("--exact", "--test-threads=%d" % threads,
                                            "hang_with_child", "pass_quick",
                                            stdout=subprocess.DEVNULL)
                        if moment == "after 20 ms":
                            time.sleep(0.02)
                        elif moment != "at once":
                            self.pids("hang_with_child", runner)
                        runner.send_signal(sig)
                        self.finish(runner)
                        self.assertNoneLeft()
                        for leftover in os.listdir(self.dir):
                            os.unlink(os.path.join(self.dir, leftover))
        # The child of the hanging test would have written its file 2 s after it started.
        time.sleep(2.2)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "child_wrote")))

    def test_each_signal_ends_the_report_and_names_the_running_test(self):
        xml = os.path.join(self.tmp, "test.xml")
        marker = os.path.join(self.tmp, "premature")
        formats = {"pretty": (), "json": (*harness.UNSTABLE, "--format=json"),
                   "junit": (*harness.UNSTABLE, "--format=junit")}
        for sig, name in SIGNAL_NAMES.items():
            for fmt, fmt_args in formats.items():
                with self.subTest(signal=name, format=fmt):
                    for leftover in (xml, marker, os.path.join(self.dir, "hang.pid")):
                        if os.path.exists(leftover):
                            os.unlink(leftover)
                    runner = self.start("--exact", "--test-threads=2", *fmt_args, "hang",
                                        "pass_quick", env={"XML_OUTPUT_FILE": xml,
                                                           "TEST_PREMATURE_EXIT_FILE": marker})
                    self.pids("hang", runner)
                    time.sleep(0.05)  # pass_quick has its result
                    runner.send_signal(sig)
                    run = self.finish(runner)
                    self.assertEqual(run.status, 128 + sig, run.describe())
                    notice = "hang started\n\ntest 'hang' interrupted: signal %d (%s)\n" % (
                        sig, name)
                    if fmt == "pretty":
                        self.assertIn("test pass_quick ... ok\n", run.out, run.describe())
                        self.assertIn("test hang ... FAILED\n", run.out, run.describe())
                        self.assertIn("---- hang stdout ----\n" + notice, run.out,
                                      run.describe())
                        self.assertIn("test result: FAILED. 1 passed; 1 failed; 0 ignored; "
                                      "0 measured; %d filtered out;" % (TABLE_SIZE - 2),
                                      run.out, run.describe())
                    elif fmt == "json":
                        events = [json.loads(line) for line in run.out.splitlines()]
                        results = {e["name"]: e for e in events
                                   if e["type"] == "test" and e["event"] in ("ok", "failed")}
                        self.assertEqual(results["pass_quick"]["event"], "ok", run.describe())
                        self.assertEqual(results["hang"]["event"], "failed", run.describe())
                        self.assertEqual(results["hang"]["stdout"], notice, run.describe())
                        self.assertEqual((events[-1]["type"], events[-1]["event"]),
                                         ("suite", "failed"), run.describe())
                    else:
                        suite = ElementTree.fromstring(run.out_bytes).find("testsuite")
                        self.assertEqual(suite.get("failures"), "1", run.describe())
                    # The build system's files: the document whole, the marker kept.
                    suite = ElementTree.parse(xml).getroot().find("testsuite")
                    self.assertEqual((suite.get("tests"), suite.get("failures")), ("2", "1"))
                    self.assertTrue(os.path.exists(marker), run.describe())
                    self.assertNoneLeft()

    def test_a_second_interrupt_ends_the_runner_at_once(self):
        # Nobody reads the report, so after the first interrupt the runner waits to write the
        # hung test's output; the second one ends it there.
        reader, writer = os.pipe()
        try:
            runner = self.start("--exact", "hang_after_output", stdout=writer)
            self.pids("hang_after_output", runner)
            runner.send_signal(signal.SIGINT)
            time.sleep(0.3)
            self.assertIsNone(runner.poll())
            runner.send_signal(signal.SIGINT)
            # Ended by the signal itself: a shell shows 130.
            self.assertEqual(runner.wait(timeout=10), -signal.SIGINT)
            runner.stderr.close()
        finally:
            os.close(writer)
            os.close(reader)
        self.assertNoneLeft()

    def test_a_child_holding_the_pipes_delays_nothing(self):
        started = time.monotonic()
        run = self.finish(self.start("--exact", "--test-threads=1", "child_holds_pipes",
                                     "pass_quick"))
        self.assertLess(time.monotonic() - started, 20, run.describe())
        self.assertEqual(run.status, 101, run.describe())
        self.assertIn("---- child_holds_pipes stdout ----\n" +
                      crash_notice("child_holds_pipes", SEGV), run.out, run.describe())
        self.assertIn("1 passed; 1 failed;", run.out, run.describe())
        self.assertNoneLeft()

    def test_forked_children_are_not_workers(self):
        for child in ("child_crashes", "child_exits", "child_hangs"):
            for threads in (1, 4):
                with self.subTest(child=child, threads=threads):
                    run = self.finish(self.start("--exact", "--test-threads=%d" % threads, child,
                                                 "crash_segv", "pass_quick"))
                    self.assertEqual(run.status, 101, run.describe())
                    self.assertIn("test %s ... ok\n" % child, run.out, run.describe())
                    self.assertIn("test pass_quick ... ok\n", run.out, run.describe())
                    self.assertIn("---- crash_segv stdout ----\n" +
                                  crash_notice("crash_segv", SEGV), run.out, run.describe())
                    self.assertIn("2 passed; 1 failed;", run.out, run.describe())
                    self.assertNoneLeft()

    def test_a_crash_is_never_lost_by_a_run_again(self):
        # The worker is killed from outside while the slow tests run: with one thread the test
        # that ran is the crashed one; with several, they run again alone, pass, and the run still
        # fails.
        for threads in (1, 4):
            with self.subTest(threads=threads):
                for leftover in os.listdir(self.dir):
                    os.unlink(os.path.join(self.dir, leftover))
                runner = self.start("--exact", "--test-threads=%d" % threads, "slow_a", "slow_b")
                worker = self.pids("slow_a", runner)[0]
                if threads > 1:
                    self.pids("slow_b", runner)
                os.kill(worker, signal.SIGKILL)
                run = self.finish(runner)
                self.assertEqual(run.status, 101, run.describe())
                if threads == 1:
                    self.assertIn(crash_notice("slow_a", "signal 9 (SIGKILL)"), run.out,
                                  run.describe())
                    self.assertIn("1 passed; 1 failed;", run.out, run.describe())
                else:
                    self.assertIn("2 passed; 0 failed;", run.out, run.describe())
                    self.assertEqual(run.err,
                                     "error: a worker process ended while several tests ran "
                                     "(signal 9 (SIGKILL)); none of them crashed when run "
                                     "again alone\n", run.describe())
                self.assertNoneLeft()

    def test_what_a_test_writes_past_capture_lands_between_report_lines(self):
        for fmt in ("pretty", "terse"):
            for threads in (1, 4):
                with self.subTest(format=fmt, threads=threads):
                    run = self.finish(self.start("--exact", "--test-threads=%d" % threads,
                                                 "--format=%s" % fmt, "prints_past_capture",
                                                 "pass_quick"))
                    self.assertEqual(run.status, 0, run.describe())
                    lines = run.out.splitlines()
                    if fmt == "pretty":
                        for name in ("prints_past_capture", "pass_quick"):
                            self.assertIn("test %s ... ok" % name, lines, run.describe())
                    else:
                        self.assertIn("..", lines, run.describe())
                    # The worker's own lines are whole; its partial line ends with the next.
                    for line in ("printf line", "partial raw line", "line end"):
                        self.assertIn(line, lines, run.describe())
                    self.assertEqual(run.err, "raw error line\n", run.describe())

    def test_runner_programs_started_by_tests_work(self):
        # The worker copied or started anew, and the same for the program the test starts.
        for outer in ({}, {"LIFETIME_HELPER_THREAD": "1"}):
            with self.subTest(outer=outer):
                run = self.finish(self.start("--exact", "nested_list", "nested_run_copied",
                                             "nested_run_fresh", env=outer))
                self.assertEqual(run.status, 0, run.describe())
                self.assertIn("3 passed; 0 failed;", run.out, run.describe())


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--lifetime-fixture", required=True)
    known, rest = parser.parse_known_args()
    FIXTURE = os.path.abspath(known.lifetime_fixture)
    sys.argv = [sys.argv[0]] + rest
    harness.main()
