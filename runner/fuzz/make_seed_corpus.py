#!/usr/bin/env python3
"""Makes the fuzz seed corpora: from a few of the machine's compiled terminfo files, and from
command lines and texts written here.

  make_seed_corpus.py OUTPUT_DIR

OUTPUT_DIR/terminfo_reader gets copies of the files; OUTPUT_DIR/capability_expansion gets each
of their parameterized strings, prefixed by three parameters in the expansion fuzzer's layout.
Entries that are missing are skipped. OUTPUT_DIR/command_line gets command lines in the layout of
fuzz_command_line; quoted_form, json_text and xml_text get the same few texts. The corpora are
only a starting point.
"""

import os
import struct
import sys

DIRS = ["/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"]
ENTRIES = ["xterm", "xterm-256color", "xterm-direct", "linux", "vt100", "screen-256color",
           "rxvt-unicode-256color", "tek4107", "adm3a", "hp2621", "wy350"]
PARAMS = struct.pack("<Biii", 3, 1, 2, 3)


def find(name):
    for root in DIRS:
        for sub in (name[0], "%x" % ord(name[0])):
            path = os.path.join(root, sub, name)
            if os.path.isfile(path):
                return path
    return None


def strings_of(data):
    """The string capabilities of a compiled entry, or nothing when it does not hold together."""
    try:
        magic, names, booleans, numbers, strings, table = struct.unpack_from("<6h", data)
        number_size = {0o432: 2, 0o1036: 4}[magic]
        at = 12 + names + booleans
        at += at % 2
        at += numbers * number_size
        offsets = struct.unpack_from("<%dh" % strings, data, at)
        table_at = at + strings * 2
        values = []
        for offset in offsets:
            if 0 <= offset < table:
                end = data.index(b"\0", table_at + offset)
                values.append(data[table_at + offset:end])
        return values
    except (KeyError, ValueError, struct.error):
        return []


# (mask of the variables set, their values, the arguments); the variables in the order of
# fuzz_command_line.cpp: unstable, no-capture, shuffle, shuffle seed, the three time variables,
# thread count.
COMMAND_LINES = [
    (0, [], ["prog"]),
    (0, [], ["prog", "--list", "--exact", "rotation"]),
    (0, [], ["prog", "-h", "--format=bogus"]),
    (1, [""], ["prog", "-Z", "unstable-options", "--shuffle-seed=+12", "--format=json"]),
    (1 | 16 | 32, ["", "50,100", "500,1000"],
     ["prog", "-Zunstable-options", "--report-time", "--ensure-time", "--fail-fast"]),
    (1 | 8, ["", "abc"], ["prog", "-Z", "unstable-options"]),
    (2 | 4, ["0", "1"], ["prog", "--test-threads=0", "--color", "bogus"]),
    (0, [], ["prog", "--skip", "a", "--skip=b", "-q", "--logfile", "x.log", "--", "-x"]),
    (0, [], ["prog", "--include-ignored", "--ignored", "--bench", "--test", "--nocapture"]),
]
TEXTS = [b"", b"hello\n", b"\xff\xfe\x80", "a\u0301e\u200b".encode(), b"]]><?xml ?>]]]]>",
         b"\x00\x01\x1f\x7f\t\r\n", b'"\\\'<&>', b"\xed\xa0\x80\xef\xbf\xbe",
         b"\xf4\x90\x80\x80\xf0\x9f\x98\x80", b"line\n\n\nend\n"]


def write_made_seeds(out):
    lines = os.path.join(out, "command_line")
    os.makedirs(lines, exist_ok=True)
    for i, (mask, values, args) in enumerate(COMMAND_LINES):
        with open(os.path.join(lines, "seed-%d" % i), "wb") as f:
            f.write(bytes([mask]) + b"\0".join(v.encode() for v in values + args))
    for target in ("quoted_form", "json_text", "xml_text"):
        texts = os.path.join(out, target)
        os.makedirs(texts, exist_ok=True)
        for i, text in enumerate(TEXTS):
            with open(os.path.join(texts, "seed-%d" % i), "wb") as f:
                f.write(text)


def main():
    out = sys.argv[1]
    reader = os.path.join(out, "terminfo_reader")
    expansion = os.path.join(out, "capability_expansion")
    os.makedirs(reader, exist_ok=True)
    os.makedirs(expansion, exist_ok=True)
    seen = set()
    for name in ENTRIES:
        path = find(name)
        if not path:
            continue
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(reader, name), "wb") as f:
            f.write(data)
        for value in strings_of(data):
            if b"%" in value and value not in seen:
                seen.add(value)
                with open(os.path.join(expansion, "%s-%d" % (name, len(seen))), "wb") as f:
                    f.write(PARAMS + value)
    write_made_seeds(out)
    print("fuzz seeds: %d terminfo files, %d capability strings, %d command lines, %d texts" % (
        len(os.listdir(reader)), len(seen), len(COMMAND_LINES), len(TEXTS)))


if __name__ == "__main__":
    main()
