"""Colour in the console report: the bytes a terminal description prescribes, the built-in
description of the mintty console, and plain text whenever no colour applies."""

import os
import pty
import select
import shutil
import subprocess
import tty

import harness
from harness import FIXTURE_COUNT, UNLOCK, UNSTABLE, E2ETestCase, running

ESC = "\x1b"


def tput(*args):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent"}
    done = subprocess.run(["tput", "-T", "xterm", *args], capture_output=True, check=True,
                          env=env, timeout=harness.TIMEOUT_SECONDS)
    return done.stdout.decode()


def coloured_report(setaf, reset):
    """The one-thread report of ignore_plain, panic_any_passes and pass_plain."""
    green, red, yellow = setaf(2), setaf(1), setaf(3)
    note = "note: test did not panic as expected at %s:%d:14" % (
        harness.FIXTURE_SOURCE_PATH, harness.span_line("panic_any_passes"))
    return (running(3) +
            "test ignore_plain ... " + yellow + "ignored" + reset + "\n" +
            "test panic_any_passes - should panic ... " + red + "FAILED" + reset + "\n" +
            "test pass_plain ... " + green + "ok" + reset + "\n" +
            "\nfailures:\n\n---- panic_any_passes stdout ----\n" + note + "\n" +
            "\nfailures:\n    panic_any_passes\n" +
            "\ntest result: " + red + "FAILED" + reset +
            ". 1 passed; 1 failed; 1 ignored; 0 measured; %d filtered out; finished in T.TTs\n\n"
            % (FIXTURE_COUNT - 3))


def pass_plain_reports():
    """The one-thread report of pass_plain alone, in xterm's colours and plain."""
    green, reset = tput("setaf", "2"), tput("sgr0")
    coloured = (running(1) + "test pass_plain ... " + green + "ok" + reset + "\n" +
                "\ntest result: " + green + "ok" + reset + ". 1 passed; 0 failed; "
                "0 ignored; 0 measured; %d filtered out; finished in T.TTs\n\n"
                % (FIXTURE_COUNT - 1))
    return coloured, coloured.replace(green, "").replace(reset, "")


class Colour(E2ETestCase):
    ARGS = ("--test-threads=1", "--exact", "ignore_plain", "panic_any_passes", "pass_plain")

    def environment(self, extra=None):
        # The terminfo search starts in the home directory; keep the user's own out of it.
        return super().environment(dict({"HOME": self.tmp}, **(extra or {})))

    def test_terminfo_sequences_for_xterm(self):
        run = self.fixture("--color=always", *self.ARGS, env={"TERM": "xterm"})
        self.assertRun(run, 101, coloured_report(lambda n: tput("setaf", str(n)), tput("sgr0")))

    def test_entry_found_under_the_hexadecimal_directory(self):
        terminfo = os.path.join(self.tmp, "terminfo")
        os.makedirs(os.path.join(terminfo, "78"))
        sources = [os.path.join(d, "x", "xterm") for d in ("/etc/terminfo", "/lib/terminfo",
                                                            "/usr/share/terminfo")]
        shutil.copy(next(p for p in sources if os.path.exists(p)),
                    os.path.join(terminfo, "78", "xfixture"))
        run = self.fixture("--color=always", *self.ARGS,
                           env={"TERM": "xfixture", "TERMINFO": terminfo})
        self.assertRun(run, 101, coloured_report(lambda n: tput("setaf", str(n)), tput("sgr0")))

    def test_padding_is_not_written(self):
        # vt100 has no colours, but its sgr0 ends in the padding "$<2>", which is no text.
        sgr0 = subprocess.run(["tput", "-T", "vt100", "sgr0"], capture_output=True, check=True,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                   "HOME": "/nonexistent"},
                              timeout=harness.TIMEOUT_SECONDS).stdout.decode()
        self.assertEqual(sgr0, ESC + "[m\x0f")
        run = self.fixture("--color=always", *self.ARGS, env={"TERM": "vt100"})
        self.assertRun(run, 101, coloured_report(lambda n: "", sgr0))

    def test_builtin_mintty_description(self):
        run = self.fixture("--color=always", *self.ARGS,
                           env={"TERM": "nonexistent-term", "MSYSCON": "mintty.exe"})
        self.assertRun(run, 101, coloured_report(lambda n: "%s[3%dm" % (ESC, n), ESC + "[0m"))

    def test_plain_text_whenever_no_colour_applies(self):
        plain = coloured_report(lambda n: "", "")
        cases = [
            (["--color=always"], {}),  # no TERM: console attributes, which POSIX does not have
            (["--color=always"], {"TERM": "nonexistent-term"}),
            (["--color=always"], {"TERM": "nonexistent-term", "MSYSCON": "xterm.exe"}),
            (["--color=never"], {"TERM": "xterm"}),
            (["--color=auto"], {"TERM": "xterm"}),  # standard output is a pipe
            ([], {"TERM": "xterm"}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env):
                self.assertRun(self.fixture(*args, *self.ARGS, env=env), 101, plain)

    def test_execution_times_coloured_by_their_limits(self):
        setaf, reset = (lambda n: tput("setaf", str(n))), tput("sgr0")
        cases = [
            ("250,1000", 3),  # 300 ms: past the warn time, well below the critical time
            ("100,200", 1),  # past the critical time
            ("1000,2000", None),
        ]
        for limits, colour in cases:
            with self.subTest(limits=limits):
                run = self.fixture("--color=always", "--test-threads=1", *UNSTABLE,
                                   "--report-time", "--exact", "slow_integration",
                                   env=dict(UNLOCK, TERM="xterm",
                                            DORVANE_TEST_TIME_INTEGRATION=limits))
                time = " <T.TTTs>" if colour is None else setaf(colour) + " <T.TTTs>" + reset
                self.assertRun(run, 0, running(1) + "test slow_integration ... " + setaf(2) +
                               "ok" + reset + time + "\n\ntest result: " + setaf(2) + "ok" +
                               reset + ". 1 passed; 0 failed; 0 ignored; 0 measured; %d "
                               "filtered out; finished in T.TTs\n\n" % (FIXTURE_COUNT - 1))

    def run_on_terminal(self, *args, env):
        """Runs the fixture with standard output on a pseudo-terminal in raw mode (so line feeds
        arrive unchanged) and returns the status and the bytes written there."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        try:
            run = self.fixture(*args, env=env, stdout=slave)
        finally:
            os.close(slave)
        output = b""
        try:
            while select.select([master], [], [], 5)[0]:
                chunk = os.read(master, 65536)
                if not chunk:
                    break
                output += chunk
        except OSError:  # the terminal reports its end as an error once the writer is gone
            pass
        finally:
            os.close(master)
        return run, harness.normalise(output.decode())

    @harness.skip_on_windows("under Wine a pseudo-terminal is a Wine console, whose screen Wine "
                             "redraws with control sequences and line ends of its own; "
                             "windows_platform_tests checks the console there")
    def test_auto_colours_a_terminal_while_capturing(self):
        coloured, plain = pass_plain_reports()
        for args, expected in (([], coloured), (["--color=auto"], coloured),
                               (["--no-capture"], plain), (["--color=never"], plain)):
            with self.subTest(args=args):
                run, out = self.run_on_terminal("--test-threads=1", "--exact", "pass_plain",
                                                *args, env={"TERM": "xterm"})
                self.assertRun(run, 0, None)
                self.assertEqual(out, expected)

    @harness.skip_on_windows("under Wine a pseudo-terminal is a Wine console (see above)")
    def test_no_color_turns_automatic_colour_off(self):
        coloured, plain = pass_plain_reports()
        cases = [
            ([], "1", plain),
            (["--color=auto"], "0", plain),
            ([], "", coloured),  # empty: as if unset
            (["--color=always"], "1", coloured),
        ]
        for args, no_color, expected in cases:
            with self.subTest(args=args, no_color=no_color):
                run, out = self.run_on_terminal("--test-threads=1", "--exact", "pass_plain",
                                                *args, env={"TERM": "xterm", "NO_COLOR": no_color})
                self.assertRun(run, 0, None)
                self.assertEqual(out, expected)

    def test_listing_and_json_never_colour(self):
        run = self.fixture("--color=always", "--list", "--exact", "pass_plain",
                           env={"TERM": "xterm"})
        self.assertRun(run, 0, "pass_plain: test\n\n1 test, 0 benchmarks\n")
        run = self.fixture("--color=always", *UNSTABLE, "--format=json", "--exact", "pass_plain",
                           env=dict(UNLOCK, TERM="xterm"))
        self.assertRun(run, 0, None)
        self.assertNotIn(ESC, run.out)


if __name__ == "__main__":
    harness.main()
