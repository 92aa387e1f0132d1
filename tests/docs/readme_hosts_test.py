"""The README's host examples run as printed against the built library.

The C example is compiled with the public header and linked with libkavro;
the Python example is run with the library on LD_LIBRARY_PATH and must print
exactly the README's output block. The C example writes the root message
file, so the one that stood there before is put back.

readme_hosts_test.py README INCLUDE_DIR LIBRARY_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

README = INCLUDE_DIR = LIBRARY_DIR = ""
ROOT_MESSAGE_FILE = "/kavro.out"


def block(kind, name, language):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r"<!-- %s: %s -->\n```%s\n(.*?)```\n" % (kind, name, language), text,
                       re.S)
    if len(found) != 1:
        raise AssertionError("README: %d blocks '%s: %s'" % (len(found), kind, name))
    return found[0]


class ReadmeHosts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavro-readme-")
        self.env = dict(os.environ, LD_LIBRARY_PATH=LIBRARY_DIR)
        self.root_before = None
        if os.path.exists(ROOT_MESSAGE_FILE):
            with open(ROOT_MESSAGE_FILE, "rb") as f:
                self.root_before = f.read()

    def tearDown(self):
        shutil.rmtree(self.dir)
        if not os.access("/", os.W_OK):
            return
        if self.root_before is None:
            if os.path.exists(ROOT_MESSAGE_FILE):
                os.remove(ROOT_MESSAGE_FILE)
        else:
            with open(ROOT_MESSAGE_FILE, "wb") as f:
                f.write(self.root_before)

    def run_here(self, command):
        return subprocess.run(command, cwd=self.dir, env=self.env, capture_output=True,
                              text=True, errors="replace", timeout=60)

    def test_c_example_builds_and_encodes_twice(self):
        with open(os.path.join(self.dir, "host.c"), "w") as f:
            f.write(block("host-example", "c", "c"))
        built = self.run_here(["cc", "-std=c99", "-Wall", "-Werror", "-o", "host", "host.c",
                               "-I" + INCLUDE_DIR, "-L" + LIBRARY_DIR, "-lkavro"])
        self.assertEqual(built.returncode, 0, built.stderr)
        ran = self.run_here(["./host"])
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        lines = ran.stdout.splitlines()
        self.assertEqual(lines[0], "Do_kavro: 0")
        self.assertEqual(lines[-1], "kavro_run: 0")
        self.assertIn("Encoded 'file.p01' through 'file.p03'.", ran.stdout)
        self.assertIn("Existing 'file.p01' overwritten with new file.", ran.stdout)
        for part in ("file.p01", "file.p02", "file.p03"):
            self.assertTrue(os.path.exists(os.path.join(self.dir, part)), part)

    def test_python_example_prints_what_the_readme_says(self):
        with open(os.path.join(self.dir, "host.py"), "w") as f:
            f.write(block("host-example", "python", "python"))
        ran = self.run_here([sys.executable, "host.py"])
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout, block("host-output", "python", "text"))


if __name__ == "__main__":
    README, INCLUDE_DIR, LIBRARY_DIR = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
