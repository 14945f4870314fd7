"""The JUnit documents of XML_OUTPUT_FILE as two common readers from npm read them:
junit-report-merger (jrm) merges the shards' files into one document, and xunit-viewer renders
it; the merged totals and the viewer's count of passed, skipped and failed tests must be the
run's.

  junit_readers.py --fixture EXE          runs EXE in three shards and checks their files
  junit_readers.py --expect T,F,S FILE... checks the files against T tests, F failures, S skipped

The readers are those tools/install-packages readers puts in DORVANE_NPM_DIR (default
~/.cache/dorvane-npm); without them the check is skipped (exit status 77)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

SKIPPED = 77


def tool(name):
    directory = os.environ.get("DORVANE_NPM_DIR") or os.path.expanduser("~/.cache/dorvane-npm")
    path = os.path.join(directory, "node_modules", ".bin", name)
    return path if os.access(path, os.X_OK) else None


def check(files, tests, failures, skipped, scratch):
    merged = os.path.join(scratch, "merged.xml")
    subprocess.run([tool("jrm"), merged, *files], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    root = ElementTree.parse(merged).getroot()
    got = tuple(int(root.get(key)) for key in ("tests", "failures", "skipped"))
    problems = []
    if got != (tests, failures, skipped):
        problems.append("merged totals (tests, failures, skipped) %s, not %s"
                        % (got, (tests, failures, skipped)))
    cases = root.findall(".//testcase")
    if len(cases) != tests:
        problems.append("%d test cases in the merged document, not %d" % (len(cases), tests))
    viewer = subprocess.run([tool("xunit-viewer"), "-r", merged, "-c", "-n", "-C", "false"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                            cwd=scratch)
    text = viewer.stdout.decode("utf-8", "replace")
    counts = {kind: int(n) for n, kind in re.findall(r"(\d+) (passed|skipped|failure)", text)}
    expected = {"passed": tests - failures - skipped, "skipped": skipped, "failure": failures}
    if any(counts.get(kind, 0) != n for kind, n in expected.items()):
        problems.append("xunit-viewer counts %s, not %s" % (counts, expected))
    for problem in problems:
        print("junit readers: " + problem, file=sys.stderr)
    if not problems:
        print("junit readers: %d files merged: %d tests, %d failures, %d skipped"
              % (len(files), tests, failures, skipped))
    return not problems


def fixture_shards(exe, scratch):
    """Runs the fixture in three shards; their files and the totals its own listing gives."""
    listing = subprocess.run([exe, "--list", "--format", "terse"], stdout=subprocess.PIPE,
                             check=True, timeout=60).stdout.decode()
    ignored = subprocess.run([exe, "--list", "--format", "terse", "--ignored"],
                             stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
    tests = len([line for line in listing.splitlines()
                 if line.endswith((": test", ": benchmark"))])
    skipped = len([line for line in ignored.splitlines() if line.endswith(": test")])
    files, failures = [], 0
    for index in range(3):
        path = os.path.join(scratch, "shard-%d.xml" % index)
        run = subprocess.run([exe, "--test-threads=2"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=120,
                             env={**os.environ, "TEST_TOTAL_SHARDS": "3",
                                  "TEST_SHARD_INDEX": str(index), "XML_OUTPUT_FILE": path})
        summary = re.search(rb"(\d+) failed;", run.stdout)
        failures += int(summary.group(1))
        files.append(path)
    return files, tests, failures, skipped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture")
    parser.add_argument("--expect")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if not tool("jrm") or not tool("xunit-viewer"):
        print("junit readers: not installed (tools/install-packages readers): skipped",
              file=sys.stderr)
        sys.exit(SKIPPED)
    scratch = tempfile.mkdtemp(prefix="dorvane-readers-")
    try:
        if args.fixture:
            files, tests, failures, skipped = fixture_shards(args.fixture, scratch)
        else:
            tests, failures, skipped = (int(n) for n in args.expect.split(","))
            files = args.files
        sys.exit(0 if check(files, tests, failures, skipped, scratch) else 1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
