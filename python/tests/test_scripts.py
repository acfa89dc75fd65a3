"""The command line (python3 -m ykreader) and the example programs."""
from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import unittest
from typing import List

from support import SERIAL, ReaderTestCase

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


def run(args: List[str]) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=60)


class CommandLineTest(ReaderTestCase):
    READER_ARGS = ("--cards", "--serial", "SN-PY-CLI-000001", "--remark", "bench 3")

    def test_info(self) -> None:
        done = run(["-m", "ykreader", "info", "--port", self.virtual.path, "--params", SERIAL])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            f"port:             {self.virtual.path}",
            "hardware version: YKVR virtual reader V1.00",
            "serial number:    SN-PY-CLI-000001",
            "remark:           bench 3",
        ])

    def test_failure_exit_status_and_message(self) -> None:
        done = run(["-m", "ykreader", "info", "--port", "/dev/ykreader-python-absent", "--params", SERIAL])
        self.assertEqual(done.returncode, 1)
        # The library may have written notes of its own before.
        self.assertEqual(done.stderr.splitlines()[-1], "ykreader: ykDevOpen /dev/ykreader-python-absent: "
                                              "Failed to initialize communications port. (-1)")


class ExamplesTest(ReaderTestCase):
    def example(self, name: str, *args: str) -> List[str]:
        done = run([os.path.join(EXAMPLES, name), "--port", self.virtual.path, "--params", SERIAL, *args])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_read_id_card(self) -> None:
        lines = self.example("read_id_card.py")
        self.assertIn("name:          张三", lines)
        self.assertIn("number:        999999199001010016", lines)

    def test_send_apdus(self) -> None:
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("# select, then read the binary file\n00A4040006F0594B565201\n\n00b095001e\n")
        self.addCleanup(os.unlink, f.name)
        self.assertEqual(self.example("send_apdus.py", f.name), [
            "ATR 3B680000594B56522D435055",
            "> 00A4040006F0594B565201", "< 6F0C830210018406F0594B5652019000",
            "> 00B095001E", "< " + bytes(range(30)).hex().upper() + "9000",
        ])

    def test_dump_mifare(self) -> None:
        lines = self.example("dump_mifare.py", "--sectors", "2")
        self.assertEqual(lines[0], "UID 12345678")
        self.assertEqual([line.split()[0] for line in lines[1:]], [str(b) for b in range(8)])
        # Block 3 is the trailer of sector 0 (keys read as zeros, access FF 07 80).
        self.assertEqual(lines[4].split()[1][12:20], "FF078069")


if __name__ == "__main__":
    unittest.main()
