#!/usr/bin/env python3
"""Makes the fuzz seed corpora from a few of the machine's compiled terminfo files.

  make_seed_corpus.py OUTPUT_DIR

OUTPUT_DIR/terminfo_reader gets copies of the files; OUTPUT_DIR/capability_expansion gets each
of their parameterized strings, prefixed by three parameters in the expansion fuzzer's layout.
Entries that are missing are skipped; the corpora are only a starting point.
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
    print("fuzz seeds: %d terminfo files, %d capability strings" % (
        len(os.listdir(reader)), len(seen)))


if __name__ == "__main__":
    main()
