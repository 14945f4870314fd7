"""The HTML report in a real browser: Debian's Chromium, headless, loads the report of a fixture
run; the DOM it ends with shows the counts, one bar per test that ran, an entry per failure, the
crash and the new worker; a filter given in the link hides what does not match; driven through
playwright-core (when tools/install-packages readers has put it in), a hover names a bar's test, a
click brings its entry into view and typing filters; a run of 10,000 tests stays small and
renders quickly. With --picture PATH the screenshot of the fixture report
is kept there (the one in docs/ comes from it).

Chromium is the one DORVANE_CHROMIUM names, else chromium on PATH; without one the test is
skipped (exit status 77)."""

import argparse
import html.parser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SKIPPED = 77


def find_playwright():
    """playwright-core as tools/install-packages readers puts it, else None."""
    directory = os.environ.get("DORVANE_NPM_DIR") or os.path.expanduser("~/.cache/dorvane-npm")
    path = os.path.join(directory, "node_modules", "playwright-core")
    return path if os.path.exists(os.path.join(path, "package.json")) else None


def find_chromium():
    named = os.environ.get("DORVANE_CHROMIUM")
    if named:
        return named
    return shutil.which("chromium") or shutil.which("chromium-browser")


def chromium_command(chromium, profile, *extra):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--hide-scrollbars", "--window-size=1440,1100"]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        command.append("--no-sandbox")
    return command + list(extra)


def run_in_group(command, timeout):
    """(status, standard output, standard error) of the command, run in a process group of its
    own that ends with the call, whatever it left running (a browser)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run_chromium(chromium, *extra, timeout=90):
    """Chromium's standard output for the arguments."""
    with tempfile.TemporaryDirectory() as profile:
        return run_in_group(chromium_command(chromium, profile, *extra), timeout)[1]


class Dom(html.parser.HTMLParser):
    """The elements of a dumped DOM that the checks read: tag, attributes, text inside."""

    def __init__(self, text):
        super().__init__()
        self.elements = []
        self.open = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "text": ""}
        self.elements.append(element)
        if tag not in ("rect", "line", "input", "meta", "br", "path", "i"):
            self.open.append(element)

    def handle_startendtag(self, tag, attrs):
        self.elements.append({"tag": tag, "attrs": dict(attrs), "text": ""})

    def handle_endtag(self, tag):
        for i in range(len(self.open) - 1, -1, -1):
            if self.open[i]["tag"] == tag:
                del self.open[i:]
                break

    def handle_data(self, data):
        for element in self.open:
            element["text"] += data

    def with_class(self, name, tag=None):
        return [e for e in self.elements if name in e["attrs"].get("class", "").split()
                and (tag is None or e["tag"] == tag)]

    def by_id(self, ident):
        return next((e for e in self.elements if e["attrs"].get("id") == ident), None)


class HtmlReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium = find_chromium()
        cls.tmp = tempfile.mkdtemp(prefix="dorvane-html-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def fixture_report(self, name, *args, env=None):
        path = os.path.join(self.tmp, name)
        run = subprocess.run([ARGS.fixture, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120,
                             env={**os.environ, **(env or {}), "DORVANE_HTML_REPORT": path})
        self.assertEqual(run.returncode, 101, run.stderr.decode())
        # No temporary file is left beside the report.
        self.assertEqual([n for n in os.listdir(self.tmp) if n.endswith(".tmp")], [])
        return path, run

    def dom_of(self, path, fragment=""):
        return Dom(run_chromium(self.chromium, "--dump-dom", "file://" + path + fragment))

    def test_the_fixture_report_in_the_browser(self):
        path, run = self.fixture_report("fixture.html", "--test-threads=4")
        dom = self.dom_of(path)
        counts = {e["attrs"]["id"][6:]: re.match(r"\d+", e["text"].strip()).group()
                  for e in dom.elements if e["attrs"].get("id", "").startswith("count-")}
        # 48 tests: one ignored, two failing, one crashing.
        self.assertEqual(counts, {"total": "48", "passed": "44", "failed": "3", "ignored": "1",
                                  "measured": "0", "filtered": "0"})
        bars = dom.with_class("bar", "rect")
        self.assertEqual(len(bars), 47)
        # A click on a bar goes to the element with the test's id: its failure or its row.
        for bar in bars:
            self.assertIsNotNone(dom.by_id("t" + bar["attrs"]["data-i"]), bar)
        crashed = dom.with_class("o5", "rect")
        self.assertEqual(len(crashed), 1)
        self.assertEqual(len(dom.with_class("restart", "line")), 1)
        failures = dom.with_class("failure", "article")
        self.assertEqual(sorted(f["attrs"]["data-name"] for f in failures),
                         ["parser::case_00007", "storage::case_00011", "storage::case_00020"])
        texts = {f["attrs"]["data-name"]: f["text"] for f in failures}
        self.assertIn("test 'storage::case_00020' crashed:", texts["storage::case_00020"])
        self.assertIn("about to dereference the cache", texts["storage::case_00020"])
        self.assertIn("check failed: reply.status == 200", texts["parser::case_00007"])
        self.assertIn("retrying once", texts["parser::case_00007"])
        self.assertIn("checksum mismatch", texts["storage::case_00011"])
        self.assertIn("needs a network namespace", dom.by_id("ignored")["text"])
        self.assertEqual(len(dom.by_id("all-rows") and
                             [e for e in dom.elements if e["tag"] == "tr"
                              and e["attrs"].get("id", "")[:1] in "tr"
                              and e["attrs"].get("id", "")[1:].isdigit()]), 48)
        # Nothing is fetched: no element names a source outside the page.
        self.assertFalse([e for e in dom.elements
                          if any(k in e["attrs"] for k in ("src", "href"))
                          and not e["attrs"].get("href", "#").startswith("#")])
        if ARGS.picture:
            shot = os.path.join(self.tmp, "fixture.png")
            run_chromium(self.chromium, "--screenshot=" + shot, "file://" + path)
            shutil.copyfile(shot, ARGS.picture)
        shot = os.path.join(self.tmp, "shot.png")
        run_chromium(self.chromium, "--screenshot=" + shot, "file://" + path)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(shot), 20000)

    def test_a_filter_in_the_link_hides_what_does_not_match(self):
        path, _ = self.fixture_report("filtered.html", "--test-threads=4")
        dom = self.dom_of(path, "#filter=parser::")
        shown = [e for e in dom.elements if e["tag"] == "tr" and "hidden" not in e["attrs"]
                 and e["attrs"].get("id", "")[1:].isdigit()]
        self.assertEqual(len(shown), 16)
        self.assertEqual(len(dom.with_class("dim", "rect")), 47 - 16)
        visible = [f["attrs"]["data-name"] for f in dom.with_class("failure", "article")
                   if "hidden" not in f["attrs"]]
        self.assertEqual(visible, ["parser::case_00007"])

    @unittest.skipUnless(find_playwright(), "no playwright-core (tools/install-packages readers)")
    def test_hover_click_and_filter_as_a_person_does(self):
        path, _ = self.fixture_report("driven.html", "--test-threads=4")
        status, out, err = run_in_group(
            ["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "interact.js"),
             find_playwright(), self.chromium, "file://" + path], timeout=120)
        self.assertEqual(status, 0, err)
        seen = json.loads(out.strip().splitlines()[-1])
        self.assertEqual(seen["requests"], [])
        # The first failed bar: its test named with its outcome and times; a click brings its
        # failure entry into view.
        self.assertTrue(seen["tipVisible"])
        self.assertRegex(seen["tip"], r"^(parser::case_00007|storage::case_00011)\nfailed")
        self.assertRegex(seen["tip"], r"from .+ to .+, thread \d")
        self.assertEqual(seen["hit"], ["t" + seen["failedIndex"]])
        self.assertTrue(seen["hitInView"])
        self.assertEqual(seen["matches"], "16 of 48")
        self.assertEqual(seen["dimmed"], 47 - 16)

    def test_ten_thousand_tests(self):
        path, _ = self.fixture_report("many.html", "--test-threads=8",
                                      env={"HTML_FIXTURE_TESTS": "10000",
                                           "HTML_FIXTURE_QUICK": "1"})
        self.assertLess(os.path.getsize(path), 5 * 1024 * 1024)
        dom = self.dom_of(path)
        self.assertEqual(len(dom.with_class("bar", "rect")), 9999)
        rendered = int(next(e for e in dom.elements if e["tag"] == "html")
                       ["attrs"]["data-rendered-ms"])
        self.assertLess(rendered, 2000)
        print("10,000 tests: %d bytes, rendered in %d ms" % (os.path.getsize(path), rendered),
              file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--picture")
    ARGS, rest = parser.parse_known_args()
    if not find_chromium():
        print("no chromium on PATH and DORVANE_CHROMIUM unset: skipped", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
