#!/usr/bin/env python3
"""Runs the writing_tests executable with one test thread and compares its report with
expected_report.txt: thread ids, the source's folder and the run's time are left out of both.
Usage: check_report.py WRITING_TESTS [EXPECTED_REPORT]"""
import difflib
import os
import re
import subprocess
import sys


def normalised(text):
    text = re.sub(r"' \(\d+\) panicked at [^\n]*?writing_tests\.cpp:",
                  "' (TID) panicked at writing_tests.cpp:", text)
    return re.sub(r"finished in \d+\.\d+s", "finished in TIME", text)


def main():
    exe = sys.argv[1]
    expected_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "expected_report.txt")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DORVANE_", "TEST_"))}
    env.pop("XML_OUTPUT_FILE", None)
    run = subprocess.run([exe, "--test-threads=1"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env, timeout=120, check=False)
    report = normalised(run.stdout.decode("utf-8"))
    with open(expected_path, encoding="utf-8") as expected_file:
        expected = expected_file.read()
    failed = False
    if run.returncode != 101:
        print("exit status %d instead of 101" % run.returncode)
        failed = True
    if run.stderr:
        print("standard error: %r" % run.stderr.decode("utf-8", "replace"))
        failed = True
    if report != expected:
        sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True),
                                                   report.splitlines(True),
                                                   "expected_report.txt", "report"))
        failed = True
    print("report differs" if failed else "report as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
