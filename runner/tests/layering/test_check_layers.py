"""tools/check-layers against copies of the repository's runner/ and README.md, each with one
fault put in: the check must pass the copy as it is and name each fault."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parents[3]
CHECK = REPOSITORY / "tools" / "check-layers"


def replace(path, old, new):
    text = path.read_text(encoding="utf-8")
    if old not in text:
        raise AssertionError(f"{path} no longer holds {old!r}: update the fault")
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


def append(path, text):
    with path.open("a", encoding="utf-8") as out:
        out.write(text)


# Each fault: what it does to the copy, and a text the check's report must hold.
FAULTS = [
    ("report includes a header of run",
     lambda root: append(root / "runner/report/run_tally.cpp",
                         '#include "runner/run/driver.hpp"\n'),
     "report includes runner/run/driver.hpp (run)"),
    ("cli includes terminal, which it does not stand on",
     lambda root: append(root / "runner/cli/run_options.cpp",
                         '#include "runner/terminal/terminal.hpp"\n'),
     "cli includes runner/terminal/terminal.hpp (terminal)"),
    ("a Bazel layer with a dependency the graph does not have",
     lambda root: replace(root / "runner/BUILD.bazel", 'deps = [":execution"],',
                          'deps = [\n        ":execution",\n        ":terminal",\n    ],'),
     "cli depends on execution, terminal; layers.txt says execution"),
    ("a Bazel layer holding a file of another folder",
     lambda root: replace(root / "runner/BUILD.bazel", '"report/run_tally.cpp",',
                          '"execution/run_tally.cpp",'),
     "report holds execution/run_tally.cpp, outside runner/report/"),
    ("a layer of the graph that Bazel lacks",
     lambda root: replace(root / "runner/layers.txt", "authoring: entry\n",
                          "authoring: entry\nextra: authoring\n"),
     "no cc_library for the layer extra"),
    ("a folder of sources that is no layer",
     lambda root: (root / "runner/html").mkdir() or append(root / "runner/html/page.cpp", ""),
     "runner/html/ holds sources but is no layer of runner/layers.txt"),
    ("the README naming a layer the graph lacks",
     lambda root: replace(root / "README.md", "  - `text/`:", "  - `textual/`:"),
     "README.md: the runner's layers are listed as base, platform, textual,"),
]


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="check_layers_"))
        self.addCleanup(shutil.rmtree, self.scratch)
        shutil.copytree(REPOSITORY / "runner", self.scratch / "runner")
        shutil.copy(REPOSITORY / "README.md", self.scratch / "README.md")

    def check(self):
        return subprocess.run([sys.executable, str(CHECK), str(self.scratch)], capture_output=True,
                              text=True, timeout=60, check=False)

    def test_the_repository_as_it_is_passes(self):
        result = self.check()
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_each_fault_is_named(self):
        pristine = self.scratch / "pristine"
        shutil.copytree(self.scratch / "runner", pristine / "runner")
        shutil.copy(self.scratch / "README.md", pristine / "README.md")
        for name, fault, expected in FAULTS:
            with self.subTest(name):
                shutil.rmtree(self.scratch / "runner")
                shutil.copytree(pristine / "runner", self.scratch / "runner")
                shutil.copy(pristine / "README.md", self.scratch / "README.md")
                fault(self.scratch)
                result = self.check()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    unittest.main()
