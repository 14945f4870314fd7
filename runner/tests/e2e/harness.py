"""Shared pieces of the end-to-end tests.

Each test script runs the real executables, `logging_tests` and `runner_fixture`, as subprocesses
with chosen arguments and environment and compares their exact standard output, standard error
and exit status. The scripts are started as

    python3 test_x.py --logging-tests PATH --fixture PATH [unittest arguments]

Every run gets a fresh TMPDIR (so the scratch directories of parallel ctest entries never meet),
an environment without the runner's DORVANE_* variables and without terminal settings, and a
timeout, so a runner that hangs fails the test instead of stalling the suite.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE_SOURCE = os.path.join(HERE, "..", "fixture", "fixture_tests.cpp")

# Windows form (E2E_WINDOWS=1): the executables given are wrappers that run the cross-built .exe
# files under Wine (see runner/tests/windows/). The runner then names source files with
# backslashes and reports Windows's own error numbers and messages; everything else is compared
# exactly as on Linux. Tests that rest on POSIX-only mechanisms skip themselves there.
WINDOWS = os.environ.get("E2E_WINDOWS") == "1"


def host_path(path):
    """A repository-relative path in the runner's path syntax."""
    return path.replace("/", "\\") if WINDOWS else path


FIXTURE_SOURCE_PATH = host_path("runner/tests/fixture/fixture_tests.cpp")
LOGGING_SOURCE_PATH = host_path("crates/app/tests/logging_tests.cpp")


def in_json(text):
    """The text as it stands inside a JSON string (backslashes doubled)."""
    return text.replace("\\", "\\\\")


FIXTURE_SOURCE_PATH_IN_JSON = in_json(FIXTURE_SOURCE_PATH)
LOGGING_SOURCE_PATH_IN_JSON = in_json(LOGGING_SOURCE_PATH)

# The operating-system errors the tests provoke, as (code, kind, message) of the runner's error
# form. The Windows messages are the ones Wine gives.
OS_ERRORS = {
    "missing directory": (3, "not found", "Path not found") if WINDOWS else
                         (2, "not found", "No such file or directory"),
    "full device": (112, "storage full", "Disk full") if WINDOWS else
                   (28, "storage full", "No space left on device"),
    "closed stdout": (6, "bad file descriptor", "Invalid handle") if WINDOWS else
                     (9, "bad file descriptor", "Bad file descriptor"),
    "broken pipe": (233, "broken pipe", "Pipe not connected") if WINDOWS else
                    (32, "broken pipe", "Broken pipe"),
}


def os_error(situation):
    """The runner's form of the operating-system error of the situation."""
    return 'Os { code: %d, kind: %s, message: "%s" }' % OS_ERRORS[situation]


def skip_on_windows(reason):
    """Skips the test in the Windows form, for the reason given."""
    return unittest.skipIf(WINDOWS, "not in the Windows form: " + reason)


# Sanitizer builds are several times slower; no run of these tests comes near this.
TIMEOUT_SECONDS = 30

PATHS = {"logging_tests": None, "fixture": None, "authoring_fixture": None,
         "authoring_duplicates": None, "features_fixture": None}
# How each executable names itself (its first argument): its path, or in the Windows form the
# Windows path of the .exe file its wrapper runs.
PROGRAM_NAMES = {"logging_tests": None, "fixture": None}

LOGGING_NAMES = [
    "file_write_succeeds_regardless_of_mirror_to_console_setting",
    "rotation_removes_oldest_file_when_max_files_exceeded",
    "rotation_triggers_when_active_log_reaches_max_bytes",
    "write_log_line_appends_multiple_lines_to_same_file",
    "write_log_line_creates_file_and_appends_content",
]

# The fixture's table, in table order.
FIXTURE_NAMES = [
    "abort_in_noexcept",
    "bench_copy_bytes",
    "bench_sum",
    "fail_raised",
    "fail_returned",
    "fail_std_exception",
    "ignore_plain",
    "ignore_with_message",
    "kind_doc/guide.md - example (line 3)",
    "kind_integration",
    "kind_unit::inner::name",
    "kind_unknown",
    "panic_any_fails",
    "panic_any_passes",
    "panic_text_matches",
    "panic_text_mismatch",
    "panic_text_non_text",
    "panic_text_not_raised",
    "panic_text_returned",
    "pass_plain",
    "print_cerr",
    "print_cout",
    "print_runner",
    "print_special_json",
    "print_special_xml",
    "print_threads",
    "slow_failing",
    "slow_integration",
    "slow_unit::sleeps",
    "stack_large_frame",
]
FIXTURE_COUNT = len(FIXTURE_NAMES)

# What the fixture's print_special_json and print_special_xml tests print.
JSON_SPECIAL_BYTES = (b"quote \" backslash \\ solidus / tab \t cr \r vt \x0b ff \x0c bs \x08 nul \x00"
                      b" soh \x01 esc \x1b us \x1f del \x7f letters \xc3\xa9\xc3\xbc invalid \xff"
                      b" pair \xc3( end \xe2\x82")
XML_SPECIAL_BYTES = (b"\nleading line feed, ]]> and <?xml, \"quotes\" & <tags> \\ del \x7f cr \r"
                     b" crlf \r\ninvalid \xff\n\ndoubled line feed\n")

BACKTRACE_NOTE = "note: set the environment variable DORVANE_BACKTRACE=1 to display a backtrace\n"
UNSTABLE = ("-Z", "unstable-options")
UNLOCK = {"DORVANE_UNSTABLE_OPTIONS": "1"}

# Variables of the calling environment that would change what the executables do.
_CLEARED_PREFIXES = ("DORVANE_", "FIXTURE_", "TERMINFO")
_CLEARED_NAMES = ("TERM", "MSYSCON", "COLORTERM", "NO_COLOR",
                  # The build system's test protocol, set when the suite itself runs under one.
                  "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE",
                  "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TESTBRIDGE_TEST_ONLY",
                  "TESTBRIDGE_TEST_RUNNER_FAIL_FAST")

# The variables that name files the runner writes or removes. A case may point them only into its
# own scratch directory (links resolved), never at a real device or another file of the machine.
REPORT_FILE_VARIABLES = ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE")


def import_junitparser():
    """junitparser as CI installs it (Debian's python3-junitparser). That package lives in the
    system's dist-packages, which an interpreter of its own (pyenv, a virtual environment) does
    not search; look there before giving up."""
    try:
        import junitparser
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import junitparser
    return junitparser


class Run:
    """What one subprocess did."""

    def __init__(self, args, status, out, err):
        self.args = args
        self.status = status
        self.out_bytes = out or b""
        self.err_bytes = err or b""

    @property
    def out(self):
        return self.out_bytes.decode("utf-8")

    @property
    def err(self):
        return self.err_bytes.decode("utf-8")

    def describe(self):
        return "command: %r\nstatus: %r\nstdout:\n%s\nstderr:\n%s" % (
            self.args, self.status,
            self.out_bytes.decode("utf-8", "replace"), self.err_bytes.decode("utf-8", "replace"))


def normalise(text):
    """Replaces what differs from run to run by fixed placeholders: elapsed times, execution
    times and the thread ids of failure notices."""
    text = re.sub(r"finished in \d+\.\d\ds", "finished in T.TTs", text)
    text = re.sub(r" <\d+\.\d{3}s>", " <T.TTTs>", text)
    text = re.sub(r"(thread '[^'\n]*') \(\d+\) panicked at", r"\1 (TID) panicked at", text)
    return text


def summary(word, passed=0, failed=0, ignored=0, measured=0, filtered=0):
    return "\ntest result: %s. %d passed; %d failed; %d ignored; %d measured; %d filtered out; " \
           "finished in T.TTs\n\n" % (word, passed, failed, ignored, measured, filtered)


def running(count, seed=None):
    text = "\nrunning %d %s" % (count, "test" if count == 1 else "tests")
    if seed is not None:
        text += " (shuffle seed: %d)" % seed
    return text + "\n"


def pretty_lines(results):
    """Test lines of the pretty report for (name, outcome word) pairs."""
    return "".join("test %s ... %s\n" % (name, word) for name, word in results)


def source_line_of(marker):
    """The 1-based line of the fixture source holding the marker, and the line's text."""
    with open(FIXTURE_SOURCE, encoding="utf-8") as source:
        lines = source.read().split("\n")
    found = [i for i, line in enumerate(lines) if marker in line]
    if len(found) != 1:
        raise AssertionError("marker %r found %d times in the fixture" % (marker, len(found)))
    return found[0] + 1, lines[found[0]]


def raise_location(message):
    """Where the fixture raises the failure with the message: its line, and the columns a
    compiler may give the call (the start of the call expression, or its opening parenthesis)."""
    call = 'raise_failure("%s")' % message
    line, text = source_line_of(call)
    start = text.index(call)
    return line, {start + 1, start + len("raise_failure") + 1}


def span_line(function_name):
    """The line of the fixture source where the test function is defined."""
    for macro in ("FIXTURE_TEST", "FIXTURE_BENCH"):
        try:
            return source_line_of("%s(%s)" % (macro, function_name))[0]
        except AssertionError:
            pass
    raise AssertionError("no test function %s in the fixture" % function_name)


# The path as the runner writes it, or as it stands inside a JSON string (the same on Linux).
_NOTICE_LOCATION = re.compile(
    r"panicked at (" + re.escape(FIXTURE_SOURCE_PATH) + "|" +
    re.escape(FIXTURE_SOURCE_PATH_IN_JSON) + r"):(\d+):(\d+):")


def fold_notice_locations(text):
    """Replaces the column of every failure notice that points at a raise_failure call of the
    fixture by COL, when it is a column a compiler gives that call (the start of the call
    expression or its opening parenthesis). Any other location stays as it is, so an expected
    text written with COL does not match it."""
    with open(FIXTURE_SOURCE, encoding="utf-8") as source:
        lines = source.read().split("\n")

    def fold(match):
        path, line, col = match.group(1), int(match.group(2)), int(match.group(3))
        text_of_line = lines[line - 1] if 0 < line <= len(lines) else ""
        call = text_of_line.find("raise_failure(")
        if call == -1 or col not in (call + 1, call + len("raise_failure") + 1):
            return match.group(0)
        return "panicked at %s:%d:COL:" % (path, line)
    return _NOTICE_LOCATION.sub(fold, text)


def notice(thread, message, location_line, note=True):
    """A failure notice raised by the fixture, as fold_notice_locations leaves it."""
    text = "\nthread '%s' (TID) panicked at %s:%d:COL:\n%s\n" % (
        thread, FIXTURE_SOURCE_PATH, location_line, message)
    return text + (BACKTRACE_NOTE if note else "")


def runner_notice_pattern(message, note=True):
    """A failure notice raised on the runner's own main thread, as a regular expression."""
    pattern = r"\nthread 'main' \(\d+\) panicked at [^\n]+:\d+:\d+:\n" + re.escape(message) + r"\n"
    return pattern + (re.escape(BACKTRACE_NOTE) if note else "")


class E2ETestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dorvane-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(_CLEARED_PREFIXES) and k not in _CLEARED_NAMES}
        env["TMPDIR"] = self.tmp
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def run_exe(self, exe, args, env=None, stdout=subprocess.PIPE, preexec_fn=None,
                timeout=TIMEOUT_SECONDS, cwd=None):
        command = [exe] + list(args)
        scratch = os.path.realpath(self.tmp)
        for name in REPORT_FILE_VARIABLES:
            value = (env or {}).get(name)
            if value:
                target = os.path.realpath(os.path.join(cwd or os.getcwd(), value))
                if os.path.commonpath([scratch, target]) != scratch:
                    self.fail("%s names %r, outside the scratch directory %s"
                              % (name, value, scratch))
        try:
            done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, env=self.environment(env),
                                  preexec_fn=preexec_fn, timeout=timeout, cwd=cwd)
        except subprocess.TimeoutExpired:
            self.fail("timed out after %ss: %r" % (timeout, command))
        return Run(command, done.returncode, done.stdout, done.stderr)

    def logging(self, *args, env=None, **kwargs):
        return self.run_exe(PATHS["logging_tests"], args, env, **kwargs)

    def fixture(self, *args, env=None, **kwargs):
        return self.run_exe(PATHS["fixture"], args, env, **kwargs)

    def assertRun(self, run, status, out=None, err="", normalised=True):
        """Checks the exit status and, when given, the exact standard output and error (after
        fold_notice_locations() and normalise() unless told otherwise). A sanitizer report on
        stderr fails here."""
        out_text = run.out_bytes.decode("utf-8", "replace")
        err_text = run.err_bytes.decode("utf-8", "replace")
        if normalised:
            out_text = normalise(fold_notice_locations(out_text))
            err_text = normalise(fold_notice_locations(err_text))
        self.assertEqual(run.status, status, run.describe())
        if out is not None:
            self.assertEqual(out_text, out, run.describe())
        if err is not None:
            self.assertEqual(err_text, err, run.describe())

    def assertMatches(self, run, status, out_pattern, err=""):
        """Like assertRun, with a regular expression for the whole (normalised) output."""
        self.assertRun(run, status, None, err)
        self.assertRegex(normalise(fold_notice_locations(run.out)),
                         re.compile(r"\A" + out_pattern + r"\Z", re.S))

    def assertParallelReport(self, run, head, lines, tail, status=0):
        """A report whose test lines come in completion order: head and tail exact, the lines
        between them compared as a sorted list."""
        self.assertRun(run, status, out=None)
        text = normalise(fold_notice_locations(run.out))
        self.assertTrue(text.startswith(head), run.describe())
        self.assertTrue(text.endswith(tail), run.describe())
        middle = text[len(head):len(text) - len(tail)]
        self.assertEqual(sorted(middle.splitlines(keepends=True)), sorted(lines), run.describe())


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--logging-tests", required=True)
    parser.add_argument("--fixture", required=True)
    # The executables written with the test macros (test_authoring.py).
    parser.add_argument("--authoring-fixture")
    parser.add_argument("--authoring-duplicates")
    parser.add_argument("--features-fixture")  # test_writing_tests.py
    # Windows form: the .exe files the wrappers run.
    parser.add_argument("--logging-tests-exe")
    parser.add_argument("--fixture-exe")
    known, rest = parser.parse_known_args()
    PATHS["logging_tests"] = os.path.abspath(known.logging_tests)
    PATHS["fixture"] = os.path.abspath(known.fixture)
    for key, path in (("authoring_fixture", known.authoring_fixture),
                      ("authoring_duplicates", known.authoring_duplicates),
                      ("features_fixture", known.features_fixture)):
        PATHS[key] = os.path.abspath(path) if path else None
    for key, exe in (("logging_tests", known.logging_tests_exe), ("fixture", known.fixture_exe)):
        if WINDOWS and exe:
            # Wine's drive Z: is the Unix root.
            PROGRAM_NAMES[key] = "Z:" + os.path.abspath(exe).replace("/", "\\")
        else:
            PROGRAM_NAMES[key] = PATHS[key]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
