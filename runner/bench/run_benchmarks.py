#!/usr/bin/env python3
"""Runs the benchmark programs of a build and prints their figures as a table of ratios to the
floors measured in the same run. Nothing here fails on time.

    run_benchmarks.py BUILD_DIR [--cpu N] [--quick]

--cpu picks the processor of the pinned measurements (default 7, or the last one there is);
--quick takes fewer rounds, for a look rather than a figure to quote.
"""

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time


def spawn(argv, env=None, stdout=None):
    """Runs argv to its end; (wall seconds, peak resident kB, stderr text)."""
    with tempfile.TemporaryFile() as err:
        out = stdout if stdout is not None else subprocess.DEVNULL
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace")
        if proc.returncode != 0:
            sys.exit(f"{' '.join(argv)} ended with status {proc.returncode}:\n{text}")
        return wall, usage.ru_maxrss, text


def peak_kb(pid):
    """The peak resident size of a running process so far (VmHWM), in kB; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            return [int(child) for child in children.read().split()]
    except OSError:
        return []


def spawn_peaks(argv, env, errors=None):
    """Runs argv to its end; the peak resident kB of the process, of the largest process it
    started (0 when none) and of the larger of the two. This script is made the reaper of the
    processes the program leaves behind, so that a worker that outlives its parent is waited for
    here; the children's peaks are read from /proc while they run, every millisecond. The
    program's standard error goes to the file errors (discarded when None)."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL if errors is None else errors,
                            stdin=subprocess.DEVNULL, env=env)
    parent, children = 0, {}
    while True:
        for child in children_of(proc.pid):
            children[child] = max(children.get(child, 0), peak_kb(child))
        for child in children:
            children[child] = max(children[child], peak_kb(child))
        parent = max(parent, peak_kb(proc.pid))
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        time.sleep(0.001)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} ended with status {os.waitstatus_to_exitcode(status)}")
    # What the parent did not wait for is this script's now.
    for child in children:
        try:
            _, _, child_usage = os.wait4(child, 0)
            children[child] = max(children[child], child_usage.ru_maxrss)
        except ChildProcessError:
            pass  # the parent waited for it: its peak is in the parent's figure below
    libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
    largest_child = max(children.values(), default=0)
    return parent, largest_child, max(usage.ru_maxrss, largest_child)


def figures(text):
    found = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "figure":
            found[parts[1]] = float(parts[2])
    return found


class Table:
    """Rows measured twice, supervised (the default) and in one process; the floor and the ratio
    are the supervised run's, the in-process ratio to its own floor follows in brackets."""

    def __init__(self):
        self.rows = []

    def add(self, what, value, floor_name, floor, goal, unit):
        self.rows.append((what, value, floor_name, floor, goal, unit))

    def print(self, in_process):
        print("| what | supervised | in one process | floor / peer | ratio | goal |")
        print("|---|---|---|---|---|---|")
        for row, alone in zip(self.rows, in_process.rows):
            what, value, floor_name, floor, goal, unit = row
            ratio = value / floor if floor else float("nan")
            alone_ratio = alone[1] / alone[3] if alone[3] else float("nan")
            verdict = "" if goal is None else (" ok" if ratio <= goal else " not met")
            goal_text = "" if goal is None else f"<= {goal:.2f}x{verdict}"
            print(f"| {what} | {fmt(value, unit)} | {fmt(alone[1], unit)} ({alone_ratio:.2f}x) | "
                  f"{floor_name}: {fmt(floor, unit)} | {ratio:.2f}x | {goal_text} |")


def fmt(value, unit):
    if unit == "us":
        return f"{value:.1f} µs"
    if unit == "ms":
        return f"{value * 1e3:.1f} ms"
    if unit == "MB":
        return f"{value / 1024:.1f} MB" if value else "none"
    return f"{value:.3g}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    bench = os.path.join(args.build, "runner", "bench")
    logging_tests = os.path.join(args.build, "crates", "app", "logging_tests")
    cpus = sorted(os.sched_getaffinity(0))
    cpu = args.cpu if args.cpu is not None else (7 if 7 in cpus else cpus[-1])
    env = dict(os.environ, DORVANE_UNSTABLE_OPTIONS="1")
    env.pop("DORVANE_TEST_THREADS", None)
    env.pop("DORVANE_TEST_NOCAPTURE", None)
    if args.quick:
        env.update(BENCH_ROUNDS="3", BENCH_TESTS="1000")
    print(f"benchmarks of {args.build} ({len(cpus)} processors, pinned runs on {cpu})",
          file=sys.stderr)
    supervised = measure(args, bench, logging_tests, cpu, env)
    alone = measure(args, bench, logging_tests, cpu, dict(env, DORVANE_TEST_IN_PROCESS="1"))
    supervised.print(alone)


def measure(args, bench, logging_tests, cpu, env):
    """Every row, with the runner's tests in the mode env says; the floors beside them."""
    repeats = 3 if args.quick else 5
    table = Table()

    # Per-test cost against the thread floors.
    pinned = figures(spawn(["taskset", "-c", str(cpu), os.path.join(bench, "runner_overhead"),
                            "pinned"], env)[2])
    free = figures(spawn([os.path.join(bench, "runner_overhead"), "unpinned"], env)[2])
    table.add("trivial test, `--test-threads=1`, pinned", pinned["serial_pinned_us"],
              "bare thread, 2 MiB stack and name", pinned["named_thread_pinned_us"], 1.1, "us")
    table.add(f"trivial test, default threads ({int(free['processors'])})",
              free["default_threads_us"], "bare threads in flight", free["threads_in_flight_us"],
              1.1, "us")
    table.add("1,000 tests × 1 ms CPU, default threads", free["busy_default_threads_s"],
              "bare threads in flight", free["busy_threads_in_flight_s"], 1.1, "ms")
    table.add("trivial test, `--test-threads=1`, unpinned", free["serial_us"],
              "std::thread create+join", free["std_thread_us"], 0.8, "us")
    for name, key in (("pretty", "serial_pretty_pinned_us"), ("json", "serial_json_pinned_us"),
                      ("junit", "serial_junit_pinned_us")):
        extra = pinned[key] - pinned["serial_pinned_us"]
        table.add(f"{name} report, pinned (terse +{extra:.2f} µs; goal +2 µs)", pinned[key],
                  "terse", pinned["serial_pinned_us"], None, "us")

    # Memory at 100,000 trivial tests, against GoogleTest.
    # Each process is held to GoogleTest's one: the parent, and the worker that runs the tests
    # (none in one process).
    runner_rss, parent_rss, worker_rss, peer_rss = [], [], [], []
    gtest_peer = os.path.join(bench, "gtest_peer")
    have_peer = os.path.exists(gtest_peer)
    memory_env = dict(env, BENCH_TESTS="100000")
    for _ in range(2 if args.quick else 3):
        parent, worker, larger = spawn_peaks([os.path.join(bench, "trivial_tests"), "-q"],
                                             memory_env)
        runner_rss.append(larger)
        parent_rss.append(parent)
        worker_rss.append(worker)
        if have_peer:
            peer_rss.append(spawn([gtest_peer], memory_env)[1])
    if have_peer:
        peer = statistics.median(peer_rss)
        table.add("memory, 100,000 trivial tests (peak RSS, the larger process)",
                  statistics.median(runner_rss), "GoogleTest", peer, 1.0, "MB")
        table.add("the same: the parent process", statistics.median(parent_rss), "GoogleTest",
                  peer, 1.0, "MB")
        table.add("the same: the worker process", statistics.median(worker_rss), "GoogleTest",
                  peer, 1.0, "MB")

    # 100 MiB captured, against copying it into memory once.
    samples = {"copy": [], "run": [], "show": []}
    for _ in range(repeats):
        for key, extra in (("copy", ["copy"]), ("run", ["run", "-q"]),
                           ("show", ["run", "-q", "--show-output"])):
            # The larger process's peak: a worker's shared output pages count where it writes
            # them, the parent's where it reads them.
            with tempfile.TemporaryFile() as errors:
                _, _, rss = spawn_peaks([os.path.join(bench, "capture_bench")] + extra, env,
                                        errors)
                errors.seek(0)
                text = errors.read().decode()
            samples[key].append((figures(text)["capture_seconds"], rss))
    copy_s = statistics.median(s for s, _ in samples["copy"])
    copy_rss = statistics.median(r for _, r in samples["copy"])
    for key, what in (("run", "one test writing 100 MiB, captured"),
                      ("show", "the same with `--show-output`")):
        table.add(what + ": time", statistics.median(s for s, _ in samples[key]),
                  "copying 100 MiB once", copy_s, 1.5, "ms")
        table.add(what + ": peak RSS (the larger process)", statistics.median(r for _, r in samples[key]),
                  "copying 100 MiB once", copy_rss, 1.3, "MB")

    # 1,000,000 lines with --no-capture into a file, against C stdio line-buffered (as the
    # runner's standard output is) in the same process.
    with tempfile.TemporaryFile() as out:
        lines = figures(spawn([os.path.join(bench, "nocapture_bench")], env, stdout=out)[2])
    table.add("1M lines with `--no-capture` to a file", lines["nocapture_lines_seconds"],
              "C stdio line-buffered, same process", lines["stdio_lines_seconds"], 1.5, "ms")

    # Listing start-up, against GoogleTest's listing of five tests.
    if have_peer and os.path.exists(logging_tests):
        listing, peer = [], []
        list_env = dict(env, BENCH_TESTS="5")
        for _ in range(60 if args.quick else 200):
            listing.append(spawn([logging_tests, "--list"], list_env)[0])
            peer.append(spawn([gtest_peer, "--gtest_list_tests"], list_env)[0])
        table.add("`logging_tests --list` process", statistics.median(listing),
                  "GoogleTest, 5 tests", statistics.median(peer), 1.0, "ms")
        # One test, as a CTest entry runs it; beside it, in the same rounds, the least a process
        # costs without the runner: writing a line, and a copy of itself that runs one thread.
        floor_program = os.path.join(bench, "process_floor")
        have_floor = os.path.exists(floor_program)
        entry, peer_entry, line, copy_thread = [], [], [], []
        for _ in range(60 if args.quick else 200):
            entry.append(spawn([os.path.join(bench, "trivial_tests"), "--exact",
                                "trivial_000000"], list_env)[0])
            peer_entry.append(spawn([gtest_peer, "--gtest_filter=Peer.trivial_000000"],
                                    list_env)[0])
            if have_floor:
                line.append(spawn([floor_program, "line"], list_env)[0])
                copy_thread.append(spawn([floor_program, "copy-thread"], list_env)[0])
        table.add("one-test process (a CTest entry)", statistics.median(entry),
                  "GoogleTest, one test", statistics.median(peer_entry), 1.0, "ms")
        if have_floor:
            table.add("no runner: a C++ process writing one line", statistics.median(line),
                      "GoogleTest, one test", statistics.median(peer_entry), None, "ms")
            table.add("no runner: the same with a copy that runs one thread",
                      statistics.median(copy_thread), "GoogleTest, one test",
                      statistics.median(peer_entry), None, "ms")
    return table


if __name__ == "__main__":
    main()
