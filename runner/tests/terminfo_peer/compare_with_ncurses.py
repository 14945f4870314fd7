#!/usr/bin/env python3
"""Compares the runner's terminfo reader and capability expansion with ncurses' own tools.

Every entry of the installed terminfo database (/lib/terminfo, /usr/share/terminfo and the other
default directories that exist) is read with terminfo_dump and compared with

  * infocmp -E (C initializers): names, and every predefined boolean, number and string by
    position and exact bytes, so no escaping rules are guessed;
  * infocmp -1 -a (source form): the same capabilities by name, string values unescaped by the
    rules of terminfo(5);
  * tput: setaf and setab for colours 0-255, and sgr0. Each is compared for all 256 colours
    once per distinct string, and for a handful of colours in every entry.

Where the tools' output is not the bytes of the entry or of the expansion, the comparison
normalizes, and only there:

  * padding ("$<5>", "$<2*/>") is consumed by tput's output routine, and by the runner's report
    terminal after expansion; terminfo_dump gives what the report terminal writes, so padding
    is compared as dropped. Crafted entries, compiled with tic, compare the odd forms of padding
    too ("$<5x>", "$<abc>", "$$<2>", a "$<" without ">");
  * tput hands an expansion on as a C string, so its output ends at a NUL (which %c makes of 0);
    the runner's expansion is compared up to its first NUL;
  * tput writes a capability without parameters, such as sgr0, unexpanded: an sgr0 holding "%"
    is compared as read, not as expanded;
  * infocmp lists the pairs of acsc sorted; both sides are compared as sorted pairs;
  * infocmp -E copies the names between quotes without escaping quotes inside them;
  * infocmp -1 also lists user-defined capabilities, which the runner does not read.

Exits 1 and prints the first differences when anything differs.

  compare_with_ncurses.py --dump build/runner/tests/terminfo_peer/terminfo_dump
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

DEFAULT_DIRS = ["/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                "/boot/system/data/terminfo"]
SAMPLE_COLOURS = [1, 2, 3, 6, 15, 255]  # the report uses 1, 2, 3 and 6
COLOUR_CAPABILITIES = ("setaf", "setab")
MAX_REPORTED = 40


class Differences:
    def __init__(self):
        self.items = []
        self.count = 0
        self.lock = threading.Lock()

    def add(self, entry, what):
        with self.lock:
            self.count += 1
            if len(self.items) < MAX_REPORTED:
                self.items.append("%s: %s" % (entry, what))


def tool_env(root):
    env = {k: v for k, v in os.environ.items() if k not in ("TERMINFO_DIRS", "HOME")}
    env["TERMINFO"] = root
    return env


def entries(dirs):
    """(root, name, path) of every file that the usual lookup reaches, one per distinct file."""
    seen = set()
    found = []
    for root in dirs:
        if not os.path.isdir(root):
            continue
        for sub in sorted(os.listdir(root)):
            subdir = os.path.join(root, sub)
            if not os.path.isdir(subdir):
                continue
            for name in sorted(os.listdir(subdir)):
                path = os.path.join(subdir, name)
                if not os.path.isfile(path):
                    continue
                if sub not in (name[0], "%x" % ord(name[0])):
                    continue
                real = os.path.realpath(path)
                if real in seen:
                    continue
                seen.add(real)
                found.append((root, name, path))
    return found


def run(args, env=None):
    result = subprocess.run(args, capture_output=True, env=env)
    return result.returncode, result.stdout, result.stderr


# ---- infocmp -E ---------------------------------------------------------------------------------

C_ESCAPES = {"n": 10, "t": 9, "r": 13, "b": 8, "f": 12, "a": 7, "v": 11, "e": 27, "\\": 92,
             '"': 34, "'": 39, "?": 63}


def c_literal_bytes(text):
    """The bytes of the C string literal pieces in text ("..." "...")."""
    out = bytearray()
    for piece in re.findall(r'"((?:[^"\\]|\\.)*)"', text, re.S):
        i = 0
        while i < len(piece):
            c = piece[i]
            if c != "\\":
                out += c.encode("latin-1")
                i += 1
                continue
            nxt = piece[i + 1]
            if nxt in "01234567":
                digits = re.match(r"[0-7]{1,3}", piece[i + 1:]).group(0)
                out.append(int(digits, 8) & 0xFF)
                i += 1 + len(digits)
            elif nxt == "x":
                digits = re.match(r"[0-9a-fA-F]+", piece[i + 2:]).group(0)
                out.append(int(digits, 16) & 0xFF)
                i += 2 + len(digits)
            else:
                out.append(C_ESCAPES[nxt])
                i += 2
    return bytes(out)


def section(listing, kind):
    match = re.search(r"^static [^\n]*_%s_data\[\] = \{\n(.*?)^\};" % kind, listing, re.M | re.S)
    if not match:
        raise ValueError("no %s section" % kind)
    return re.findall(r"/\*\s*(\d+): (\S+)\s*\*/\s*([^,\n]+),", match.group(1))


def parse_infocmp_c(listing):
    literals = {}
    for var, body in re.findall(r"^static char (\w+)\s*\[\] = (.*?);$", listing, re.M | re.S):
        literals[var] = c_literal_bytes(body)
    # The names are copied between the quotes as they are, quotes inside included.
    alias = re.findall(r'^static char \w+_alias_data\[\] = "(.*)";$', listing, re.M)
    alias = [a.encode("latin-1") for a in alias]
    booleans = sorted(name for _, name, value in section(listing, "bool") if value == "TRUE")
    numbers = {}
    for _, name, value in section(listing, "number"):
        if value not in ("ABSENT_NUMERIC", "CANCELLED_NUMERIC"):
            numbers[name] = int(value, 0)
    strings = {}
    for _, name, value in section(listing, "string"):
        if value not in ("ABSENT_STRING", "CANCELLED_STRING"):
            strings[name] = literals[value]
    standard = {name for kind in ("bool", "number", "string") for _, name, _ in section(listing, kind)}
    return {"names": alias[0].split(b"|") if alias else [], "booleans": booleans,
            "numbers": numbers, "strings": strings, "standard": standard}


# ---- infocmp -1 ---------------------------------------------------------------------------------

def source_string_bytes(value):
    """A string value of a terminfo source entry as bytes, by the escapes of terminfo(5)."""
    out = bytearray()
    i = 0
    simple = {"E": 27, "e": 27, "n": 10, "l": 10, "r": 13, "t": 9, "b": 8, "f": 12, "s": 32,
              "^": 94, "\\": 92, ",": 44, ":": 58, "0": 0o200}
    while i < len(value):
        c = value[i]
        if value.startswith("%^", i):
            # The exclusive-or operator: infocmp writes its "^" unescaped.
            out += b"%^"
            i += 2
        elif c == "^" and i + 1 < len(value):
            nxt = value[i + 1]
            out.append(127 if nxt == "?" else ord(nxt) & 0x1F)
            i += 2
        elif c == "\\" and i + 1 < len(value):
            octal = re.match(r"[0-7]{3}", value[i + 1:])
            if octal:
                out.append(int(octal.group(0), 8) & 0xFF)
                i += 4
            else:
                out.append(simple.get(value[i + 1], ord(value[i + 1])))
                i += 2
        else:
            out += c.encode("latin-1")
            i += 1
    return bytes(out)


def parse_infocmp_source(listing, standard):
    """The predefined capabilities of an infocmp -1 listing; this infocmp also lists the
    user-defined ones, which the runner does not read, so only names in standard are kept."""
    lines = [l for l in listing.split("\n") if l and not l.startswith("#")]
    names = lines[0].rstrip(",").encode("latin-1").split(b"|")
    booleans, numbers, strings = [], {}, {}
    for line in lines[1:]:
        field = line.strip()
        if not field.endswith(","):
            raise ValueError("unexpected line %r" % line)
        field = field[:-1]
        if "=" in field:
            name, value = field.split("=", 1)
            strings[name] = source_string_bytes(value)
        elif "#" in field:
            name, value = field.split("#", 1)
            numbers[name] = int(value, 0)
        elif not field.endswith("@"):
            booleans.append(field)
    booleans = [name for name in booleans if name in standard]
    numbers = {k: v for k, v in numbers.items() if k in standard}
    strings = {k: v for k, v in strings.items() if k in standard}
    return {"names": names, "booleans": sorted(booleans), "numbers": numbers, "strings": strings}


# ---- comparison ---------------------------------------------------------------------------------

def ours_as_bytes(dumped):
    return {"names": [bytes.fromhex(n) for n in dumped["names"]],
            "booleans": sorted(dumped["booleans"]), "numbers": dumped["numbers"],
            "strings": {k: bytes.fromhex(v) for k, v in dumped["strings"].items()}}


def acsc_pairs(value):
    """infocmp lists the pairs of acsc sorted by their first byte; the file keeps them as written."""
    if value is None:
        return None
    return sorted(value[i:i + 2] for i in range(0, len(value), 2))


def compare_description(label, ours, theirs, diffs):
    for field in ("names", "booleans", "numbers"):
        if ours[field] != theirs[field]:
            diffs.add(label, "%s differ: ours %r, ncurses %r" % (field, ours[field], theirs[field]))
    for name in sorted(set(ours["strings"]) | set(theirs["strings"])):
        a, b = ours["strings"].get(name), theirs["strings"].get(name)
        if name == "acsc":
            a, b = acsc_pairs(a), acsc_pairs(b)
        if a != b:
            diffs.add(label, "string %s differs: ours %r, ncurses %r" % (name, a, b))


def as_tput_writes(value):
    """What tput would write for what the runner writes: nothing from the first NUL on, since
    tput hands the expansion on as a C string (the runner writes the NUL that %c makes of 0, and
    the rest)."""
    if isinstance(value, dict):
        return None  # the runner's expansion failed
    return bytes.fromhex(value).split(b"\0", 1)[0]


def check_infocmp(entry, dumped, diffs):
    root, name, path = entry
    code, out, err = run(["infocmp", "-E", "-A", root, name])
    if code != 0:
        diffs.add(path, "infocmp -E failed: %s" % err.decode(errors="replace").strip())
        return
    theirs = parse_infocmp_c(out.decode("latin-1"))
    if "error" in dumped:
        diffs.add(path, "the runner could not read it: %s" % dumped["error"])
        return
    ours = ours_as_bytes(dumped)
    compare_description(path + " (infocmp -E)", ours, theirs, diffs)
    code, out, err = run(["infocmp", "-1", "-a", "-A", root, name])
    if code != 0:
        diffs.add(path, "infocmp -1 failed: %s" % err.decode(errors="replace").strip())
        return
    compare_description(path + " (infocmp -1)", ours,
                        parse_infocmp_source(out.decode("latin-1"), theirs["standard"]), diffs)


def check_tput(entry, dumped, colours, diffs, unexpanded_sgr0):
    """colours maps setaf and setab to the colours to compare. tput's exit status is not
    compared: for a setaf without parameters it reads the colour as the next capability name
    and fails after writing the right bytes."""
    root, name, path = entry
    env = tool_env(root)
    for capability in COLOUR_CAPABILITIES:
        if capability not in dumped:
            continue
        for colour in colours[capability]:
            code, out, err = run(["tput", "-T", name, capability, str(colour)], env)
            ours = as_tput_writes(dumped[capability][colour])
            if ours != out:
                diffs.add(path, "%s %d: ours %r, tput %r (status %d %s)" % (
                    capability, colour, ours, out, code, err.decode(errors="replace").strip()))
    if "sgr0" in dumped:
        code, out, err = run(["tput", "-T", name, "sgr0"], env)
        raw = bytes.fromhex(dumped["strings"]["sgr0"])
        if b"%" in raw:
            # tput writes a capability that takes no parameters without expanding it; the
            # runner expands sgr0 (with no parameters). Compare the bytes read instead.
            unexpanded_sgr0.append(path)
            ours = bytes.fromhex(dumped["sgr0_unexpanded"])
        else:
            ours = as_tput_writes(dumped["sgr0"])
        if ours != out:
            diffs.add(path, "sgr0: ours %r, tput %r (status %d)" % (ours, out, code))


# Padding forms for crafted entries, each put into sgr0 and after setaf: digits, decimals, "*" and
# "/", and the forms ncurses leaves as text or reads in its own way.
PADDING_FORMS = ["A$<2>B", "A$<5x>B", "A$<abc>B", "A$<.5>B", "A$<2*/>B", "A$<2/*>B", "A$<3",
                 "A$B", "A$", "A$<>B", "A$<1.25*>B", "A$<2>", "A$$<2>B", "A$<<2>B", "A$<2x",
                 "A$<2>>B", "A$<*>B", "A$<2.>B", "A$<2 >B", "\\E[m\\017$<2>"]


def check_padding_forms(dump, diffs):
    """Compiles one entry per padding form with tic and compares sgr0 and setaf 1 with tput."""
    if not shutil.which("tic"):
        sys.exit("tic is not installed (Debian package ncurses-bin)")
    with tempfile.TemporaryDirectory() as root:
        source = os.path.join(root, "padding.src")
        with open(source, "w") as out:
            for i, form in enumerate(PADDING_FORMS):
                out.write("padding%d|padding form %d,\n\tcolors#8, sgr0=%s,\n"
                          "\tsetaf=\\E[3%%p1%%dm%s, setab=\\E[4%%p1%%dm,\n" % (i, i, form, form))
        code, _, err = run(["tic", "-o", root, source])
        if code != 0:
            sys.exit("tic failed: %s" % err.decode(errors="replace"))
        paths = [os.path.join(root, "p", "padding%d" % i) for i in range(len(PADDING_FORMS))]
        code, out, err = run([dump] + paths)
        if code != 0:
            sys.exit("terminfo_dump failed: %s" % err.decode(errors="replace"))
        env = tool_env(root)
        for i, line in enumerate(out.decode().splitlines()):
            item = json.loads(line)
            name = "padding%d" % i
            for capability, ours, tput_args in (("sgr0", item.get("sgr0"), ["sgr0"]),
                                                ("setaf", item.get("setaf", [None, None])[1],
                                                 ["setaf", "1"])):
                _, theirs, _ = run(["tput", "-T", name] + tput_args, env)
                if ours is None or as_tput_writes(ours) != theirs:
                    diffs.add("padding form %r" % PADDING_FORMS[i], "%s: ours %r, tput %r" % (
                        capability, ours and as_tput_writes(ours), theirs))
    return len(PADDING_FORMS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True, help="the terminfo_dump executable")
    parser.add_argument("--dir", action="append", help="terminfo directories (default: system)")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    args = parser.parse_args()
    for tool in ("infocmp", "tput"):
        if not shutil.which(tool):
            sys.exit("%s is not installed (Debian package ncurses-bin)" % tool)

    found = entries(args.dir or DEFAULT_DIRS)
    if not found:
        sys.exit("no terminfo entries found")
    dumped = {}
    for start in range(0, len(found), 200):
        chunk = [path for _, _, path in found[start:start + 200]]
        code, out, err = run([args.dump] + chunk)
        if code != 0:
            sys.exit("terminfo_dump failed: %s" % err.decode(errors="replace"))
        for line in out.decode().splitlines():
            item = json.loads(line)
            dumped[item["path"]] = item

    # Every colour once for each distinct string, a sample for every other entry.
    full = {capability: {} for capability in COLOUR_CAPABILITIES}
    for entry in found:
        item = dumped[entry[2]]
        for capability in COLOUR_CAPABILITIES:
            if "error" not in item and capability in item:
                full[capability].setdefault(item["strings"][capability], entry[2])
    full_paths = {capability: set(paths.values()) for capability, paths in full.items()}

    diffs = Differences()
    unexpanded_sgr0 = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = []
        for entry in found:
            item = dumped[entry[2]]
            jobs.append(pool.submit(check_infocmp, entry, item, diffs))
            if "error" not in item:
                colours = {capability: range(256) if entry[2] in full_paths[capability]
                           else SAMPLE_COLOURS for capability in COLOUR_CAPABILITIES}
                jobs.append(pool.submit(check_tput, entry, item, colours, diffs, unexpanded_sgr0))
        for job in jobs:
            job.result()

    forms = check_padding_forms(args.dump, diffs)

    read = sum(1 for item in dumped.values() if "error" not in item)
    print("%d entries, %d read; distinct strings expanded for all 256 colours: %d setaf, %d setab"
          % (len(found), read, len(full["setaf"]), len(full["setab"])))
    print("%d sgr0 strings with %% sequences compared unexpanded (tput does not expand them): %s"
          % (len(unexpanded_sgr0), " ".join(sorted(os.path.basename(p) for p in unexpanded_sgr0))))
    print("%d crafted padding forms compared with tput" % forms)
    if diffs.count:
        print("%d differences; the first:" % diffs.count)
        for line in diffs.items:
            print("  " + line)
        return 1
    print("no differences from infocmp and tput")
    return 0


if __name__ == "__main__":
    sys.exit(main())
