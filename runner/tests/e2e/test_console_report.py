"""The pretty and terse console reports over the fixture suite: failure notices in captured
output, expected failures, ignored tests, the failure and success sections, fail fast, the
long-running notice, execution times and limits, benchmarks and the result log file."""

import os
import re
import resource
import signal

import harness
from harness import (BACKTRACE_NOTE, FIXTURE_COUNT, FIXTURE_SOURCE_PATH, JSON_SPECIAL_BYTES,
                     UNLOCK, UNSTABLE, E2ETestCase, notice, pretty_lines, raise_location, running, span_line,
                     summary)


def did_not_panic(function):
    return "test did not panic as expected at %s:%d:14" % (FIXTURE_SOURCE_PATH,
                                                            span_line(function))


def section(heading, blocks, names):
    """A results section: blocks are (name, output) pairs with non-empty output."""
    details = "".join("---- %s stdout ----\n%s\n" % (name, out) for name, out in blocks)
    text = "\n%s:\n" % heading
    return text + ("\n" + details if details else "") + text + "".join(
        "    %s\n" % name for name in sorted(names))


def fixture_summary(word, selected, **counts):
    return summary(word, filtered=FIXTURE_COUNT - selected, **counts)


FAIL_RAISED_OUTPUT = "before the failure\n" + notice(
    "fail_raised", "the check failed", raise_location("the check failed")[0])


class Failures(E2ETestCase):
    def test_raised_failure_notice_lands_in_captured_output(self):
        run = self.fixture("--test-threads=1", "--exact", "fail_raised")
        self.assertRun(run, 101, running(1) + "test fail_raised ... FAILED\n" +
                       section("failures", [("fail_raised", FAIL_RAISED_OUTPUT)],
                               ["fail_raised"]) +
                       fixture_summary("FAILED", 1, failed=1))

    def test_escaping_exception_fails_the_test_and_the_run_goes_on(self):
        run = self.fixture("--test-threads=1", "fail_std_exception", "pass_plain")
        pattern = (re.escape(running(2) + "test fail_std_exception ... FAILED\n"
                             "test pass_plain ... ok\n\nfailures:\n\n"
                             "---- fail_std_exception stdout ----\n"
                             "\nthread 'fail_std_exception' (TID) panicked at ") +
                   r"[^\n]+:\n[^\n]*\n" + re.escape(BACKTRACE_NOTE + "\n" + "\nfailures:\n"
                                                    "    fail_std_exception\n" +
                                                    fixture_summary("FAILED", 2, passed=1,
                                                                    failed=1)))
        self.assertMatches(run, 101, pattern)

    def test_backtrace_note_once_per_process_unless_backtraces_are_on(self):
        for value, notes in ((None, 1), ("0", 1), ("1", 0), ("full", 0)):
            with self.subTest(DORVANE_BACKTRACE=value):
                run = self.fixture("--test-threads=1", "fail_", "panic_text_mismatch",
                                   env={"DORVANE_BACKTRACE": value})
                self.assertRun(run, 101, None)
                self.assertEqual(run.out.count(BACKTRACE_NOTE), notes, run.describe())
                self.assertEqual(run.out.count("\nthread '"), 3, run.describe())

    def test_fail_fast_with_one_thread_stops_after_the_first_failure(self):
        run = self.fixture("--test-threads=1", *UNSTABLE, "--fail-fast", "fail_", "pass_plain",
                           env=UNLOCK)
        self.assertRun(run, 101, running(4) + "test fail_raised ... FAILED\n" +
                       section("failures", [("fail_raised", FAIL_RAISED_OUTPUT)],
                               ["fail_raised"]) +
                       fixture_summary("FAILED", 4, failed=1))

    def test_fail_fast_abandons_tests_still_running(self):
        run = self.fixture("--test-threads=2", *UNSTABLE, "--fail-fast", "panic_any_passes",
                           "slow_integration", env=UNLOCK)
        self.assertRun(run, 101, running(2) + "test panic_any_passes - should panic ... FAILED\n" +
                       section("failures", [("panic_any_passes",
                                             "note: " + did_not_panic("panic_any_passes"))],
                               ["panic_any_passes"]) +
                       fixture_summary("FAILED", 2, failed=1))


class UncaughtFailure(E2ETestCase):
    def test_captured_output_reaches_stdout_before_the_process_ends(self):
        def no_core_dump():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        # In a single process, as for a debugger; a supervised run reports the crash instead
        # (crash_fixture's end-to-end cases).
        run = self.fixture("--test-threads=1", "--exact", "abort_in_noexcept",
                           env={"DORVANE_TEST_IN_PROCESS": "1"}, preexec_fn=no_core_dump)
        # On Windows abort() ends the process with status 3.
        aborted = 3 if harness.WINDOWS else -signal.SIGABRT
        self.assertRun(run, aborted,
                       running(1) + "test abort_in_noexcept ... printed before the end\n" +
                       notice("abort_in_noexcept", "raised where nothing may throw",
                              raise_location("raised where nothing may throw")[0]), None)
        self.assertRegex(run.err, r"\A\nthread 'abort_in_noexcept' \(\d+\) terminated:\n"
                                  r"[^\n]*raised where nothing may throw\n\Z")


class ReturnedFailure(E2ETestCase):
    """A test function that returns a failure writes no notice, so its message is reported as the
    failure's message: a note under the test's output, and in the result log."""

    def test_reported_as_failed_with_its_message(self):
        path = os.path.join(self.tmp, "results.log")
        run = self.fixture("--test-threads=1", "--exact", "fail_returned", "--logfile", path)
        self.assertRun(run, 101, "warning: `--logfile` is deprecated" + running(1) +
                       "test fail_returned ... FAILED\n" +
                       "\nfailures:\n\n---- fail_returned stdout ----\nnote: returned failure\n" +
                       "\nfailures:\n    fail_returned\n" +
                       fixture_summary("FAILED", 1, failed=1))
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "failed: returned failure fail_returned\n")


class ExpectedFailures(E2ETestCase):
    def test_outcomes_and_messages(self):
        run = self.fixture("--test-threads=1", "panic_")
        results = [("panic_any_fails", "ok"), ("panic_any_passes", "FAILED"),
                   ("panic_text_matches", "ok"), ("panic_text_mismatch", "FAILED"),
                   ("panic_text_non_text", "FAILED"), ("panic_text_not_raised", "FAILED"),
                   ("panic_text_returned", "ok")]
        lines = "".join("test %s - should panic ... %s\n" % r for r in results)
        mismatch = (notice("panic_text_mismatch", "bad index", raise_location("bad index")[0],
                           note=False) +
                    'note: panic did not contain expected string\n'
                    '      panic message: "bad index"\n'
                    ' expected substring: "overflow"')
        failed = sorted(name for name, word in results if word == "FAILED")
        pattern = (
            re.escape(running(7) + lines + "\nfailures:\n\n" +
                      "---- panic_any_passes stdout ----\nnote: %s\n" %
                      did_not_panic("panic_any_passes") +
                      "---- panic_text_mismatch stdout ----\n%s\n" % mismatch +
                      "---- panic_text_non_text stdout ----\n"
                      "\nthread 'panic_text_non_text' (TID) panicked at ") +
            r"[^\n]+:\n[^\n]*\n" +
            re.escape("note: expected panic with string value,\n found non-string value: `") +
            r"[^`\n]+" +
            re.escape("`\n     expected substring: \"overflow\"\n" +
                      "---- panic_text_not_raised stdout ----\nnote: %s\n" %
                      did_not_panic("panic_text_not_raised") +
                      "\nfailures:\n" + "".join("    %s\n" % n for n in failed) +
                      fixture_summary("FAILED", 7, passed=3, failed=4)))
        self.assertMatches(run, 101, pattern)

    def test_exclude_should_panic_drops_them(self):
        run = self.fixture("--test-threads=1", *UNSTABLE, "--exclude-should-panic",
                           "--force-run-in-process", "panic_", "pass_plain", env=UNLOCK)
        self.assertRun(run, 0, running(1) + "test pass_plain ... ok\n" +
                       fixture_summary("ok", 1, passed=1))


class Ignored(E2ETestCase):
    REPORTED = "test ignore_plain ... ignored\ntest ignore_with_message ... ignored, not ready yet\n"
    RAN = "test ignore_plain ... ok\ntest ignore_with_message ... ok\n"

    def test_selections(self):
        cases = [
            (["ignore_"], self.REPORTED, dict(ignored=2)),
            (["--ignored"], self.RAN, dict(passed=2)),
            (["--ignored", "ignore_plain"], "test ignore_plain ... ok\n", dict(passed=1)),
            (["--include-ignored", "ignore_"], self.RAN, dict(passed=2)),
        ]
        for args, lines, counts in cases:
            with self.subTest(args=args):
                selected = lines.count("\n")
                run = self.fixture("--test-threads=1", *args)
                self.assertRun(run, 0, running(selected) + lines +
                               fixture_summary("ok", selected, **counts))

    def test_terse_names_the_ignore_message_of_a_single_ignored_test(self):
        cases = [
            (["-q", "--exact", "ignore_with_message"], "i",
             "test: ignore_with_message, ignore_message: not ready yet\n\n"),
            (["-q", "--exact", "ignore_plain"], "i", ""),
            (["-q", "ignore_"], "ii", ""),
            (["--exact", "ignore_with_message"],
             "test ignore_with_message ... ignored, not ready yet\n", ""),
        ]
        for args, lines, tail in cases:
            with self.subTest(args=args):
                selected = 2 if args[-1] == "ignore_" else 1
                run = self.fixture("--test-threads=1", *args)
                self.assertRun(run, 0, running(selected) + lines +
                               fixture_summary("ok", selected, ignored=selected) + tail)


class Terse(E2ETestCase):
    def test_failure_line_ends_the_progress_line(self):
        run = self.fixture("--test-threads=1", "-q", "ignore_plain", "panic_any_passes",
                           "pass_plain")
        self.assertRun(run, 101, running(3) + "i 1/3\npanic_any_passes --- FAILED\n." +
                       section("failures", [("panic_any_passes",
                                             "note: " + did_not_panic("panic_any_passes"))],
                               ["panic_any_passes"]) +
                       fixture_summary("FAILED", 3, passed=1, failed=1, ignored=1))


class Output(E2ETestCase):
    PRINTERS = ["print_cerr", "print_cout", "print_runner", "print_threads"]
    CAPTURED = [
        ("print_cerr", "printed to cerr\n"),
        ("print_cout", "printed to cout\n"),
        ("print_runner", "printed through runner::print\nto standard error\n"),
        ("print_threads", "from the first thread\nfrom the second thread\nafter both threads\n"),
    ]

    def test_captured_output_is_shown_only_with_show_output(self):
        lines = pretty_lines((n, "ok") for n in self.PRINTERS)
        run = self.fixture("--test-threads=1", "--exact", *self.PRINTERS)
        self.assertRun(run, 0, running(4) + lines + fixture_summary("ok", 4, passed=4))
        run = self.fixture("--test-threads=1", "--exact", "--show-output", *self.PRINTERS)
        self.assertRun(run, 0, running(4) + lines +
                       section("successes", self.CAPTURED, self.PRINTERS) +
                       fixture_summary("ok", 4, passed=4))

    def test_show_output_with_no_success_still_writes_the_heading(self):
        run = self.fixture("--test-threads=1", "--exact", "--show-output", "panic_any_passes")
        self.assertRun(run, 101, running(1) + "test panic_any_passes - should panic ... FAILED\n" +
                       "\nsuccesses:\n\nsuccesses:\n" +
                       section("failures", [("panic_any_passes",
                                             "note: " + did_not_panic("panic_any_passes"))],
                               ["panic_any_passes"]) +
                       fixture_summary("FAILED", 1, failed=1))

    def test_without_capture_text_reaches_the_streams_directly(self):
        run = self.fixture("--test-threads=1", "--exact", "--no-capture", *self.PRINTERS)
        self.assertRun(run, 0, running(4) + "test print_cerr ... ok\n"
                       "test print_cout ... printed to cout\nok\n"
                       "test print_runner ... printed through runner::print\nok\n"
                       "test print_threads ... from the first thread\nfrom the second thread\n"
                       "after both threads\nok\n" + fixture_summary("ok", 4, passed=4),
                       "printed to cerr\nto standard error\n")

    def test_invalid_utf8_is_replaced_and_other_bytes_kept(self):
        run = self.fixture("--test-threads=1", "--exact", "--show-output", "print_special_json")
        decoded = JSON_SPECIAL_BYTES.decode("utf-8", "replace")
        self.assertRun(run, 0, running(1) + "test print_special_json ... ok\n" +
                       section("successes", [("print_special_json", decoded)],
                               ["print_special_json"]) +
                       fixture_summary("ok", 1, passed=1))


class LongRunningNotice(E2ETestCase):
    NOTICE = "test slow_integration has been running for over 60 seconds\n"

    def test_exactly_one_notice_with_several_threads(self):
        env = {"FIXTURE_LONG_RUNNING_MS": "100"}
        cases = [
            (["--test-threads=2"], "test pass_plain ... ok\n" + self.NOTICE +
             "test slow_integration ... ok\n"),
            (["--test-threads=2", "-q"], "." + self.NOTICE + "."),
            (["--test-threads=1"], "test pass_plain ... ok\ntest slow_integration ... ok\n"),
        ]
        for args, lines in cases:
            with self.subTest(args=args):
                run = self.fixture(*args, "--exact", "pass_plain", "slow_integration", env=env)
                self.assertRun(run, 0, running(2) + lines + fixture_summary("ok", 2, passed=2))

    def test_no_notice_before_the_interval(self):
        run = self.fixture("--test-threads=2", "--exact", "pass_plain", "slow_integration")
        self.assertRun(run, 0, running(2) + "test pass_plain ... ok\n"
                       "test slow_integration ... ok\n" + fixture_summary("ok", 2, passed=2))


class ExecutionTime(E2ETestCase):
    def run_timed(self, flag, *args, env=None):
        return self.fixture("--test-threads=1", *UNSTABLE, flag, *args,
                            env=dict(UNLOCK, **(env or {})))

    def test_times_are_measured_and_shown(self):
        run = self.run_timed("--report-time", "--exact", "pass_plain", "slow_integration")
        self.assertRun(run, 0, running(2) + "test pass_plain ... ok <T.TTTs>\n"
                       "test slow_integration ... ok <T.TTTs>\n" +
                       fixture_summary("ok", 2, passed=2))
        slow = re.search(r"test slow_integration \.\.\. ok <(\d+\.\d{3})s>", run.out)
        self.assertGreaterEqual(float(slow.group(1)), 0.3, run.describe())

    def test_ensure_time_with_default_limits(self):
        # 300 ms is below the integration limits; 150 ms is past the unit critical time.
        run = self.run_timed("--ensure-time", "slow_integration", "slow_unit")
        self.assertRun(run, 101, running(2) + "test slow_integration ... ok <T.TTTs>\n"
                       "test slow_unit::sleeps ... FAILED (time limit exceeded) <T.TTTs>\n" +
                       section("failures (time limit exceeded)", [], ["slow_unit::sleeps"]) +
                       fixture_summary("FAILED", 2, passed=1, failed=1))

    def test_limits_from_the_variables(self):
        slow_failing = notice("slow_failing", "slow and failing",
                              raise_location("slow and failing")[0])
        cases = [
            ("--ensure-time", ["slow_unit"], {"DORVANE_TEST_TIME_UNIT": "1000,2000"},
             "test slow_unit::sleeps ... ok <T.TTTs>\n", "", dict(passed=1)),
            # Report only: a time past the critical limit fails nothing.
            ("--report-time", ["slow_integration"], {"DORVANE_TEST_TIME_INTEGRATION": "100,200"},
             "test slow_integration ... ok <T.TTTs>\n", "", dict(passed=1)),
            # A failing test stays failed however long it ran.
            ("--ensure-time", ["slow_failing", "slow_integration"],
             {"DORVANE_TEST_TIME_INTEGRATION": "100,200"},
             "test slow_failing ... FAILED <T.TTTs>\n"
             "test slow_integration ... FAILED (time limit exceeded) <T.TTTs>\n",
             section("failures", [("slow_failing", slow_failing)], ["slow_failing"]) +
             section("failures (time limit exceeded)", [], ["slow_integration"]),
             dict(failed=2)),
            # Unknown-kind tests keep 60 s and 120 s whatever the variables say.
            ("--ensure-time", ["kind_"], {"DORVANE_TEST_TIME_UNIT": "0,0",
                                          "DORVANE_TEST_TIME_INTEGRATION": "0,0",
                                          "DORVANE_TEST_TIME_DOCTEST": "0,0"},
             "test kind_doc/guide.md - example (line 3) ... FAILED (time limit exceeded) "
             "<T.TTTs>\n"
             "test kind_integration ... FAILED (time limit exceeded) <T.TTTs>\n"
             "test kind_unit::inner::name ... FAILED (time limit exceeded) <T.TTTs>\n"
             "test kind_unknown ... ok <T.TTTs>\n",
             section("failures (time limit exceeded)", [],
                     ["kind_doc/guide.md - example (line 3)", "kind_integration",
                      "kind_unit::inner::name"]),
             dict(passed=1, failed=3)),
        ]
        for flag, filters, env, lines, sections, counts in cases:
            with self.subTest(flag=flag, filters=filters, env=env):
                run = self.run_timed(flag, *filters, env=env)
                selected = lines.count("\ntest ") + 1
                word = "FAILED" if counts.get("failed") else "ok"
                self.assertRun(run, 101 if word == "FAILED" else 0,
                               running(selected) + lines + sections +
                               fixture_summary(word, selected, **counts))

    def test_terse_lists_no_time_limit_failures(self):
        run = self.fixture("-q", *UNSTABLE, "--ensure-time", "--exact", "slow_unit::sleeps",
                           env=UNLOCK)
        self.assertRun(run, 101, running(1) + "slow_unit::sleeps --- FAILED\n" +
                       "\nfailures:\n\nfailures:\n" + fixture_summary("FAILED", 1, failed=1))


class Benchmarks(E2ETestCase):
    # The median is right-aligned in 14 characters, so at least 14 come before " ns/iter".
    SAMPLES = r"(?=[ \d,.]{14}) *[\d,]+\.\d\d ns/iter \(\+/- [\d,]+\.\d\d\)"

    def test_without_bench_they_run_once_as_tests(self):
        run = self.fixture("--test-threads=1", "bench_")
        self.assertRun(run, 0, running(2) + "test bench_copy_bytes ... ok\ntest bench_sum ... ok\n" +
                       fixture_summary("ok", 2, passed=2))

    def test_bench_measures_and_fills_names_to_the_longest_benchmark_name(self):
        cases = [
            (["bench_"],
             r"test bench_copy_bytes \.\.\. bench: %s = \d+ MB/s\n"
             r"test bench_sum {7} \.\.\. bench: %s\n" % (self.SAMPLES, self.SAMPLES),
             dict(measured=2), 2),
            # The width comes from the whole table, and tests are reported ignored.
            (["pass_plain", "bench_sum"],
             r"test pass_plain \.\.\. ignored\ntest bench_sum {7} \.\.\. bench: %s\n"
             % self.SAMPLES, dict(ignored=1, measured=1), 2),
        ]
        for filters, lines, counts, selected in cases:
            for threads in ("--test-threads=1", "--test-threads=2"):
                with self.subTest(filters=filters, threads=threads):
                    run = self.fixture(threads, "--bench", *filters)
                    self.assertMatches(run, 0, re.escape(running(selected)) + lines +
                                       re.escape(fixture_summary("ok", selected, **counts)))

    def test_benchmarks_are_measured_after_a_fail_fast_stop(self):
        # With --bench --test the tests run first; a fail-fast stop ends the tests, and the
        # benchmarks are measured all the same, in the worker or in one process.
        for env in ({}, {"DORVANE_TEST_IN_PROCESS": "1"}):
            for threads in ("--test-threads=1", "--test-threads=2"):
                with self.subTest(threads=threads, env=env):
                    run = self.fixture(threads, *UNSTABLE, "--fail-fast", "--bench", "--test",
                                       "--exact", "fail_raised", "bench_sum",
                                       env=dict(UNLOCK, **env))
                    self.assertMatches(
                        run, 101, re.escape(running(2) + "test fail_raised ... FAILED\n") +
                        r"test bench_sum {7} \.\.\. bench: %s\n" % self.SAMPLES +
                        re.escape(section("failures", [("fail_raised", FAIL_RAISED_OUTPUT)],
                                          ["fail_raised"]) +
                                  fixture_summary("FAILED", 2, failed=1, measured=1)))

    def test_listing_names_benchmarks(self):
        run = self.fixture("--list", "bench_", "pass_plain")
        self.assertRun(run, 0, "bench_copy_bytes: benchmark\nbench_sum: benchmark\n"
                       "pass_plain: test\n\n1 test, 2 benchmarks\n")


class LogFile(E2ETestCase):
    def test_one_line_per_outcome(self):
        path = os.path.join(self.tmp, "results.log")
        run = self.fixture("--test-threads=1", *UNSTABLE, "--ensure-time", "--logfile", path,
                           "--exact", "fail_raised", "ignore_plain", "ignore_with_message",
                           "panic_any_passes", "pass_plain", "slow_unit::sleeps", env=UNLOCK)
        self.assertEqual(run.status, 101, run.describe())
        with open(path, encoding="utf-8") as f:
            log = harness.normalise(f.read())
        self.assertEqual(log, "failed fail_raised <T.TTTs>\n"
                              "ignored ignore_plain\n"
                              "ignored: not ready yet ignore_with_message\n"
                              "failed: %s panic_any_passes <T.TTTs>\n"
                              "ok pass_plain <T.TTTs>\n"
                              "failed (time limit exceeded) slow_unit::sleeps <T.TTTs>\n"
                              % did_not_panic("panic_any_passes"))


if __name__ == "__main__":
    harness.main()
