#!/usr/bin/env python3
"""Makes the seed corpora of fuzz_index_info, fuzz_format_file,
fuzz_command_line and fuzz_line_repair_correctness in fuzz/corpus/.

Usage: fuzz/make_seeds.py path/to/kavro

The metafiles, part files and correction files come from the kavro tool
itself, run in a scratch directory as a sender and a receiver would; the
nearly valid inputs are those with one field of the index info block
changed. Format files and commands are written here, as a user writes
them. Line-repair seeds are the target's input records (see its header).
Existing seeds of these targets are replaced; the inputs the fuzzer adds
later are kept.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
SECOND_FILE_MARK = b"\x1e~~\x1e"


def kavro(tool, cwd, *args):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    subprocess.run([tool, *args], cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=False)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_seeds(target, seeds):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def drop_data_line(part, index):
    """The part file without data line `index` (0 = the line after the
    start line, or after the extended-filename line of part 1)."""
    lines = part.split(b"\r\n")
    first = 2 if lines[1].startswith(b"/") else 1
    del lines[first + index]
    return b"\r\n".join(lines)


def garble(text, line_index, position, byte):
    lines = text.split(b"\r\n")
    line = bytearray(lines[line_index])
    line[position] = byte
    lines[line_index] = bytes(line)
    return b"\r\n".join(lines)


def transfer(tool, name, data, lines_per_part, lost):
    """Sender and receiver of one file: the parts, the receiver's metafile
    and report after the data lines `lost` ((part, index) pairs) were lost,
    and the sender's correction file."""
    work = tempfile.mkdtemp(prefix="kavro-seeds-")
    try:
        sender = os.path.join(work, "sender")
        receiver = os.path.join(work, "receiver")
        os.makedirs(sender)
        os.makedirs(receiver)
        with open(os.path.join(sender, name), "wb") as f:
            f.write(data)
        kavro(tool, sender, name, "-s", str(lines_per_part))
        parts = {p: read(os.path.join(sender, p)) for p in sorted(os.listdir(sender)) if p != name}
        for part_name, text in parts.items():
            for part, index in sorted(lost, reverse=True):
                if part_name.endswith(".p%02x" % part) or (part == 1 and part_name.endswith(".kav")):
                    text = drop_data_line(text, index)
            with open(os.path.join(receiver, part_name), "wb") as f:
                f.write(text)
        first = sorted(parts)[0]
        kavro(tool, receiver, first)
        base = first.rsplit(".", 1)[0]
        meta = read(os.path.join(receiver, base + ".kmf"))
        report = read(os.path.join(receiver, base + ".err"))
        shutil.copy(os.path.join(receiver, base + ".err"), sender)
        kavro(tool, sender, base + ".err")
        correction = read(os.path.join(sender, base + ".cor"))
        return parts, meta, report, correction
    finally:
        shutil.rmtree(work)


def block_fields(meta):
    """Splits a metafile into its data and the fields of its block."""
    length = struct.unpack("<I", meta[-4:])[0]
    block = meta[length:]
    marker_end = block.index(b"\n") + 1
    name_end = block.index(b"\n", marker_end) + 1
    long_end = block.index(b"\n", name_end) + 1
    return meta[:length], block[:marker_end], block[marker_end:name_end], \
        block[name_end:long_end], block[long_end:]


def index_info_seeds(tool):
    rng = random.Random(8)
    data = bytes(rng.getrandbits(8) for _ in range(1500))  # 25 lines
    parts, meta, _, correction = transfer(tool, "f.bin", data, 10, [(1, 3), (1, 4), (3, 2)])
    p01 = parts["f.p01"]
    seeds = {
        "meta_only": meta,
        "meta_part1": meta + SECOND_FILE_MARK + p01,
        "meta_part1_line_lost": meta + SECOND_FILE_MARK + drop_data_line(p01, 4),
        "meta_part3": meta + SECOND_FILE_MARK + parts["f.p03"],
        "meta_correction": meta + SECOND_FILE_MARK + correction,
        "meta_correction_garbled": meta + SECOND_FILE_MARK + garble(correction, 4, 10, 0x21),
    }
    body, marker, name, long_name, rest = block_fields(meta)
    length = len(body)
    time_lpp_count = rest[:10]
    runs = rest[10:-8]
    seeds["block_no_missing"] = body + marker + name + long_name + rest[:6] + \
        struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF) + struct.pack("<I", length)
    seeds["block_offset_off_by_one"] = meta[:-4] + struct.pack("<I", length + 1)
    seeds["block_lines_per_part_zero"] = body + marker + name + long_name + rest[:4] + \
        b"\x00\x00" + rest[6:]
    seeds["block_no_terminator"] = body + marker + name + long_name + time_lpp_count + runs + \
        struct.pack("<I", length)
    seeds["block_run_past_bitmap"] = body + marker + name + long_name + time_lpp_count + \
        struct.pack("<II", 130559, 130561) + struct.pack("<I", 0xFFFFFFFF) + struct.pack("<I", length)
    seeds["block_run_past_file"] = body + marker + name + long_name + time_lpp_count + \
        struct.pack("<II", 20, 40) + struct.pack("<I", 0xFFFFFFFF) + struct.pack("<I", length)
    # Only the lines of part 1 missing: part 1 completes the file.
    seeds["block_part1_only_missing"] = body + marker + name + long_name + rest[:6] + \
        struct.pack("<I", 2) + struct.pack("<II", 3, 5) + struct.pack("<I", 0xFFFFFFFF) + \
        struct.pack("<I", length) + SECOND_FILE_MARK + p01
    # The file's last line (12 bytes) missing, part 3 to fill it.
    seeds["block_last_line_missing"] = body + marker + name + long_name + rest[:6] + \
        struct.pack("<I", 1) + struct.pack("<II", 24, 25) + struct.pack("<I", 0xFFFFFFFF) + \
        struct.pack("<I", length) + SECOND_FILE_MARK + parts["f.p03"]
    # Nothing missing and the metafile's own name as the short name: the
    # file is completed in place.
    seeds["block_complete_named_as_metafile"] = body + marker + b"f.kmf\n" + b"f.kmf\n" + \
        rest[:6] + struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF) + struct.pack("<I", length)
    seeds["block_long_name_is_metafile"] = body + marker + name + b"f.kmf\n" + rest + \
        SECOND_FILE_MARK + p01
    seeds["block_long_name_with_dirs"] = body + marker + name + b"../up/x.bin\n" + rest + \
        SECOND_FILE_MARK + correction
    seeds["block_short_name_with_dir"] = body + marker + b"../f.bin\n" + long_name + rest

    # A long name, one part, the last line short.
    data = bytes(rng.getrandbits(8) for _ in range(200))
    parts, meta, _, correction = transfer(tool, "Field Notes 10:30.txt", data, 8, [(1, 1)])
    seeds["long_name_correction"] = meta + SECOND_FILE_MARK + correction
    seeds["long_name_part"] = meta + SECOND_FILE_MARK + parts["field_no.kav"]
    write_seeds("fuzz_index_info", seeds)


def format_file_seeds():
    upload = b"@@TOP\nSP ALL @ EUROPE < %o\nSubject: %O part %p of %q (%n)\n@@BOTTOM\n/EX\n"
    codes = b"@@TOP\n%N %n %O %o %P %p %Q %q %% %x %\n@@BOTTOM\n%N|%n|%O|%o|%P/%Q %\n"
    long_text = b"@@TOP\n" + b"T" * 300 + b"\n@@BOTTOM\n" + (b"B" * 70 + b"\n") * 5
    seeds = {
        "upload_one_part": b"\x00" + upload,
        "codes_two_parts": b"\x01" + codes,
        "codes_three_parts_cr": b"\x06" + codes.replace(b"\n", b"\r"),
        "crlf_three_parts": b"\x02" + upload.replace(b"\n", b"\r\n"),
        "joined": b"\x09" + upload,
        "joined_no_bottom": b"\x0a@@TOP\nhello %n\n",
        "send_and_termination": b"\x51" + upload,
        "send2_cr": b"\x36" + codes,
        "long_texts": b"\x01" + long_text,
        "lower_case_keywords": b"\x02@@top\nsp %o\n@@bottom\n/ex\n",
        "several_bottoms": b"\x01@@TOP\nt\n@@BOTTOM\none\n@@BOTTOM\ntwo\n@other\n",
        "bottom_only": b"\x00@@BOTTOM\n/EX\n",
        "at_lines_in_text": b"\x01@@TOP\nx\n@y\n@@BOTTOM\nz\n",
        "long_top_line": b"\x00@@TOP\n" + b"L" * 100 + b" go_KV. in the middle\n@@BOTTOM\n\n",
        "start_line_in_top": b"\x00@@TOP\n go_KV. 001 of 001 FAKE.BIN 0000001 0040 001 (KAVRO v2.2)\n",
        "empty": b"\x00",
        "no_line_end": b"\x01@@TOP\nabc",
        "correction_upload": b"\x80" + upload,
        "correction_codes_cr": b"\x84" + codes,
        "correction_send_termination": b"\xd0" + upload,
        "correction_header_in_top": b"\x80@@TOP\nKAVRO correction: X 1 001\n@@BOTTOM\n P00:\n",
    }
    write_seeds("fuzz_format_file", seeds)


def command_line_seeds():
    commands = [
        "Notes.txt", "Notes.txt -s 2 -#", "notes.p01", "notes.p01 -k", "notes.p02 -sysop",
        "notes -sysop -ka", "notes.err", "notes.err -t /EX -send \"SP ALL\"", "notes.kmf",
        "notes.kmf -c", "notes.cor -ka", "notes.cor -f -q", "notes.p01 -x", "notes.err a -x",
        "\"Notes.txt\" out -tb format.def -j", "Notes.txt -tb -p", "notes.err notes.err -j",
        "notes.err -j", "-sim Notes.txt -u other", "n*.txt -q", "", "-r 2-3 Notes.txt -s 3",
        "-r 0x2,-1 Notes.txt -sp 4", "Notes.txt -sb 500 -g", "NOTES.TXT -u \"two words\"",
        "\"notes.kmf", "notes.p01 \"\" -x", "Notes.txt  -y ", "-send2 \"SP X\" Notes.txt -s 1",
        "notes.kav", "notes.x", "-s -1 Notes.txt", "Notes.txt . -#",
    ]
    seeds = {"command_%02d" % i: c.encode() for i, c in enumerate(commands)}
    write_seeds("fuzz_command_line", seeds)


def line_repair_seeds():
    rng = random.Random(62)

    def record(flags, number, edit1, edit2):
        block = bytes(rng.getrandbits(8) for _ in range(62))
        return bytes([flags]) + struct.pack("<H", number) + bytes(edit1) + bytes(edit2) + block

    none = (0, 255, 0)  # a position past the line: no edit
    lose, garble, add = 0, 1, 2
    seeds = {}
    for kind, label in enumerate(["data", "start", "extended", "stop"]):
        seeds["%s_intact" % label] = record(kind, 7, none, none)
        seeds["%s_lost_30" % label] = record(kind, 7, (lose, 30, 0), none)
        seeds["%s_garbled_62" % label] = record(kind, 7, (garble, 62, 0xC1), none)
        seeds["%s_added_69" % label] = record(kind, 7, (add, 69, 0x41), none)
        seeds["%s_garbled_67_lost_10" % label] = record(kind | 4, 7, (garble, 67, 0x21), (lose, 10, 0))
    seeds["data_garbled_29_and_30"] = record(4, 0, (garble, 29, 0x72), (garble, 30, 0x58))
    seeds["data_garbled_to_del"] = record(0, 511, (garble, 40, 0x7F), none)
    seeds["data_added_newline"] = record(0, 3, (add, 33, 0x0A), none)
    seeds["data_garbled_cr_no_line_end"] = record(8, 3, (garble, 66, 0x0D), none)
    seeds["data_lost_68_added_0"] = record(4, 100, (lose, 68, 0), (add, 0, 0x30))
    write_seeds("fuzz_line_repair_correctness", seeds)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    index_info_seeds(tool)
    format_file_seeds()
    command_line_seeds()
    line_repair_seeds()


if __name__ == "__main__":
    main()
