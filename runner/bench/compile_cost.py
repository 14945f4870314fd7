#!/usr/bin/env python3
"""The build cost of writing tests with <dorvane/test.hpp>, beside GoogleTest, Catch2 and doctest
from Debian's packages (tools/install-packages compile-bench):

- the header alone: one translation unit that includes it and nothing else, at -O0;
- 1,000 tests of 3 checks each in one file, compiled at -O0 and at -O2;
- that file linked with each framework's main at -O2 and stripped: the binary's size.

    compile_cost.py BUILD_DIR [--tests N] [--rounds R] [--cxx g++]

BUILD_DIR is a build of this project (its runner libraries, libdorvane_*.a, are linked). Times are
the median of R rounds (default 3; the -O2 compiles take one). Nothing here fails on time."""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = os.path.join(HERE, "..", "include")

FRAMEWORKS = {
    "dorvane": {
        "header": "#include <dorvane/test.hpp>\n",
        "test": "DORVANE_TEST(test_{i}) {{\n  const int v = {i} + 1;\n"
                "  DORVANE_CHECK_EQ(v, {i} + 1);\n  DORVANE_CHECK(v > 0);\n"
                "  DORVANE_CHECK_NE(v, 0);\n}}\n",
        "main": None,
    },
    "googletest": {
        "header": "#include <gtest/gtest.h>\n",
        "test": "TEST(Suite, test_{i}) {{\n  const int v = {i} + 1;\n  EXPECT_EQ(v, {i} + 1);\n"
                "  EXPECT_TRUE(v > 0);\n  EXPECT_NE(v, 0);\n}}\n",
        "main": None,
    },
    "catch2": {
        "header": "#include <catch2/catch.hpp>\n",
        "test": "TEST_CASE(\"test_{i}\") {{\n  const int v = {i} + 1;\n  CHECK(v == {i} + 1);\n"
                "  CHECK(v > 0);\n  CHECK(v != 0);\n}}\n",
        "main": "#define CATCH_CONFIG_MAIN\n#include <catch2/catch.hpp>\n",
    },
    "doctest": {
        "header": "#include <doctest/doctest.h>\n",
        "test": "TEST_CASE(\"test_{i}\") {{\n  const int v = {i} + 1;\n  CHECK_EQ(v, {i} + 1);\n"
                "  CHECK(v > 0);\n  CHECK_NE(v, 0);\n}}\n",
        "main": "#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN\n#include <doctest/doctest.h>\n",
    },
}


def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(argv), done.stderr.decode(errors="replace")))
    return seconds


def median_time(argv, rounds):
    return statistics.median(timed(argv) for _ in range(rounds))


def link_flags(name, build):
    if name == "dorvane":
        libraries = sorted(glob.glob(os.path.join(build, "runner", "libdorvane_*.a")))
        main = [lib for lib in libraries if lib.endswith("runner_main.a")]
        rest = [lib for lib in libraries if lib not in main]
        return main + ["-Wl,--start-group"] + rest + ["-Wl,--end-group", "-pthread", "-ldl"]
    if name == "googletest":
        return ["-lgtest_main", "-lgtest", "-pthread"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--tests", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cxx", default="g++")
    args = parser.parse_args()
    cxx = [args.cxx, "-std=c++20", "-I" + INCLUDE]
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, framework in FRAMEWORKS.items():
            header = os.path.join(scratch, name + "_header.cpp")
            suite = os.path.join(scratch, name + "_suite.cpp")
            with open(header, "w", encoding="utf-8") as out:
                out.write(framework["header"])
            with open(suite, "w", encoding="utf-8") as out:
                out.write(framework["header"])
                out.writelines(framework["test"].format(i=i) for i in range(args.tests))
            objects = os.path.join(scratch, name)
            header_s = median_time(cxx + ["-O0", "-c", header, "-o", objects + "_h.o"],
                                   args.rounds)
            o0 = median_time(cxx + ["-O0", "-c", suite, "-o", objects + "_0.o"], args.rounds)
            o2 = timed(cxx + ["-O2", "-c", suite, "-o", objects + "_2.o"])
            link = [objects + "_2.o"]
            if framework["main"]:
                main_source = os.path.join(scratch, name + "_main.cpp")
                with open(main_source, "w", encoding="utf-8") as out:
                    out.write(framework["main"])
                subprocess.run(cxx + ["-O2", "-c", main_source, "-o", objects + "_main.o"],
                               check=True)
                link.append(objects + "_main.o")
            binary = objects + "_bin"
            subprocess.run(cxx + ["-O2"] + link + link_flags(name, args.build) +
                           ["-o", binary], check=True)
            subprocess.run(["strip", binary], check=True)
            rows.append((name, header_s, o0, o2, os.path.getsize(binary)))
    print("%d tests x 3 checks in one file, %s; times in seconds (median of %d; -O2 once)"
          % (args.tests, args.cxx, args.rounds))
    print("%-11s %13s %9s %9s %16s" % ("", "header -O0", "-O0", "-O2", "stripped bytes"))
    doctest = next(row for row in rows if row[0] == "doctest")
    for name, header_s, o0, o2, size in rows:
        print("%-11s %13.2f %9.2f %9.2f %16d" % (name, header_s, o0, o2, size))
    dorvane = rows[0]
    print("dorvane / doctest: -O0 %.2f, -O2 %.2f" % (dorvane[2] / doctest[2], dorvane[3] / doctest[3]))


if __name__ == "__main__":
    main()
