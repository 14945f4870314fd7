"""Reports that cannot be written: standard output on a full device, closed, or a pipe whose
reader has gone. The runner names the error on standard error and exits with 101; it never
hangs and never dies of a signal."""

import os

import harness
from harness import UNLOCK, UNSTABLE, E2ETestCase

ERROR = "error: io error when listing tests: %s\n"
FULL = ERROR % harness.os_error("full device")
CLOSED = ERROR % harness.os_error("closed stdout")
BROKEN_PIPE = ERROR % harness.os_error("broken pipe")

# Listing and running, in every report format, and the help text; the first write already fails.
COMMANDS = [
    ["--list"],
    ["--list", *UNSTABLE, "--format=json"],
    [],
    ["-q"],
    [*UNSTABLE, "--format=json"],
    [*UNSTABLE, "--format=junit"],
    ["--help"],
    ["-h", "--format=bogus"],
]


class UnwritableOutput(E2ETestCase):
    def test_full_device(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                with open("/dev/full", "wb") as device:
                    run = self.logging(*args, env=UNLOCK, stdout=device)
                self.assertRun(run, 101, None, FULL)

    def test_closed_stdout(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                run = self.logging(*args, env=UNLOCK, stdout=None,
                                   preexec_fn=lambda: os.close(1))
                self.assertRun(run, 101, None, CLOSED)

    def test_pipe_closed_by_its_reader(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    run = self.logging(*args, env=UNLOCK, stdout=writer)
                finally:
                    os.close(writer)
                self.assertRun(run, 101, None, BROKEN_PIPE)


if __name__ == "__main__":
    harness.main()
