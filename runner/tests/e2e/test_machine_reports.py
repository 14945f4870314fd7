"""The machine-readable reports as their consumers read them: the JSON event stream (every line
through Python's json and through jq, fields in their fixed order) and the JUnit document
(well-formed for xmllint, read by junitparser as CI systems read it)."""

import json
import re
import subprocess

import harness

junitparser = harness.import_junitparser()
from harness import (FIXTURE_COUNT, FIXTURE_SOURCE, FIXTURE_SOURCE_PATH, JSON_SPECIAL_BYTES,
                     LOGGING_NAMES, UNLOCK, UNSTABLE, XML_SPECIAL_BYTES, E2ETestCase,
                     raise_location, span_line)

JSON = (*UNSTABLE, "--format=json")
JUNIT = (*UNSTABLE, "--format=junit")

LOGGING_SPANS = {  # line, start column, end column
    LOGGING_NAMES[0]: (149, 4, 63),
    LOGGING_NAMES[1]: (101, 4, 56),
    LOGGING_NAMES[2]: (58, 4, 55),
    LOGGING_NAMES[3]: (43, 4, 54),
    LOGGING_NAMES[4]: (27, 4, 51),
}

# Key order of every kind of line; keys in brackets are optional.
KEY_ORDERS = {
    ("suite", "discovery"): ["type", "event"],
    ("test", "discovered"): ["type", "event", "name", "ignore", "ignore_message", "source_path",
                             "start_line", "start_col", "end_line", "end_col"],
    ("suite", "completed"): ["type", "event", "tests", "benchmarks", "total", "ignored"],
    ("suite", "started"): ["type", "event", "test_count", "[shuffle_seed]"],
    ("test", "started"): ["type", "event", "name"],
    ("test", "timeout"): ["type", "event", "name"],
    ("test", "result"): ["type", "name", "event", "[exec_time]", "[stdout]", "[message|reason]"],
    ("bench", None): ["type", "name", "median", "deviation", "[mib_per_second]"],
    ("suite", "end"): ["type", "event", "passed", "failed", "ignored", "measured", "filtered_out",
                       "exec_time"],
}

_STRING = r'"(?:[^"\\\x00-\x1f]|\\["\\/bfnrt]|\\u[0-9a-f]{4})*"'
_VALUE = r"(?:S|true|false|(?:0|[1-9]\d*)(?:\.\d*[1-9])?)"
_SKELETON = re.compile(r"\{ S: %s(?:, S: %s)* \}" % (_VALUE, _VALUE))


def line_kind(pairs):
    fields = dict(pairs)
    kind = fields.get("type")
    event = fields.get("event")
    if kind == "bench":
        return ("bench", None)
    if kind in ("test", "benchmark") and event == "discovered":
        return ("test", "discovered")
    if kind == "test" and event not in ("started", "timeout", "discovered"):
        return ("test", "result")
    if kind == "suite" and event in ("ok", "failed"):
        return ("suite", "end")
    return (kind, event)


def keys_match(keys, order):
    pattern = []
    for key in order:
        if key.startswith("["):
            pattern.append("(?:(?:%s),)?" % key[1:-1])
        else:
            pattern.append("%s," % key)
    return re.fullmatch("".join(pattern), "".join(k + "," for k in keys)) is not None


def normalise_json(text):
    return re.sub(r'"exec_time": [0-9.]+', '"exec_time": T', harness.normalise(text))


class JsonStream(E2ETestCase):
    def events(self, run):
        """Checks every line of a JSON report and returns the parsed events."""
        self.assertTrue(run.out.endswith("\n"), run.describe())
        lines = run.out[:-1].split("\n") if run.out else []
        events = []
        for line in lines:
            self.assertTrue(_SKELETON.fullmatch(re.sub(_STRING, "S", line)),
                            "not in the line form: %r" % line)
            pairs = json.loads(line, object_pairs_hook=list)
            keys = [k for k, _ in pairs]
            kind = line_kind(pairs)
            self.assertIn(kind, KEY_ORDERS, line)
            self.assertTrue(keys_match(keys, KEY_ORDERS[kind]), "key order of %r" % line)
            events.append(dict(pairs))
        jq = subprocess.run(["jq", "-c", "."], input=run.out_bytes, capture_output=True,
                            timeout=harness.TIMEOUT_SECONDS)
        self.assertEqual(jq.returncode, 0, jq.stderr)
        self.assertEqual([json.loads(l) for l in jq.stdout.decode().splitlines()], events)
        return events

    def lines(self, run):
        return normalise_json(harness.fold_notice_locations(run.out)).splitlines()

    def test_listing_of_the_logging_suite(self):
        # A listing is never shuffled.
        for extra in ([], ["--shuffle-seed=1"]):
            with self.subTest(args=extra):
                self.check_logging_listing(self.logging("--list", *JSON, *extra, env=UNLOCK))

    def check_logging_listing(self, run):
        self.assertRun(run, 0, None)
        self.events(run)
        expected = ['{ "type": "suite", "event": "discovery" }']
        for name in LOGGING_NAMES:
            line, start, end = LOGGING_SPANS[name]
            expected.append(
                '{ "type": "test", "event": "discovered", "name": "%s", "ignore": false, '
                '"ignore_message": "", "source_path": "%s", '
                '"start_line": %d, "start_col": %d, "end_line": %d, "end_col": %d }'
                % (name, harness.LOGGING_SOURCE_PATH_IN_JSON, line, start, line, end))
        expected.append('{ "type": "suite", "event": "completed", "tests": 5, "benchmarks": 0, '
                        '"total": 5, "ignored": 0 }')
        self.assertEqual(run.out, "\n".join(expected) + "\n")

    def test_listing_of_the_fixture(self):
        with open(FIXTURE_SOURCE, encoding="utf-8") as f:
            source = f.read().split("\n")
        for selection, ignored_count in (([], 2), (["--include-ignored"], 0),
                                         (["--ignored"], 0)):
            with self.subTest(selection=selection):
                run = self.fixture("--list", *JSON, *selection, env=UNLOCK)
                self.assertRun(run, 0, None)
                events = self.events(run)
                listed = events[1:-1]
                names = [e["name"] for e in listed]
                if selection == ["--ignored"]:
                    self.assertEqual(names, ["ignore_plain", "ignore_with_message"])
                else:
                    self.assertEqual(names, harness.FIXTURE_NAMES)
                benchmarks = [e["name"] for e in listed if e["type"] == "benchmark"]
                self.assertEqual(benchmarks, [] if selection == ["--ignored"]
                                 else ["bench_copy_bytes", "bench_sum"])
                for e in listed:
                    self.assertEqual(e["ignore"], bool(ignored_count) and
                                     e["name"].startswith("ignore_"), e)
                    self.assertEqual(e["ignore_message"], "not ready yet"
                                     if e["name"] == "ignore_with_message" else "", e)
                    self.assertEqual(e["source_path"], FIXTURE_SOURCE_PATH)
                    # The span covers the test function's name in the fixture source.
                    self.assertEqual(e["start_line"], e["end_line"])
                    function = source[e["start_line"] - 1][e["start_col"] - 1:e["end_col"] - 1]
                    self.assertEqual(span_line(function), e["start_line"], e)
                self.assertEqual(events[-1], {
                    "type": "suite", "event": "completed", "tests": len(names) - len(benchmarks),
                    "benchmarks": len(benchmarks), "total": len(names), "ignored": ignored_count})

    def test_empty_listing_and_empty_run(self):
        run = self.logging("--list", *JSON, "--exact", "nothing", env=UNLOCK)
        self.assertRun(run, 0, '{ "type": "suite", "event": "discovery" }\n'
                       '{ "type": "suite", "event": "completed", "tests": 0, "benchmarks": 0, '
                       '"total": 0, "ignored": 0 }\n')
        run = self.logging(*JSON, "--exact", "nothing", env=UNLOCK)
        self.assertEqual(self.lines(run), [
            '{ "type": "suite", "event": "started", "test_count": 0 }',
            '{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, '
            '"measured": 0, "filtered_out": 5, "exec_time": T }'])
        self.events(run)

    def test_run_of_the_logging_suite(self):
        cases = [
            (["--test-threads=1"], LOGGING_NAMES, ""),
            (["--test-threads=1", "--shuffle-seed=1"], [LOGGING_NAMES[i] for i in (0, 4, 3, 1, 2)],
             ', "shuffle_seed": 1'),
        ]
        for args, order, seed in cases:
            with self.subTest(args=args):
                run = self.logging(*JSON, *args, env=UNLOCK)
                self.assertRun(run, 0, None)
                self.events(run)
                expected = ['{ "type": "suite", "event": "started", "test_count": 5%s }' % seed]
                for name in order:
                    expected.append('{ "type": "test", "event": "started", "name": "%s" }' % name)
                    expected.append('{ "type": "test", "name": "%s", "event": "ok" }' % name)
                expected.append('{ "type": "suite", "event": "ok", "passed": 5, "failed": 0, '
                                '"ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": T }')
                self.assertEqual(self.lines(run), expected)

    def test_parallel_run_with_report_time_and_show_output(self):
        run = self.logging(*JSON, "--report-time", "--show-output", env=UNLOCK)
        self.assertRun(run, 0, None)
        events = self.events(run)
        results = {e["name"]: e for e in events if e["type"] == "test" and "exec_time" in e}
        self.assertEqual(sorted(results), LOGGING_NAMES)
        for name, event in results.items():
            self.assertEqual(event["event"], "ok")
            started = events.index({"type": "test", "event": "started", "name": name})
            self.assertLess(started, events.index(event))
        self.assertEqual(results[LOGGING_NAMES[0]].get("stdout"), "console on\n")
        self.assertEqual([n for n, e in results.items() if "stdout" in e], [LOGGING_NAMES[0]])

    def test_outcomes_of_the_fixture(self):
        # Inside JSON strings.
        path = harness.FIXTURE_SOURCE_PATH_IN_JSON
        location = "%s:%d:14" % (path, span_line("panic_any_passes"))
        raised = raise_location("the check failed")[0]
        mismatch = raise_location("bad index")[0]
        results = {
            "fail_raised": '"event": "failed", "stdout": "before the failure\\n\\nthread '
                           '\'fail_raised\' (TID) panicked at %s:%d:COL:\\nthe check failed\\n'
                           'note: set the environment variable DORVANE_BACKTRACE=1 to display a '
                           'backtrace\\n"' % (path, raised),
            "ignore_plain": '"event": "ignored"',
            "ignore_with_message": '"event": "ignored", "message": "not ready yet"',
            "panic_any_passes": '"event": "failed", "message": "test did not panic as expected '
                                'at %s"' % location,
            "panic_text_mismatch": '"event": "failed", "stdout": "\\nthread '
                                   '\'panic_text_mismatch\' (TID) panicked at %s:%d:COL:\\n'
                                   'bad index\\n", "message": "panic did not contain expected '
                                   'string\\n      panic message: \\"bad index\\"\\n expected '
                                   'substring: \\"overflow\\""' % (path, mismatch),
            "pass_plain": '"event": "ok"',
            "print_cout": '"event": "ok"',
        }
        for show_output in (False, True):
            with self.subTest(show_output=show_output):
                extra = ["--show-output"] if show_output else []
                run = self.fixture("--test-threads=1", *JSON, "--exact", *results, *extra,
                                   env=UNLOCK)
                self.assertRun(run, 101, None)
                self.events(run)
                expected = ['{ "type": "suite", "event": "started", "test_count": 7 }']
                for name, fields in results.items():
                    if show_output and name == "print_cout":
                        fields += ', "stdout": "printed to cout\\n"'
                    expected.append('{ "type": "test", "event": "started", "name": "%s" }' % name)
                    expected.append('{ "type": "test", "name": "%s", %s }' % (name, fields))
                expected.append('{ "type": "suite", "event": "failed", "passed": 2, "failed": 3, '
                                '"ignored": 2, "measured": 0, "filtered_out": %d, '
                                '"exec_time": T }' % (FIXTURE_COUNT - 7))
                self.assertEqual(self.lines(run), expected)

    def test_returned_failure_carries_its_message(self):
        run = self.fixture(*JSON, "--exact", "fail_returned", env=UNLOCK)
        self.assertRun(run, 101, None)
        self.events(run)
        self.assertEqual(self.lines(run)[2],
                         '{ "type": "test", "name": "fail_returned", "event": "failed", '
                         '"message": "returned failure" }')

    def test_uncaptured_output_falls_between_lines(self):
        run = self.fixture("--test-threads=1", *JSON, "--no-capture", "--exact", "print_cout",
                           env=UNLOCK)
        self.assertRun(run, 0, None)
        self.assertEqual(self.lines(run), [
            '{ "type": "suite", "event": "started", "test_count": 1 }',
            '{ "type": "test", "event": "started", "name": "print_cout" }',
            'printed to cout',
            '{ "type": "test", "name": "print_cout", "event": "ok" }',
            '{ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, '
            '"measured": 0, "filtered_out": %d, "exec_time": T }' % (FIXTURE_COUNT - 1)])

    def test_escaping_of_captured_output(self):
        run = self.fixture(*JSON, "--exact", "print_special_json", "--show-output", env=UNLOCK)
        self.assertRun(run, 0, None)
        events = self.events(run)
        escaped = ('quote \\" backslash \\\\ solidus / tab \\t cr \\r vt \\u000b ff \\f bs \\b '
                   'nul \\u0000 soh \\u0001 esc \\u001b us \\u001f del \\u007f letters '
                   '\u00e9\u00fc invalid \ufffd pair \ufffd( end \ufffd')
        self.assertEqual(run.out.splitlines()[2], '{ "type": "test", "name": "print_special_json",'
                         ' "event": "ok", "stdout": "%s" }' % escaped)
        self.assertEqual(events[2]["stdout"], JSON_SPECIAL_BYTES.decode("utf-8", "replace"))

    def test_execution_times_and_time_limit(self):
        run = self.fixture("--test-threads=1", *JSON, "--ensure-time", "--exact", "pass_plain",
                           "slow_unit::sleeps", env=UNLOCK)
        self.assertRun(run, 101, None)
        events = self.events(run)
        self.assertEqual(self.lines(run)[1:5], [
            '{ "type": "test", "event": "started", "name": "pass_plain" }',
            '{ "type": "test", "name": "pass_plain", "event": "ok", "exec_time": T }',
            '{ "type": "test", "event": "started", "name": "slow_unit::sleeps" }',
            '{ "type": "test", "name": "slow_unit::sleeps", "event": "failed", "exec_time": T, '
            '"reason": "time limit exceeded" }'])
        self.assertGreaterEqual(events[4]["exec_time"], 0.15)
        self.assertEqual((events[5]["event"], events[5]["failed"]), ("failed", 1))

    def test_long_running_between_start_and_result(self):
        run = self.fixture("--test-threads=2", *JSON, "--exact", "pass_plain", "slow_integration",
                           env=dict(UNLOCK, FIXTURE_LONG_RUNNING_MS="100"))
        self.assertRun(run, 0, None)
        events = self.events(run)
        notice = {"type": "test", "event": "timeout", "name": "slow_integration"}
        self.assertEqual(events.count(notice), 1, run.out)
        self.assertEqual(events.index(notice),
                         events.index({"type": "test", "name": "slow_integration",
                                       "event": "ok"}) - 1, run.out)

    def test_benchmark_lines(self):
        run = self.fixture("--test-threads=1", *JSON, "--bench", "bench_", env=UNLOCK)
        self.assertRun(run, 0, None)
        events = self.events(run)
        benches = {e["name"]: e for e in events if e["type"] == "bench"}
        self.assertEqual(sorted(benches), ["bench_copy_bytes", "bench_sum"])
        self.assertGreater(benches["bench_copy_bytes"].get("mib_per_second", 0), 0)
        self.assertNotIn("mib_per_second", benches["bench_sum"])
        self.assertEqual(events[-1]["measured"], 2)

    def test_fail_fast_counts_only_reported_outcomes(self):
        run = self.fixture("--test-threads=1", *JSON, "--fail-fast", "fail_", "pass_plain",
                           env=UNLOCK)
        self.assertRun(run, 101, None)
        events = self.events(run)
        self.assertEqual(events[0]["test_count"], 4)
        self.assertEqual([e["name"] for e in events if e.get("event") == "started"
                          and e["type"] == "test"], ["fail_raised"])
        self.assertEqual(self.lines(run)[-1], '{ "type": "suite", "event": "failed", "passed": 0, '
                         '"failed": 1, "ignored": 0, "measured": 0, "filtered_out": %d, '
                         '"exec_time": T }' % (FIXTURE_COUNT - 4))


# print_special_xml's output as CDATA: "]]>" and "<?" split across sections, line feeds as
# character references between sections, empty sections between line feeds dropped.
XML_SPECIAL_CDATA = (
    "<![CDATA[]]>&#xA;<![CDATA[leading line feed, ]]]]><![CDATA[> and <]]><![CDATA[?xml, "
    "\"quotes\" & <tags> \\ del \x7f cr \r crlf \r]]>&#xA;<![CDATA[invalid \ufffd]]>&#xA;&#xA;"
    "<![CDATA[doubled line feed]]>&#xA;<![CDATA[]]>")


class JunitDocument(E2ETestCase):
    HEAD = ('<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
            'package="test" id="0" errors="0" failures="%d" tests="%d" skipped="%d" >')
    TAIL = "<system-out/><system-err/></testsuite></testsuites>\n"

    def check_document(self, run):
        """The document is one line, well-formed, and readable by junitparser."""
        self.assertTrue(run.out.endswith("\n") and run.out.count("\n") == 1, run.describe())
        lint = subprocess.run(["xmllint", "--noout", "-"], input=run.out_bytes,
                              capture_output=True, timeout=harness.TIMEOUT_SECONDS)
        self.assertEqual((lint.returncode, lint.stderr), (0, b""), run.out)
        suites = list(junitparser.JUnitXml.fromstring(run.out_bytes))
        self.assertEqual(len(suites), 1)
        return suites[0]

    def test_logging_suite(self):
        run = self.logging("--test-threads=1", *JUNIT, env=UNLOCK)
        self.assertRun(run, 0, self.HEAD % (0, 5, 0) + "".join(
            '<testcase classname="integration" name="%s" time="0"/>' % n for n in LOGGING_NAMES)
            + self.TAIL)
        suite = self.check_document(run)
        self.assertEqual((suite.tests, suite.failures, suite.errors, suite.skipped), (5, 0, 0, 0))
        self.assertEqual([(c.classname, c.name, c.is_passed) for c in suite],
                         [("integration", n, True) for n in LOGGING_NAMES])

    def test_parallel_logging_suite(self):
        run = self.logging(*JUNIT, env=UNLOCK)
        self.assertRun(run, 0, None)
        suite = self.check_document(run)
        self.assertEqual(sorted(c.name for c in suite), LOGGING_NAMES)

    def test_fixture_outcomes(self):
        raised = raise_location("the check failed")[0]
        mismatch = raise_location("bad index")[0]
        entries = [
            '<testcase classname="integration" name="fail_raised" time="0">'
            '<failure type="assert"/><system-out><![CDATA[before the failure]]>&#xA;&#xA;'
            "<![CDATA[thread 'fail_raised' (TID) panicked at %s:%d:COL:]]>&#xA;"
            "<![CDATA[the check failed]]>&#xA;<![CDATA[note: set the environment variable "
            "DORVANE_BACKTRACE=1 to display a backtrace]]>&#xA;<![CDATA[]]></system-out>"
            "</testcase>" % (FIXTURE_SOURCE_PATH, raised),
            '<testcase classname="kind_doc/guide.md" name="example (line 3)" time="0"/>',
            '<testcase classname="integration" name="kind_integration" time="0"/>',
            '<testcase classname="kind_unit::inner" name="name" time="0"/>',
            '<testcase classname="unknown" name="kind_unknown" time="0"/>',
            '<testcase classname="integration" name="panic_text_mismatch" time="0">'
            '<failure message="panic did not contain expected string&#xA;      panic message: '
            '&quot;bad index&quot;&#xA; expected substring: &quot;overflow&quot;" type="assert"/>'
            "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'panic_text_mismatch' (TID) panicked "
            "at %s:%d:COL:]]>&#xA;<![CDATA[bad index]]>&#xA;<![CDATA[]]></system-out></testcase>"
            % (FIXTURE_SOURCE_PATH, mismatch),
            '<testcase classname="integration" name="pass_plain" time="0"/>',
            '<testcase classname="integration" name="print_cout" time="0"><system-out>'
            '<![CDATA[printed to cout]]>&#xA;<![CDATA[]]></system-out></testcase>',
            '<testcase classname="integration" name="print_special_xml" time="0"><system-out>'
            + XML_SPECIAL_CDATA + '</system-out></testcase>',
        ]
        run = self.fixture("--test-threads=1", *JUNIT, "--show-output", "fail_raised",
                           "ignore_", "kind_", "panic_text_mismatch",
                           "pass_plain", "print_cout", "print_special_xml", env=UNLOCK)
        self.assertRun(run, 101, self.HEAD % (2, 11, 2) + "".join(entries) + self.TAIL)
        suite = self.check_document(run)
        self.assertEqual((suite.tests, suite.failures, suite.errors, suite.skipped), (11, 2, 0, 2))
        cases = {c.name: c for c in suite}
        self.assertEqual(sorted(n for n, c in cases.items() if not c.is_passed),
                         ["fail_raised", "panic_text_mismatch"])
        self.assertEqual(cases["panic_text_mismatch"].result[0].message,
                         'panic did not contain expected string\n      panic message: '
                         '"bad index"\n expected substring: "overflow"')
        # XML readers turn a literal CR into LF; the LF after it is a character reference
        # outside the CDATA section, so CR LF reads as two line feeds.
        self.assertEqual(cases["print_special_xml"].system_out,
                         XML_SPECIAL_BYTES.decode("utf-8", "replace").replace("\r", "\n"))
        self.assertIn("the check failed\n", cases["fail_raised"].system_out)

        # Without --show-output an ok test's output is left out.
        run = self.fixture("--test-threads=1", *JUNIT, "--exact", "print_cout", env=UNLOCK)
        self.assertRun(run, 0, self.HEAD % (0, 1, 0) + '<testcase classname="integration" '
                       'name="print_cout" time="0"/>' + self.TAIL)

    def test_times_and_time_limit(self):
        run = self.fixture("--test-threads=1", *JUNIT, "--ensure-time", "--exact", "pass_plain",
                           "slow_unit::sleeps", env=UNLOCK)
        self.assertMatches(run, 101, re.escape(self.HEAD % (1, 2, 0)) +
                           r'<testcase classname="integration" name="pass_plain" '
                           r'time="0\.\d*[1-9]"/><testcase classname="slow_unit" name="sleeps" '
                           r'time="0\.\d*[1-9]"><failure type="timeout"/></testcase>' +
                           re.escape(self.TAIL))
        suite = self.check_document(run)
        self.assertGreaterEqual({c.name: c for c in suite}["sleeps"].time, 0.15)

    def test_benchmark_entry(self):
        run = self.fixture("--test-threads=1", *JUNIT, "--bench", "--exact", "bench_sum",
                           env=UNLOCK)
        self.assertMatches(run, 0, re.escape(self.HEAD % (0, 1, 0)) +
                           r'<testcase classname="benchmark::integration" name="bench_sum" '
                           r'time="(?:0|[1-9]\d*)(?:\.\d*[1-9])?" />' + re.escape(self.TAIL))
        self.check_document(run)

    def test_uncaptured_output_lands_after_the_declaration(self):
        run = self.fixture("--test-threads=1", *JUNIT, "--no-capture", "--exact", "print_cout",
                           env=UNLOCK)
        head = self.HEAD % (0, 1, 0)
        declaration = '<?xml version="1.0" encoding="UTF-8"?>'
        self.assertRun(run, 0, declaration + "printed to cout\n" + head[len(declaration):] +
                       '<testcase classname="integration" name="print_cout" time="0"/>' +
                       self.TAIL)

    def test_returned_failure_carries_its_message(self):
        run = self.fixture(*JUNIT, "--exact", "fail_returned", env=UNLOCK)
        self.assertRun(run, 101, self.HEAD % (1, 1, 0) + '<testcase classname="integration" '
                       'name="fail_returned" time="0"><failure message="returned failure" '
                       'type="assert"/></testcase>' +
                       self.TAIL)

    def test_fail_fast_keeps_the_selected_count(self):
        run = self.fixture("--test-threads=1", *JUNIT, "--fail-fast", "panic_any_passes",
                           "pass_plain", env=UNLOCK)
        self.assertRun(run, 101, self.HEAD % (1, 2, 0) + '<testcase classname="integration" '
                       'name="panic_any_passes" time="0"><failure message="test did not panic '
                       'as expected at %s:%d:14" type="assert"/></testcase>'
                       % (FIXTURE_SOURCE_PATH, span_line("panic_any_passes")) + self.TAIL)
        self.check_document(run)


if __name__ == "__main__":
    harness.main()
