"""A second implementation, written from docs/formats.md alone, agrees with
kavro byte for byte.

The functions below follow the document's rules (alphabet, CRC, block
conversion, the three checks, the line layouts, names, error reports,
stamps, correction files), not kavro's code. The tests let both write the
same files and compare them, and let kavro read what this one wrote.

formats_from_doc_test.py KAVRO_TOOL
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

KAVRO = ""

# The alphabet: five runs of byte values.
ALPHABET = bytes(list(range(33, 42)) + list(range(43, 127)) + list(range(128, 145)) + [146] +
                 list(range(148, 253)))
DIGIT = {c: d for d, c in enumerate(ALPHABET)}
BASIS = [0x9188, 0x48C4, 0x2462, 0x1231, 0x8108, 0x4084, 0x2042, 0x1021]  # bits 7 .. 0
CRC_TABLE = []
for j in range(256):
    entry = 0
    for bit in range(8):
        if j & (0x80 >> bit):
            entry ^= BASIS[bit]
    CRC_TABLE.append(entry)


def crc(data, register=0):
    for b in data:
        register = (((register & 0xFF) << 8) | b) ^ CRC_TABLE[register >> 8]
    return register


def digits(value, count):
    out = bytearray()
    for _ in range(count):
        out.append(ALPHABET[value % 216])
        value //= 216
    return bytes(out)


def with_line_check(first67):
    return first67 + digits(crc(reversed(first67)) & 0x7FFF, 2)


def header_line(text_before_check):
    m = text_before_check.index(b"\xB0\xB1")
    check = ALPHABET[crc(text_before_check[:m + 4]) % 216]
    return with_line_check(text_before_check[:m + 4] + bytes([check]))


def data_line(block, number):
    code = bytearray()
    for half in (block[:31], block[31:]):
        big = int.from_bytes(half, "big")
        for k in range(8):
            code += digits((big >> (31 * (7 - k))) & 0x7FFFFFFF, 4)
    field = (number << 14) | (crc(code) & 0x3FFF)
    return with_line_check(bytes(code) + digits(field, 3))


def sanitize(text):
    unsafe = set(b" <>=,';:*?&[]{}|^()/.\\\"~+@")
    return bytes(b"_"[0] if (c < 0x20 or c > 0x7E or c in unsafe) else c
                 for c in text.lower())


def short_names(long_name):
    name = long_name.encode("latin-1")
    base, dot, ext = name.rpartition(b".")
    if not dot:
        base, ext = name, b""
    base, ext = sanitize(base)[:8], sanitize(ext)[:3]
    return base, ext, (base + b"." + ext if ext else base).upper()


def packed_time(seconds):
    t = time.localtime(seconds)
    return ((t.tm_year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16 | t.tm_hour << 11 |
            t.tm_min << 5 | t.tm_sec // 2)


def encode(long_name, data, stamp, lines_per_part):
    """The part files for data: {file name: bytes}."""
    base, _, name83 = short_names(long_name)
    lines = -(-len(data) // 62)
    parts = -(-lines // lines_per_part)
    files = {}
    for p in range(1, parts + 1):
        first = (p - 1) * lines_per_part
        count = min(lines_per_part, lines - first)
        out = [header_line(b" go_KV. %03d of %03d %-12s %07d %04X %03X (KAVRO v2.2) "
                           % (p, parts, name83, len(data), 64 * count, lines_per_part) +
                           b"\xB0\xB1\xB2*")]
        if p == 1:
            name = long_name.encode("latin-1")
            out.append(header_line(b"/" + name + b"/" * (61 - len(name)) + b"\xB0\xB1\xB2*"))
        for n in range(count):
            block = data[62 * (first + n):62 * (first + n + 1)]
            out.append(data_line(block + bytes(62 - len(block)), n))
        label = b"%s.P%02X/%02X" % (base.upper(), p, parts) if parts > 1 else base.upper() + b".KAV"
        stop = b" stop_KV. (%s) [%X]" % (label, stamp)
        out.append(header_line(stop + b" " * (62 - len(stop)) + b"\xB0\xB1\xB2\xDB"))
        suffix = ".p%02x" % p if parts > 1 else ".kav"
        files[base.decode() + suffix] = b"".join(line + b"\r\n" for line in out)
    return files


def stamp_value(lines, end):
    """The CRC of the region from the first line beginning KA through `end`."""
    start = next(i for i, line in enumerate(lines) if line.startswith(b"KA"))
    stop = next(i for i in range(start, len(lines)) if lines[i] == end)
    return crc(b"".join(line + b"\n" for line in lines[start:stop + 1])), stop


def read_report(text):
    """Name, lines per part, long name, length, time and the missing lines."""
    lines = text.replace(b"\r\n", b"\n").split(b"\n")
    value, stop = stamp_value(lines, b"00")
    assert lines[stop + 1] == b"CRC %04X" % value, "stamp"
    at = next(i for i, line in enumerate(lines) if line.startswith(b"KAVRO "))
    name, per_part, rest = lines[at][20:].split(b" ", 2)
    per_part, long_name = int(per_part, 16), name.lower()
    if rest.startswith(b"/"):
        long_name, _, rest = rest[1:].partition(b"/")
    length = int(rest)
    tokens = b" ".join(lines[at + 1:]).split()
    missing, i = [], 0
    while not tokens[i].startswith(b"["):
        part = int(tokens[i], 16)
        i += 1
        while tokens[i] != b"FFF":
            missing.append((part, int(tokens[i], 16)))
            i += 1
        i += 1
    return name, per_part, long_name, length, int(tokens[i][1:-1], 16), missing


def correction_file(report, original, stamp):
    name, per_part, _, _, _, missing = read_report(report)
    base = name.split(b".")[0]
    lines = [b" go_text. " + base + b".COR",
             b"KAVRO correction: %s %d %03X" % (name, len(original), per_part) +
             (b" [%X]" % stamp if stamp else b"")]
    part = None
    for p, n in missing:
        if p != part:
            lines.append(b" P%02x:" % p if part is None else b" P%02X:" % p)
            part = p
        lines.append(b" L%03X:" % n)
        offset = 62 * ((p - 1) * per_part + n)
        block = original[offset:offset + 62]
        lines.append(data_line(block + bytes(62 - len(block)), n))
    lines.append(b" P00:")
    lines += [b"CRC %04X" % stamp_value(lines, b" P00:")[0], b" stop_text."]
    return b"".join(line + b"\r\n" for line in lines)


def recovery_file_with_one_line(short_name, long_name, data, stamp, per_part):
    """The one recovery file of "-FEC 1" for a file of at most 100 lines
    (docs/recovery-format.md): R = 1, whose symbol is the XOR of all
    data symbols."""
    lines = -(-len(data) // 62)
    assert lines <= 100
    q = min(per_part, 508)
    symbol = bytearray(62)
    for g in range(lines):
        for i, b in enumerate(data[62 * g:62 * g + 62]):
            symbol[i] ^= b
    le = lambda value, size: value.to_bytes(size, "little")
    a = (b"KVQ\x01A" + bytes([1, 1, 0]) + le(len(data), 4) + le(stamp, 4) +
         le(zlib.crc32(data), 4) + le(1, 4) + le(per_part, 2) + le(q, 2) +
         short_name.ljust(12, b"\0") + long_name[:18].ljust(18, b"\0"))
    b = b"KVQ\x01B" + bytes([1, 1, 0]) + long_name[18:60].ljust(42, b"\0") + bytes(8)
    check = le(zlib.crc32(a[6:58] + b[6:58]), 4)
    a, b = a + check, b + check
    out = [data_line(a, 0), data_line(b, 1), data_line(bytes(symbol), 2),
           data_line(a, 510), data_line(b, 511)]
    return b"".join(line + b"\r\n" for line in out)


def kavro(*args, cwd):
    return subprocess.run([KAVRO, *args], cwd=cwd, capture_output=True, timeout=60).returncode


class FormatsFromTheDocument(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavro-formats-")
        self.sender = os.path.join(self.dir, "sender")
        self.receiver = os.path.join(self.dir, "receiver")
        os.mkdir(self.sender)
        os.mkdir(self.receiver)
        rng = random.Random(11)
        self.data = bytes(rng.getrandbits(8) for _ in range(7000))
        self.name = "Log of 12 May, relay+2.bin"
        self.seconds = time.mktime((2025, 5, 12, 7, 41, 58, 0, 0, -1))
        path = os.path.join(self.sender, self.name)
        with open(path, "wb") as f:
            f.write(self.data)
        os.utime(path, (self.seconds, self.seconds))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def read(self, directory, name):
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()

    def test_part_files_and_correction_files_agree_with_kavro(self):
        ours = encode(self.name, self.data, packed_time(self.seconds), 40)
        self.assertEqual(sorted(ours), ["log_of_1.p01", "log_of_1.p02", "log_of_1.p03"])
        self.assertEqual(kavro(self.name, "-s", "40", cwd=self.sender), 0)
        for name, content in ours.items():
            self.assertEqual(self.read(self.sender, name), content, name)

        # kavro decodes our parts with two lines of part 2 dropped and
        # reports them; our reading of its report names the same lines.
        for name, content in ours.items():
            if name.endswith("p02"):
                lines = content.split(b"\r\n")
                content = b"\r\n".join(lines[:4] + lines[6:])
            with open(os.path.join(self.receiver, name), "wb") as f:
                f.write(content)
        self.assertEqual(kavro("log_of_1", cwd=self.receiver), 11)
        report = self.read(self.receiver, "log_of_1.err")
        name, per_part, long_name, length, stamp, missing = read_report(report)
        self.assertEqual((name, per_part, long_name, length, stamp),
                         (b"LOG_OF_1.BIN", 40, self.name.encode(), len(self.data),
                          packed_time(self.seconds)))
        self.assertEqual(missing, [(2, 3), (2, 4)])

        # Our correction file is kavro's, and kavro completes the file from it.
        ours = correction_file(report, self.data, packed_time(self.seconds))
        shutil.copy(os.path.join(self.receiver, "log_of_1.err"), self.sender)
        self.assertEqual(kavro("log_of_1.err", cwd=self.sender), 0)
        self.assertEqual(self.read(self.sender, "log_of_1.cor"), ours)
        with open(os.path.join(self.receiver, "log_of_1.cor"), "wb") as f:
            f.write(ours)
        self.assertEqual(kavro("log_of_1", cwd=self.receiver), 0)
        self.assertEqual(self.read(self.receiver, self.name), self.data)

    def test_recovery_file_agrees_with_kavro_and_rebuilds_a_line(self):
        data = self.data[:6000]  # 97 lines: one recovery line
        with open(os.path.join(self.sender, self.name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(self.sender, self.name), (self.seconds, self.seconds))
        self.assertEqual(kavro(self.name, "-s", "40", "-FEC", "1", cwd=self.sender), 0)
        ours = recovery_file_with_one_line(b"LOG_OF_1.BIN", self.name.encode(), data,
                                           packed_time(self.seconds), 40)
        self.assertEqual(self.read(self.sender, "log_of_1.q01"), ours)

        # kavro rebuilds a lost line from our recovery file.
        for name in ("log_of_1.p01", "log_of_1.p02", "log_of_1.p03"):
            content = self.read(self.sender, name)
            if name.endswith("p02"):
                lines = content.split(b"\r\n")
                content = b"\r\n".join(lines[:9] + lines[10:])
            with open(os.path.join(self.receiver, name), "wb") as f:
                f.write(content)
        with open(os.path.join(self.receiver, "log_of_1.q01"), "wb") as f:
            f.write(ours)
        self.assertEqual(kavro("log_of_1", cwd=self.receiver), 0)
        self.assertEqual(self.read(self.receiver, self.name), data)

    def test_metafile_block_reads_as_documented(self):
        ours = encode(self.name, self.data, packed_time(self.seconds), 512)
        (name, content), = ours.items()
        self.assertEqual(name, "log_of_1.kav")
        lines = content.split(b"\r\n")
        with open(os.path.join(self.receiver, name), "wb") as f:
            f.write(b"\r\n".join(lines[:10] + lines[12:]))  # data lines 8 and 9 lost
        self.assertEqual(kavro("log_of_1", cwd=self.receiver), 11)
        meta = self.read(self.receiver, "log_of_1.kmf")
        offset = int.from_bytes(meta[-4:], "little")
        self.assertEqual(offset, len(self.data))
        self.assertEqual(meta[offset:offset + 12], b"KAVRO-index\n")
        short, long_name, rest = meta[offset + 12:].split(b"\n", 2)
        self.assertEqual((short, long_name), (b"log_of_1.bin", self.name.encode()))
        fields = [int.from_bytes(rest[a:b], "little") for a, b in ((0, 4), (4, 6), (6, 10))]
        self.assertEqual(fields, [packed_time(self.seconds), 512, 2])
        runs = [int.from_bytes(rest[i:i + 4], "little") for i in range(10, len(rest) - 4, 4)]
        self.assertEqual(runs, [8, 10, 0xFFFFFFFF])
        self.assertEqual(meta[:62 * 8], self.data[:62 * 8])
        self.assertEqual(meta[62 * 8:62 * 10], bytes(124))


if __name__ == "__main__":
    KAVRO = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
