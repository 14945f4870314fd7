"""The test protocol of build systems and CI matrices, as Bazel speaks it: shards
(TEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE), the JUnit document in
XML_OUTPUT_FILE, the premature-exit file, and the test bridge's filter and fail-fast."""

import os
import re
import stat
import subprocess
import tempfile
import unittest
from xml.etree import ElementTree

import harness
from harness import (FIXTURE_NAMES, LOGGING_NAMES, UNLOCK, UNSTABLE, E2ETestCase, os_error,
                     runner_notice_pattern)

JUNIT = (*UNSTABLE, "--format=junit")


def shard_env(total, index):
    return {"TEST_TOTAL_SHARDS": str(total), "TEST_SHARD_INDEX": str(index)}


def listed_names(run):
    return [line.rsplit(": ", 1)[0] for line in run.out.splitlines()
            if line.endswith((": test", ": benchmark"))]


def ran_names(run):
    return [m.group(1) for m in
            re.finditer(r"^test (.+?)(?: - should panic)? \.\.\. ", run.out, re.M)]


def comparable(report):
    """The report with what differs from run to run replaced: elapsed and execution times
    (also those of the machine-readable reports) and thread ids."""
    report = harness.normalise(harness.fold_notice_locations(report))
    report = re.sub(r'"exec_time": [0-9.]+', '"exec_time": T', report)
    return re.sub(r' time="[0-9.]+"', ' time="T"', report)


def junit_args(args):
    """The arguments with the report format made junit."""
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-Z":
            skip = True
        elif arg != "-q" and not arg.startswith("--format"):
            kept.append(arg)
    return (*JUNIT, *kept)


def output_text(case, keep_cr=False):
    """A test case's <system-out> as text (None without one), comparable across runs; carriage
    returns read as XML readers read them, unless kept."""
    out = case.find("system-out")
    if out is None:
        return None
    text = comparable("".join(out.itertext()))
    return text if keep_cr else text.replace("\r", "\n")


class Shards(E2ETestCase):
    # (executable, arguments, totals): the shards of each, for each total, list the selected
    # tests between them exactly once, each shard those at its positions. 31 shards of the
    # fixture's 30 tests leave one empty.
    LISTINGS = [
        ("fixture", (), (1, 2, 3, 7, 30, 31)),
        ("fixture", ("print_",), (2, 4)),
        ("fixture", ("--skip", "panic_", "--skip", "bench_"), (3,)),
        ("fixture", ("--ignored",), (2, 3)),
        ("fixture", ("--exact", "pass_plain"), (2,)),
        ("fixture", ("--bench",), (3,)),
        ("logging_tests", (), (2, 3, 6)),
    ]

    def test_shards_of_a_listing_partition_the_selection_by_position(self):
        for exe, args, totals in self.LISTINGS:
            runner = self.fixture if exe == "fixture" else self.logging
            whole = runner("--list", *args)
            self.assertEqual(whole.status, 0, whole.describe())
            selected = listed_names(whole)
            for total in totals:
                with self.subTest(exe=exe, args=args, total=total):
                    union = []
                    for index in range(total):
                        run = runner("--list", *args, env=shard_env(total, index))
                        self.assertRun(run, 0, out=None)
                        self.assertEqual(listed_names(run), selected[index::total],
                                         run.describe())
                        union += listed_names(run)
                    self.assertEqual(sorted(union), sorted(selected))

    def test_shards_of_a_shuffled_run_run_each_test_once_whatever_the_seed(self):
        # (filter arguments, seeds): the shard keeps its tests by table position, so the seed
        # changes only their order.
        cases = [
            ((), [0, 1, 12345]),
            (("print_", "pass_", "kind_"), [7, 99]),
        ]
        for args, seeds in cases:
            # Not the slow tests, the one that ends the process, nor the one that needs a larger
            # stack.
            skips = ("--skip", "slow_", "--skip", "abort_", "--skip", "stack_")
            selected = listed_names(self.fixture("--list", *skips, *args))
            for total in (2, 3):
                for seed in seeds:
                    with self.subTest(args=args, total=total, seed=seed):
                        union = []
                        for index in range(total):
                            run = self.fixture("--test-threads=1", *skips, *UNSTABLE,
                                               "--shuffle-seed", str(seed), *args,
                                               env={**UNLOCK, **shard_env(total, index)})
                            names = ran_names(run)
                            self.assertEqual(sorted(names), sorted(selected[index::total]),
                                             run.describe())
                            self.assertIn("(shuffle seed: %d)" % seed, run.out)
                            union += names
                        self.assertEqual(len(union), len(set(union)))

    def test_the_summary_counts_the_other_shards_as_filtered_out(self):
        for total, index in [(2, 0), (2, 1), (3, 2), (5, 4), (6, 5)]:
            with self.subTest(total=total, index=index):
                run = self.logging("--test-threads=1", env=shard_env(total, index))
                names = LOGGING_NAMES[index::total]
                # The logging suite's table is in this order: ran_names come in table order.
                self.assertEqual(sorted(ran_names(run)), sorted(names), run.describe())
                self.assertRun(run, 0, out=None)
                self.assertIn(harness.running(len(names)), harness.normalise(run.out))
                self.assertIn(harness.summary("ok", passed=len(names),
                                              filtered=len(LOGGING_NAMES) - len(names)),
                              harness.normalise(run.out))

    def test_a_bad_shard_pair_stops_before_anything_runs(self):
        both = "TEST_TOTAL_SHARDS is `%s` and TEST_SHARD_INDEX is `%s`: %s."
        cases = [
            ({"TEST_TOTAL_SHARDS": "2"},
             "TEST_TOTAL_SHARDS is `2` and TEST_SHARD_INDEX is not set: a shard needs both."),
            ({"TEST_SHARD_INDEX": "0"},
             "TEST_TOTAL_SHARDS is not set and TEST_SHARD_INDEX is `0`: a shard needs both."),
            (shard_env("two", 0), both % ("two", 0, "the total should be a positive integer")),
            (shard_env("", 0), both % ("", 0, "the total should be a positive integer")),
            (shard_env(0, 0), both % (0, 0, "the total should be a positive integer")),
            (shard_env(-2, 0), both % (-2, 0, "the total should be a positive integer")),
            (shard_env(99999999999999999999, 0),
             both % (99999999999999999999, 0, "the total should be a positive integer")),
            (shard_env(2, "x"), both % (2, "x", "the index should be a number")),
            (shard_env(2, " 1"), both % (2, " 1", "the index should be a number")),
            (shard_env(2, 2), both % (2, 2, "the index should be below the total")),
            (shard_env(3, 7), both % (3, 7, "the index should be below the total")),
        ]
        for env, message in cases:
            for args in [(), ("--list",)]:
                with self.subTest(env=env, args=args):
                    premature = os.path.join(self.tmp, "premature")
                    xml = os.path.join(self.tmp, "test.xml")
                    run = self.logging(*args, env={**env, "TEST_PREMATURE_EXIT_FILE": premature,
                                                   "XML_OUTPUT_FILE": xml})
                    self.assertRun(run, 101, out="", err=None)
                    self.assertRegex(run.err, r"\A" + runner_notice_pattern(message) + r"\Z")
                    self.assertFalse(os.path.exists(premature))
                    self.assertFalse(os.path.exists(xml))

    def test_the_shard_status_file_is_touched(self):
        status = os.path.join(self.tmp, "shard-status")
        # (environment, arguments, what the file held before): it exists afterwards, and what
        # it held stays.
        cases = [
            (shard_env(2, 1), (), None),
            ({}, (), None),
            (shard_env(3, 0), ("--list",), None),
            (shard_env(2, 0), (), b"kept\n"),
        ]
        for env, args, before in cases:
            with self.subTest(env=env, args=args, before=before):
                if os.path.exists(status):
                    os.remove(status)
                if before is not None:
                    with open(status, "wb") as f:
                        f.write(before)
                run = self.logging(*args, env={**env, "TEST_SHARD_STATUS_FILE": status})
                self.assertRun(run, 0, out=None)
                with open(status, "rb") as f:
                    self.assertEqual(f.read(), before or b"")


class XmlOutputFile(E2ETestCase):
    # (executable, arguments, environment, status): the file holds what --format junit writes to
    # standard output for the same run, and the console report is the one without the variable.
    RUNS = [
        ("logging_tests", ("--test-threads=1",), {}, 0),
        ("logging_tests", ("--test-threads=1", "rotation"), {}, 0),
        ("logging_tests", ("--test-threads=1",), shard_env(2, 1), 0),
        ("fixture", ("--test-threads=1", "fail_", "print_", "ignore_", "panic_text_"), {}, 101),
        ("fixture", ("--test-threads=1", "--show-output", "print_special_xml", "pass_plain"), {},
         0),
        ("fixture", ("--test-threads=1", "-q", "kind_"), {}, 0),
        ("fixture", ("--test-threads=1", *UNSTABLE, "--format=json", "fail_raised"), UNLOCK, 101),
        ("fixture", ("--test-threads=1", *JUNIT, "fail_returned", "pass_plain"), UNLOCK, 101),
    ]

    def run_of(self, exe, *args, env=None):
        runner = self.fixture if exe == "fixture" else self.logging
        return runner(*args, env=env)

    def test_the_file_holds_the_run_in_the_shape_ci_systems_read(self):
        xml = os.path.join(self.tmp, "out", "test.xml")
        os.mkdir(os.path.dirname(xml))
        for exe, args, env, status in self.RUNS:
            with self.subTest(exe=exe, args=args, env=env):
                plain = self.run_of(exe, *args, env=env)
                junit = self.run_of(exe, *junit_args(args), env={**env, **UNLOCK})
                with_file = self.run_of(exe, *args, env={**env, "XML_OUTPUT_FILE": xml})
                self.assertEqual(with_file.status, status, with_file.describe())
                self.assertEqual(comparable(with_file.out), comparable(plain.out))
                self.assertEqual(with_file.err, plain.err)
                # Only the document: the temporary file has taken its name.
                self.assertEqual(os.listdir(os.path.dirname(xml)), ["test.xml"])
                ours = ElementTree.parse(xml).getroot()
                self.check_readers(xml, ours)
                theirs = ElementTree.fromstring(junit.out_bytes).find("testsuite")
                self.check_against_junit(ours, theirs, exe)

    def check_readers(self, xml, ours):
        """xmllint and junitparser read the file as it says."""
        lint = subprocess.run(["xmllint", "--noout", xml], capture_output=True,
                              timeout=harness.TIMEOUT_SECONDS)
        self.assertEqual((lint.returncode, lint.stderr), (0, b""))
        suites = list(harness.import_junitparser().JUnitXml.fromfile(xml))
        self.assertEqual(len(suites), 1)
        suite = suites[0]
        self.assertEqual((suite.tests, suite.failures, suite.skipped),
                         tuple(int(ours.get(k)) for k in ("tests", "failures", "skipped")))
        for case in suite:
            for result in case.result:
                if type(result).__name__ == "Failure":
                    self.assertTrue(result.message)
                    self.assertTrue(result.text)

    def check_against_junit(self, ours, theirs, exe):
        """The file holds every test case of --format junit in the same order, with the same
        names, failures and output, the ignored tests as skipped cases besides, and times."""
        suite = ours.find("testsuite")
        self.assertEqual(suite.get("name"), exe if exe == "logging_tests" else "runner_fixture")
        cases = suite.findall("testcase")
        ran = [c for c in cases if c.find("skipped") is None]
        expected = theirs.findall("testcase")
        self.assertEqual([(c.get("classname"), c.get("name")) for c in ran],
                         [(c.get("classname"), c.get("name")) for c in expected])
        for mine, junit in zip(ran, expected):
            self.assertEqual(mine.find("failure") is None, junit.find("failure") is None)
            self.assertEqual(output_text(mine), output_text(junit))
            if mine.get("name") == "print_special_xml" and output_text(mine) is not None:
                # It prints carriage returns, which a reader turns into line feeds in a CDATA
                # section: the file keeps them as references.
                self.assertIn("\r", output_text(mine, keep_cr=True))
            failure = mine.find("failure")
            if failure is not None:
                self.assertTrue(failure.get("message"))
                self.assertNotIn("\n", failure.get("message"))
                self.assertTrue(failure.text)
            self.assertRegex(mine.get("time"), r"^[0-9.]+$")
        skipped = len(cases) - len(ran)
        self.assertEqual(skipped, int(theirs.get("skipped")))
        for key, value in (("tests", len(cases)), ("skipped", skipped),
                           ("failures", int(theirs.get("failures")))):
            self.assertEqual(suite.get(key), str(value))
            self.assertEqual(ours.get(key), str(value))

    def test_a_document_from_an_earlier_run_is_replaced_whole(self):
        xml = os.path.join(self.tmp, "test.xml")
        with open(xml, "w") as f:
            f.write("<old/>" * 10000)
        run = self.logging("write_log_line_creates", env={"XML_OUTPUT_FILE": xml})
        self.assertRun(run, 0, out=None)
        with open(xml) as f:
            document = f.read()
        self.assertTrue(document.startswith("<?xml"), document)
        self.assertTrue(document.endswith("</testsuites>\n"), document)
        self.assertNotIn("<old/>", document)

    def test_a_listing_writes_no_document(self):
        xml = os.path.join(self.tmp, "test.xml")
        run = self.logging("--list", env={"XML_OUTPUT_FILE": xml})
        self.assertRun(run, 0, out=None)
        self.assertFalse(os.path.exists(xml))

    def test_an_empty_value_asks_for_no_document(self):
        plain = self.logging("--test-threads=1")
        run = self.logging("--test-threads=1", env={"XML_OUTPUT_FILE": ""})
        self.assertRun(run, 0, out=harness.normalise(plain.out))

    def test_a_file_that_cannot_be_written_stops_the_run_before_it_starts(self):
        missing = os.path.join(self.tmp, "missing", "test.xml")
        run = self.logging(env={"XML_OUTPUT_FILE": missing})
        self.assertRun(run, 101, out="", err='error: cannot create the file XML_OUTPUT_FILE names '
                       '("%s"): %s\n' % (missing, os_error("missing directory")))

    def test_a_relative_path_is_taken_from_the_directory_at_the_start(self):
        run = self.logging("--test-threads=1", "write_log_line_creates",
                           env={"XML_OUTPUT_FILE": "test.xml"}, cwd=self.tmp)
        self.assertRun(run, 0, out=None)
        self.assertIn("test.xml", os.listdir(self.tmp))


class PrematureExitFile(E2ETestCase):
    def test_the_file_is_gone_after_a_normal_end_and_stays_after_an_early_one(self):
        marker = os.path.join(self.tmp, "premature")
        # (executable, arguments, extra environment, status, whether the file stays)
        cases = [
            ("logging_tests", (), {}, 0, False),
            ("logging_tests", ("--list",), {}, 0, False),
            ("fixture", ("--test-threads=1", "fail_raised"), {}, 101, False),
            ("fixture", ("--test-threads=1", "pass_plain"),
             {"XML_OUTPUT_FILE": os.path.join(self.tmp, "no", "x.xml")}, 101, False),
            # A fatal error of the runner itself is a normal end too.
            ("logging_tests", (), {"DORVANE_TEST_THREADS": "zero"}, 101, False),
            # A crashing test is contained: the run ends normally, with the test failed.
            ("fixture", ("--test-threads=1", "abort_in_noexcept"), {}, 101, False),
            # In one process the test ends the process: the file tells it apart from a normal
            # end.
            ("fixture", ("--test-threads=1", "abort_in_noexcept"),
             {"DORVANE_TEST_IN_PROCESS": "1"}, None, True),
        ]
        for exe, args, env, status, stays in cases:
            # A file that was there before is not the runner's: it is left as it was.
            for before in (False, True):
                with self.subTest(exe=exe, args=args, env=env, existed=before):
                    if before:
                        with open(marker, "w") as f:
                            f.write("from before")
                    runner = self.fixture if exe == "fixture" else self.logging
                    run = runner(*args, env={**env, "TEST_PREMATURE_EXIT_FILE": marker})
                    if status is None:
                        self.assertNotIn(run.status, (0, 101), run.describe())
                    else:
                        self.assertEqual(run.status, status, run.describe())
                    self.assertEqual(os.path.exists(marker), stays or before, run.describe())
                    if before:
                        with open(marker) as f:
                            self.assertEqual(f.read(), "from before")
                    if os.path.exists(marker):
                        os.remove(marker)

    def test_a_protocol_file_that_cannot_be_created_stops_the_run(self):
        path = os.path.join(self.tmp, "missing", "file")
        for variable in ("TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE"):
            for args in [(), ("--list",)]:
                with self.subTest(variable=variable, args=args):
                    run = self.logging(*args, env={variable: path})
                    self.assertRun(run, 101, out="", err="error: cannot create the file %s names "
                                   '("%s"): %s\n' % (variable, path, os_error("missing directory")))


EXISTS = 'Os { code: 17, kind: already exists, message: "File exists" }'
IS_A_DIRECTORY = 'Os { code: 21, kind: is a directory, message: "Is a directory" }'
MARK_VARIABLES = ("TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE")


@harness.skip_on_windows("links, device nodes and FIFOs of POSIX")
class HostilePaths(E2ETestCase):
    """What is already at a protocol file's path is never written through, truncated, replaced
    or removed, unless it is a regular file the document may replace. Each case makes its things
    in a scratch directory of its own; a device is a node made there, never a real one."""

    def make(self, kind):
        """Makes the thing of the kind at a path in a new scratch directory; returns the
        directory and the path."""
        scratch = tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(scratch, "target")
        victim = os.path.join(scratch, "victim")
        if kind == "link to a file":
            with open(victim, "w") as f:
                f.write("victim")
            os.symlink("victim", path)
        elif kind == "dangling link":
            os.symlink(victim, path)
        elif kind == "device":
            try:
                # A null device of its own.
                os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            except PermissionError:
                self.skipTest("device nodes cannot be made here")
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "missing directory":
            path = os.path.join(scratch, "missing", "target")
        return scratch, path

    def assertStopped(self, run, variable, path, error):
        self.assertRun(run, 101, out="", err='error: cannot create the file %s names ("%s"): %s\n'
                       % (variable, path, error))

    def assertUntouched(self, kind, scratch, path):
        victim = os.path.join(scratch, "victim")
        if kind == "link to a file":
            self.assertEqual(os.readlink(path), "victim")
            with open(victim) as f:
                self.assertEqual(f.read(), "victim")
        elif kind == "dangling link":
            self.assertEqual(os.readlink(path), victim)
            self.assertFalse(os.path.exists(victim))
        elif kind == "device":
            self.assertTrue(stat.S_ISCHR(os.lstat(path).st_mode))
        elif kind == "fifo":
            self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
        elif kind == "directory":
            self.assertEqual(os.listdir(path), [])

    def test_a_mark_file_leaves_what_is_there_alone(self):
        # (what is at the path, the error that stops the run, or None when the run goes on)
        cases = [
            ("link to a file", None),
            ("dangling link", EXISTS),
            ("device", EXISTS),
            ("fifo", EXISTS),
            ("directory", IS_A_DIRECTORY),
            ("missing directory", os_error("missing directory")),
        ]
        for variable in MARK_VARIABLES:
            for kind, error in cases:
                with self.subTest(variable=variable, kind=kind):
                    scratch, path = self.make(kind)
                    before = sorted(os.listdir(scratch))
                    run = self.logging("--test-threads=1", env={variable: path})
                    if error is None:
                        self.assertRun(run, 0, out=None)
                    else:
                        self.assertStopped(run, variable, path, error)
                    self.assertUntouched(kind, scratch, path)
                    self.assertEqual(sorted(os.listdir(scratch)), before)

    def test_the_document_goes_into_what_is_there_or_replaces_a_file(self):
        # (what is at the path, the error that stops the run, or None when the document is
        # written)
        cases = [
            ("link to a file", None),
            ("dangling link", None),
            ("device", None),
            ("fifo", None),
            ("directory", IS_A_DIRECTORY),
            ("missing directory", os_error("missing directory")),
        ]
        for kind, error in cases:
            with self.subTest(kind=kind):
                scratch, path = self.make(kind)
                reader = None
                if kind == "fifo":
                    # Held open for reading, so that the runner's open finds a reader; the
                    # document fits the pipe's buffer.
                    reader = os.open(path, os.O_RDWR | os.O_NONBLOCK)
                    self.addCleanup(os.close, reader)
                run = self.logging("--test-threads=1", "write_log_line_creates",
                                   env={"XML_OUTPUT_FILE": path})
                if error is not None:
                    self.assertStopped(run, "XML_OUTPUT_FILE", path, error)
                    self.assertUntouched(kind, scratch, path)
                    continue
                self.assertRun(run, 0, out=None)
                # No temporary file is left beside the path.
                self.assertEqual(sorted(os.listdir(scratch)),
                                 ["target", "victim"] if kind == "link to a file" else ["target"])
                document = None
                if kind == "link to a file":
                    # The link's target takes the document; the link stays.
                    self.assertEqual(os.readlink(path), "victim")
                    with open(os.path.join(scratch, "victim")) as f:
                        document = f.read()
                elif kind == "dangling link":
                    # The link itself is replaced: nothing is created where it pointed.
                    self.assertFalse(os.path.islink(path))
                    with open(path) as f:
                        document = f.read()
                else:
                    self.assertUntouched(kind, scratch, path)
                    if kind == "fifo":
                        document = os.read(reader, 1 << 16).decode()
                if document is not None:
                    self.assertTrue(document.startswith("<?xml"), document)
                    self.assertTrue(document.endswith("</testsuites>\n"), document)

    def test_a_link_at_the_former_temporary_name_is_not_followed(self):
        xml = os.path.join(self.tmp, "test.xml")
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "w") as f:
            f.write("victim")
        os.symlink("victim", xml + ".tmp")
        run = self.logging("--test-threads=1", "write_log_line_creates",
                           env={"XML_OUTPUT_FILE": xml})
        self.assertRun(run, 0, out=None)
        with open(victim) as f:
            self.assertEqual(f.read(), "victim")
        self.assertEqual(os.readlink(xml + ".tmp"), "victim")
        with open(xml) as f:
            self.assertTrue(f.read().endswith("</testsuites>\n"))

    @unittest.skipIf(os.geteuid() == 0 if hasattr(os, "geteuid") else True,
                     "the superuser may write anywhere")
    def test_a_directory_without_write_permission_stops_the_run(self):
        locked = os.path.join(self.tmp, "locked")
        os.mkdir(locked, 0o500)
        self.addCleanup(os.chmod, locked, 0o700)
        path = os.path.join(locked, "file")
        denied = 'Os { code: 13, kind: permission denied, message: "Permission denied" }'
        for variable in ("XML_OUTPUT_FILE", *MARK_VARIABLES):
            with self.subTest(variable=variable):
                run = self.logging(env={variable: path})
                self.assertStopped(run, variable, path, denied)
                self.assertEqual(os.listdir(locked), [])


class TestBridge(E2ETestCase):
    # (environment, arguments, the arguments and environment that must give the same run)
    EQUIVALENT = [
        ({"TESTBRIDGE_TEST_ONLY": "print_"}, (), ("print_",), {}),
        ({"TESTBRIDGE_TEST_ONLY": "print_"}, ("pass_",), ("pass_",), {}),
        ({"TESTBRIDGE_TEST_ONLY": "print_"}, ("--skip", "print_c"), ("--skip", "print_c", "print_"),
         {}),
        ({"TESTBRIDGE_TEST_ONLY": "pass_plain"}, ("--exact",), ("--exact", "pass_plain"), {}),
        ({"TESTBRIDGE_TEST_ONLY": "pass"}, ("--exact",), ("--exact", "pass"), {}),
        ({"TESTBRIDGE_TEST_ONLY": ""}, ("--skip", "slow_", "--skip", "abort_", "--skip", "stack_"),
         ("--skip", "slow_", "--skip", "abort_", "--skip", "stack_"), {}),
        ({"TESTBRIDGE_TEST_RUNNER_FAIL_FAST": "1"}, ("fail_", "pass_plain"),
         (*UNSTABLE, "--fail-fast", "fail_", "pass_plain"), UNLOCK),
        ({"TESTBRIDGE_TEST_RUNNER_FAIL_FAST": "1", "TESTBRIDGE_TEST_ONLY": "fail_"}, (),
         (*UNSTABLE, "--fail-fast", "fail_"), UNLOCK),
        ({"TESTBRIDGE_TEST_RUNNER_FAIL_FAST": "0"}, ("fail_", "pass_plain"),
         ("fail_", "pass_plain"), {}),
        ({"TESTBRIDGE_TEST_RUNNER_FAIL_FAST": "yes"}, ("fail_", "pass_plain"),
         ("fail_", "pass_plain"), {}),
    ]

    def test_the_bridge_variables_act_as_their_options(self):
        for env, args, same_args, same_env in self.EQUIVALENT:
            with self.subTest(env=env, args=args):
                run = self.fixture("--test-threads=1", *args, env=env)
                reference = self.fixture("--test-threads=1", *same_args, env=same_env)
                self.assertRun(run, reference.status,
                               out=harness.normalise(harness.fold_notice_locations(reference.out)),
                               err=harness.normalise(harness.fold_notice_locations(reference.err)))

    def test_the_filter_applies_to_a_listing_and_before_the_shards(self):
        selected = [n for n in FIXTURE_NAMES if "_s" in n]
        union = []
        for index in range(2):
            run = self.fixture("--list", env={"TESTBRIDGE_TEST_ONLY": "_s", **shard_env(2, index)})
            self.assertEqual(listed_names(run), selected[index::2], run.describe())
            union += listed_names(run)
        self.assertEqual(sorted(union), sorted(selected))


if __name__ == "__main__":
    harness.main()
