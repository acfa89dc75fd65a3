"""Test helpers: virtual readers on pseudo-terminals, and the environment
run_tests.sh prepares (YKREADER_LIBRARY, YKVIRTUAL, and for the USB tests
the libusb test double preloaded with YKUSBDOUBLE_DEVICES)."""
from __future__ import annotations

import os
import re
import subprocess
import tempfile
import time
import unittest
from typing import List, Sequence, Union

import ykreader

Arg = Union[str, bytes]
SERIAL = "115200"


def virtual_reader_program() -> str:
    path = os.environ.get("YKVIRTUAL", "")
    if not path:
        raise RuntimeError("YKVIRTUAL must name the virtual reader program (run_tests.sh sets it)")
    return path


class VirtualReader:
    """ykvirtual serving one emulated reader on a pseudo-terminal; stopped
    (its standard input closed, then by its process id) by stop()."""

    def __init__(self, *args: Arg) -> None:
        self._log = tempfile.NamedTemporaryFile(prefix="ykvirtual-", suffix=".log", delete=False)
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.process = subprocess.Popen(
            [virtual_reader_program(), "--stdin", "-v", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log, env=env)
        assert self.process.stdout is not None
        self.path = self.process.stdout.readline().decode().strip()
        if not self.path.startswith("/dev/"):
            self.stop()
            raise RuntimeError(f"ykvirtual did not start: {self.log()}")

    def open(self) -> ykreader.Reader:
        return ykreader.open(self.path, SERIAL)

    def log(self) -> str:
        """What ykvirtual -v printed: one line per command received."""
        with open(self._log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def commands(self, code: str) -> List[str]:
        """The data bytes of each command with this code, as "03 02 01"."""
        return re.findall(rf"^{code} seq \w\w data \[([0-9A-F ]*)\]", self.log(), re.MULTILINE)

    def wait_for(self, code: str, count: int = 1, timeout: float = 5.0) -> List[str]:
        deadline = time.monotonic() + timeout
        while True:
            found = self.commands(code)
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.02)

    def stop(self) -> None:
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        self._log.close()
        os.unlink(self._log.name)


class ReaderTestCase(unittest.TestCase):
    """One virtual reader for the class (started with READER_ARGS), and a
    Reader opened on it for each test."""

    READER_ARGS: Sequence[Arg] = ("--cards",)

    @classmethod
    def setUpClass(cls) -> None:
        cls.virtual = VirtualReader(*cls.READER_ARGS)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.virtual.stop()

    def setUp(self) -> None:
        self.reader = self.virtual.open()
        self.addCleanup(self.reader.close)

    def assertRaisesCode(self, cls: type, code: int, message: str, call, *args):  # type: ignore[no-untyped-def]
        """call(*args) raises exactly cls with this code and library message."""
        with self.assertRaises(ykreader.Error) as caught:
            call(*args)
        e = caught.exception
        self.assertIs(type(e), cls, str(e))
        self.assertEqual((e.code, e.message), (code, message))
        return e
