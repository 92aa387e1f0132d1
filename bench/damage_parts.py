#!/usr/bin/env python3
"""Copies part files with damage to their data lines, for tools/bench-compare.

    damage_parts.py garble|drop FRACTION SEED SOURCE_DIR TARGET_DIR

garble: one character (positions 0..66) of each chosen data line is replaced
by another code character; drop: each chosen data line is left out. A line is
chosen with probability FRACTION, from a generator seeded with SEED, so the
same arguments always give the same files. Start, extended-filename and stop
lines are never touched. Prints the number of damaged lines.
"""

import os
import random
import sys

# The code alphabet's byte runs, as the format defines them.
ALPHABET = bytes(
    list(range(33, 42)) + list(range(43, 127)) + list(range(128, 145)) + [146] +
    list(range(148, 253)))


def damage_part(text, part_number, mode, fraction, rng):
    lines = text.split(b"\r\n")
    out = []
    damaged = 0
    # Line 0 is the start line; part 1 has the extended-filename line after it.
    header_lines = 2 if part_number == 1 else 1
    for index, line in enumerate(lines):
        is_data = (index >= header_lines and len(line) == 69 and
                   not line.startswith(b" stop_KV"))
        if is_data and rng.random() < fraction:
            damaged += 1
            if mode == "drop":
                continue
            p = rng.randrange(67)
            choice = line[p]
            while choice == line[p]:
                choice = ALPHABET[rng.randrange(len(ALPHABET))]
            line = line[:p] + bytes([choice]) + line[p + 1:]
        out.append(line)
    return b"\r\n".join(out), damaged


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("garble", "drop"):
        sys.exit(__doc__)
    mode, fraction, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    source, target = sys.argv[4], sys.argv[5]
    rng = random.Random(seed)
    total = 0
    for name in sorted(os.listdir(source)):
        ext = os.path.splitext(name)[1].lower()
        if ext == ".kav":
            number = 1
        elif len(ext) == 4 and ext[1] == "p":
            number = int(ext[2:], 16)
        else:
            continue
        with open(os.path.join(source, name), "rb") as f:
            text = f.read()
        text, damaged = damage_part(text, number, mode, fraction, rng)
        total += damaged
        with open(os.path.join(target, name), "wb") as f:
            f.write(text)
    print(total)


if __name__ == "__main__":
    main()
