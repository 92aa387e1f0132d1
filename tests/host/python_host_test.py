"""A Python host of libkavro through ctypes, which must outlive every run.

Each command goes through Do_kavro (messages in kavro.out; option -q puts it
in the current directory) and through kavro_run (messages to a callback),
each in a directory of its own holding the same inputs. Both must
give the same result, and the callback must receive exactly the message
file's text, with "\\n" where the file has CR LF. An empty file (20) and a
full disk (1, a file size limit with SIGXFSZ ignored, in a child process)
leave the interpreter running.

python_host_test.py LIBRARY VERSION
"""

import ctypes
import json
import os
import random
import resource
import shutil
import signal
import sys
import tempfile
import unittest

LIBRARY_PATH = ""
VERSION = ""
MESSAGE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


def load():
    kavro = ctypes.CDLL(LIBRARY_PATH)
    kavro.Do_kavro.argtypes = [ctypes.c_char_p]
    kavro.Do_kavro.restype = ctypes.c_int32
    kavro.kavro_run.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p), MESSAGE_FN,
                                ctypes.c_void_p]
    kavro.kavro_run.restype = ctypes.c_int32
    kavro.kavro_version.restype = ctypes.c_char_p
    return kavro


def run_both(kavro, base, name, command, inputs):
    """Runs command through both entries in base/name.string and
    base/name.words, each given the inputs from base."""
    outcome = {}
    home = os.getcwd()
    try:
        way = os.path.join(base, name + ".string")
        os.mkdir(way)
        for f in inputs:  # linked: they cost no space under the size limit
            os.link(os.path.join(base, f), os.path.join(way, f))
        os.chdir(way)
        buffer = ctypes.create_string_buffer(command.encode())  # split in place
        outcome["by_string"] = kavro.Do_kavro(buffer)
        with open("kavro.out", "rb") as f:
            raw = f.read().decode("latin-1")
        outcome["crlf_only"] = raw.count("\n") == raw.count("\r\n")
        outcome["messages"] = raw.replace("\r\n", "\n")

        way = os.path.join(base, name + ".words")
        os.mkdir(way)
        for f in inputs:
            os.link(os.path.join(base, f), os.path.join(way, f))
        os.chdir(way)
        texts = []
        callback = MESSAGE_FN(lambda context, text: texts.append(text.decode("latin-1")))
        words = [w.encode() for w in command.split(" ")]
        argv = (ctypes.c_char_p * len(words))(*words)
        outcome["by_words"] = kavro.kavro_run(len(words), argv, callback, None)
        outcome["callback"] = "".join(texts)
        outcome["calls"] = len(texts)
        outcome["made_message_file"] = os.path.exists("kavro.out")
        outcome["files"] = sorted(os.listdir("."))
    finally:
        os.chdir(home)
    return outcome


def make_data(name, size, seed):
    with open(name, "wb") as f:
        rng = random.Random(seed)
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))


class PythonHost(unittest.TestCase):
    def setUp(self):
        self.kavro = load()
        self.base = tempfile.mkdtemp(prefix="kavro-python-host-")

    def tearDown(self):
        shutil.rmtree(self.base)

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def assert_both_ways(self, outcome, result):
        self.assertEqual(outcome["by_string"], result, outcome["messages"])
        self.assertEqual(outcome["by_words"], result, outcome["callback"])
        self.assertTrue(outcome["crlf_only"], "kavro.out has a line end other than CR LF")
        self.assertFalse(outcome["made_message_file"], "kavro_run made a message file")
        self.assertGreater(outcome["calls"], 1)
        self.assertTrue(outcome["messages"])
        self.assertEqual(outcome["callback"], outcome["messages"])

    def test_empty_file_comes_back_as_result_20(self):
        open(self.path("empty.bin"), "wb").close()
        outcome = run_both(self.kavro, self.base, "empty", "-q empty.bin", ["empty.bin"])
        self.assert_both_ways(outcome, 20)
        self.assertIn("Sorry. Can't encode files with zero filelength!", outcome["callback"])
        self.assertEqual(outcome["files"], ["empty.bin"])
        self.assertEqual(self.kavro.kavro_version().decode(), VERSION)  # still here

    def test_encode_and_decode(self):
        make_data(self.path("data.bin"), 20000, 5)
        outcome = run_both(self.kavro, self.base, "encode", "-q data.bin -sp 3", ["data.bin"])
        self.assert_both_ways(outcome, 0)
        parts = ["data.p01", "data.p02", "data.p03"]
        self.assertEqual(outcome["files"], ["data.bin"] + parts)
        for part in parts:
            with open(self.path("encode.string", part), "rb") as a, \
                    open(self.path("encode.words", part), "rb") as b:
                self.assertEqual(a.read(), b.read(), part)
            shutil.copy(self.path("encode.words", part), self.base)

        outcome = run_both(self.kavro, self.base, "decode", "-q data", parts)
        self.assert_both_ways(outcome, 0)
        with open(self.path("data.bin"), "rb") as f:
            original = f.read()
        for way in ("decode.string", "decode.words"):
            with open(self.path(way, "data.bin"), "rb") as f:
                self.assertEqual(f.read(), original, way)

    def test_full_disk_comes_back_as_result_1(self):
        make_data(self.path("data.bin"), 20000, 6)
        self.assertEqual(run_both(self.kavro, self.base, "parts", "-q data.bin", ["data.bin"])
                         ["by_words"], 0)
        parts = ["data.p01", "data.p02", "data.p03"]
        for part in parts:
            shutil.copy(self.path("parts.words", part), self.base)

        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:  # the host under the limit
            report = {}
            try:
                os.close(reader)
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
                report["encode"] = run_both(self.kavro, self.base, "full-encode", "-q data.bin",
                                            ["data.bin"])
                report["decode"] = run_both(self.kavro, self.base, "full-decode", "-q data",
                                            parts)
                report["after"] = self.kavro.kavro_version().decode()
            except BaseException as e:  # reported to the parent, which fails
                report["error"] = repr(e)
            finally:
                os.write(writer, json.dumps(report).encode())
                os._exit(0)
        os.close(writer)
        received = b""
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            received += chunk
        os.close(reader)
        _, status = os.waitpid(child, 0)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                        "the host ended with status %d" % status)
        report = json.loads(received)
        self.assertNotIn("error", report)
        self.assertEqual(report["after"], VERSION)
        for step in ("encode", "decode"):
            self.assert_both_ways(report[step], 1)
            self.assertIn("Write error", report[step]["callback"])
        self.assertNotIn("data.kmf", report["decode"]["files"])
        self.assertNotIn("data.bin", report["decode"]["files"])


if __name__ == "__main__":
    LIBRARY_PATH, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
