#!/usr/bin/env python3
"""Compares the runner's SipHash-1-3 with the interpreter's own hash of bytes objects.

Python 3.11 and later hash a bytes object with SipHash-1-3; under PYTHONHASHSEED=0 the key is
zero and hash() gives the 64-bit result as a signed number (-1 becomes -2, and b'' hashes to 0
by a special case, so the empty input is compared with the small reference implementation
below, which itself is checked against hash() on every other input).

Usage: siphash_compare.py PATH_TO_SIPHASH_PRINT
The program receives the inputs as hexadecimal arguments and prints, per input, the one-shot
hash and the hash of the same bytes written one at a time, both as unsigned decimals.
Exit status 77 means the interpreter does not hash with SipHash-1-3 (the check is skipped).
"""

import os
import random
import struct
import subprocess
import sys

SKIP = 77
MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def reference_siphash13(data, k0=0, k1=0):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & MASK; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & MASK; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & MASK; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)

    whole = len(data) - len(data) % 8
    words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)]
    words.append(int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56))
    for m in words:
        v[3] ^= m
        sip_round()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3):
        sip_round()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def python_hash(data):
    """The interpreter's hash as unsigned 64 bits, or None where it is not SipHash's value."""
    if not data:
        return None
    value = hash(data) & MASK
    return None if value == (-2 & MASK) else value


def le64(x):
    return struct.pack("<Q", x)


def names_hash_input(names):
    data = le64(len(names))
    for name in names:
        data += le64(2) + name.encode() + b"\xff" + le64(0)
    return data


def inputs():
    cases = [bytes(range(n)) for n in range(65)]
    names = ["file_write_succeeds_regardless_of_mirror_to_console_setting",
             "rotation_removes_oldest_file_when_max_files_exceeded",
             "rotation_triggers_when_active_log_reaches_max_bytes",
             "write_log_line_appends_multiple_lines_to_same_file",
             "write_log_line_creates_file_and_appends_content"]
    cases += [names_hash_input(names[:k]) for k in range(len(names) + 1)]
    cases += [le64(1) + le64(0x0123456789ABCDEF)]
    generator = random.Random(20240611)
    cases += [generator.randbytes(generator.randrange(1, 300)) for _ in range(200)]
    return cases


def main():
    if os.environ.get("PYTHONHASHSEED") != "0":
        env = dict(os.environ, PYTHONHASHSEED="0")
        os.execve(sys.executable, [sys.executable] + sys.argv, env)
    if sys.hash_info.algorithm != "siphash13" or sys.hash_info.cutoff != 0:
        print(f"skipped: this interpreter hashes bytes with {sys.hash_info.algorithm}, "
              f"cutoff {sys.hash_info.cutoff}")
        return SKIP

    cases = inputs()
    for data in cases:
        expected = python_hash(data)
        if expected is not None and reference_siphash13(data) != expected:
            print(f"reference implementation disagrees with hash() on {data.hex()}")
            return 1

    output = subprocess.run([sys.argv[1]] + [data.hex() for data in cases],
                            check=True, capture_output=True, text=True).stdout.split("\n")
    failures = 0
    for data, line in zip(cases, output):
        expected = python_hash(data)
        if expected is None:
            expected = reference_siphash13(data)
        got = [int(field) for field in line.split()]
        if got != [expected, expected]:
            print(f"input {data.hex() or '(empty)'}: expected {expected}, got {got}")
            failures += 1
    if len(output) < len(cases):
        print(f"expected {len(cases)} lines, got {len(output)}")
        failures += 1
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
