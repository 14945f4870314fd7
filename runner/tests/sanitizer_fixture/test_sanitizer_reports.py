"""End-to-end tests of sanitizer reports: sanitizer_fixture built with AddressSanitizer (and
LeakSanitizer) or ThreadSanitizer, against the ordinary runner. An error inside a test fails that
test alone, its output holding the sanitizer's whole report and ending with the notice "test
'NAME' failed: SANITIZER: KIND"; the other tests pass, the reports are complete, the status 101
and nothing of the report is left on standard error.

    python3 test_sanitizer_reports.py --logging-tests P --fixture P [--address-fixture P]
        [--thread-fixture P] [--undefined]
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

FIXTURES = {}
PASSING = ("pass_first", "pass_second")

# (fixture, test, the error's kind, the fixture's function the report's first frame names)
ERRORS = [
    ("address", "address_heap_overflow", "AddressSanitizer: heap-buffer-overflow",
     "read_past_the_end"),
    ("address", "address_use_after_free", "AddressSanitizer: heap-use-after-free",
     "read_after_free"),
    # Its report names the source position, without frames.
    ("undefined", "undefined_signed_overflow", "UndefinedBehaviorSanitizer: signed integer overflow",
     None),
    ("thread", "thread_data_race", "ThreadSanitizer: data race", "race"),
]


class SanitizerReports(harness.E2ETestCase):
    def sanitized(self, kind, *args, env=None):
        return self.run_exe(FIXTURES[kind], args, dict(harness.UNLOCK, **(env or {})), timeout=120)

    def need(self, kind):
        if kind not in FIXTURES:
            self.skipTest("no fixture built with %s here" % kind)

    def failed_output(self, run, name):
        events = [json.loads(line) for line in run.out.splitlines()]
        results = {e["name"]: e for e in events
                   if e["type"] == "test" and e.get("event") in ("ok", "failed")}
        for passing in PASSING:
            self.assertEqual(results[passing]["event"], "ok", run.describe())
        self.assertEqual(results[name]["event"], "failed", run.describe())
        self.assertEqual((events[-1]["event"], events[-1]["passed"], events[-1]["failed"]),
                         ("failed", 2, 1), run.describe())
        return results[name]["stdout"]

    def test_an_error_fails_its_test_alone_with_the_whole_report(self):
        for kind, name, error, function in ERRORS:
            if kind not in FIXTURES:
                continue
            for threads in ("1", "4"):
                with self.subTest(test=name, threads=threads):
                    run = self.sanitized(kind, *harness.UNSTABLE, "--format=json",
                                         "--test-threads", threads, "--exact", name, *PASSING)
                    self.assertEqual(run.status, 101, run.describe())
                    self.assertNotIn("Sanitizer", run.err, run.describe())
                    output = self.failed_output(run, name)
                    if function:
                        self.assertRegex(output, r"\n +#0 [^\n]*\b%s\b" % function,
                                         run.describe())
                    self.assertIn("sanitizer_fixture.cpp:", output, run.describe())
                    self.assertIn("\nSUMMARY: %s" % error.split(":")[0], output, run.describe())
                    self.assertTrue(output.endswith("\ntest '%s' failed: %s\n" % (name, error)),
                                    run.describe())

    def test_a_crash_is_contained_as_without_a_sanitizer(self):
        # The worker's own handler of SIGSEGV stands before the sanitizer's. (With
        # UndefinedBehaviorSanitizer, the write through null is its error instead.)
        for kind in sorted(set(FIXTURES) - {"undefined"} if "undefined" not in FIXTURES
                           else {"thread"} & set(FIXTURES)):
            with self.subTest(kind=kind):
                run = self.sanitized(kind, *harness.UNSTABLE, "--format=json", "--exact",
                                     "address_segv", *PASSING)
                self.assertEqual(run.status, 101, run.describe())
                self.assertEqual(self.failed_output(run, "address_segv"),
                                 "\ntest 'address_segv' crashed: signal 11 (SIGSEGV)\n")

    def test_leaks_fail_the_test_that_leaked_with_a_check_after_each(self):
        # Each leak is reported once: the tests after the leaking one pass.
        self.need("address")
        run = self.sanitized("address", *harness.UNSTABLE, "--format=json", "--test-threads=1",
                             "--exact", "leak_new", *PASSING, env={"DORVANE_LEAK_CHECK": "each"})
        self.assertEqual(run.status, 101, run.describe())
        output = self.failed_output(run, "leak_new")
        self.assertIn("ERROR: LeakSanitizer: detected memory leaks", output)
        self.assertIn("Direct leak of 100 byte(s) in 1 object(s)", output)
        self.assertTrue(output.endswith(
            "\ntest 'leak_new' failed: LeakSanitizer: detected memory leaks\n"), run.describe())

    def test_without_a_check_after_each_leaks_fail_the_run_naming_the_tests(self):
        self.need("address")
        run = self.sanitized("address", "--test-threads=1", "--exact", "leak_new", *PASSING)
        self.assertEqual(run.status, 101, run.describe())
        self.assertIn("test leak_new ... ok\n", run.out)
        self.assertIn("test result: ok. 3 passed; 0 failed;", run.out)
        self.assertTrue(run.err.startswith(
            "error: LeakSanitizer: detected memory leaks in a worker process that ran: leak_new, "
            "pass_first, pass_second\n"), run.describe())
        self.assertIn("Direct leak of 100 byte(s) in 1 object(s)", run.err)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--address-fixture")
    parser.add_argument("--thread-fixture")
    # The address fixture is built with UndefinedBehaviorSanitizer too.
    parser.add_argument("--undefined", action="store_true")
    known, rest = parser.parse_known_args()
    for kind in ("address", "thread"):
        path = getattr(known, kind + "_fixture")
        if path:
            FIXTURES[kind] = os.path.abspath(path)
    if known.undefined and known.address_fixture:
        FIXTURES["undefined"] = FIXTURES["address"]
    sys.argv = [sys.argv[0]] + rest
    harness.main()
