"""The man page renders without warnings and lists what the code has.

Its EXIT STATUS section must list exactly the KAVRO_RESULT_ constants of
kavro.h with their numbers, its OPTIONS section every option the option
reader knows, and every mode under MODES must show an example.

man_page_test.py MAN_PAGE HEADER OPTIONS_SOURCE
"""

import os
import re
import subprocess
import sys
import unittest

MAN_PAGE = HEADER = OPTIONS_SOURCE = ""


def read(name):
    with open(name, encoding="utf-8") as f:
        return f.read()


def section(page, title):
    match = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(title), page, re.S | re.M)
    if not match:
        raise AssertionError("no section " + title)
    return match.group(1)


class ManPage(unittest.TestCase):
    def setUp(self):
        self.page = read(MAN_PAGE)

    def test_groff_and_man_render_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8")
        for command in (["groff", "-ww", "-man", "-Tutf8", "-z", MAN_PAGE],
                        ["man", "--warnings", "-l", MAN_PAGE]):
            done = subprocess.run(command, env=env, capture_output=True, text=True,
                                  errors="replace", timeout=60)
            self.assertEqual(done.returncode, 0, command)
            self.assertEqual(done.stderr, "", command)
        rendered = subprocess.run(["man", "-l", MAN_PAGE], env=env, capture_output=True,
                                  text=True, errors="replace", timeout=60).stdout
        self.assertIn("EXIT STATUS", rendered)

    def test_exit_status_lists_every_result_code_of_the_header(self):
        header = dict((name, int(value)) for name, value in
                      re.findall(r"#define (KAVRO_RESULT_\w+) (\d+)", read(HEADER)))
        listed = re.findall(r'^\.TP\n\.BR (\d+) " \((KAVRO_RESULT_\w+)\)"$',
                            section(self.page, "EXIT STATUS"), re.M)
        self.assertGreater(len(header), 10)
        self.assertEqual(dict((name, int(value)) for value, name in listed), header)
        self.assertEqual(len(listed), len(header), "a code is listed twice")

    def test_options_section_names_every_option(self):
        source = read(OPTIONS_SOURCE)
        known = set(w.lower() for w in re.findall(r'(?:is_option|has_prefix)\(word, "(-[^"]+)"\)',
                                                  source))
        known |= {"-send2", "--version", "--help"}
        self.assertGreater(len(known), 20)
        documented = set(re.findall(r"^\.BI? ((?:\\-)+[a-z0-9#]+)", section(self.page, "OPTIONS"),
                                    re.M))
        documented = set(d.replace("\\-", "-") for d in documented)
        self.assertEqual(known - documented, set())

    def test_every_mode_shows_an_example(self):
        modes = re.split(r"^\.SS ", section(self.page, "MODES"), flags=re.M)[1:]
        self.assertGreaterEqual(len(modes), 7)
        for mode in modes:
            title = mode.splitlines()[0]
            if title != "Help":
                self.assertIn(".EX\nkavro ", mode, title)


if __name__ == "__main__":
    MAN_PAGE, HEADER, OPTIONS_SOURCE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
