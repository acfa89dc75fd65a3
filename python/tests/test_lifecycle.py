"""Opening and closing, the exception classes, and readers used from
several threads."""
from __future__ import annotations

import threading
import unittest
from unittest import mock
from typing import Callable, List

import ykreader
from ykreader import _native, errors
from support import SERIAL, ReaderTestCase, VirtualReader

H = bytes.fromhex
SELECT = H("00A4040006F0594B565201")
SELECTED = H("6F0C830210018406F0594B5652019000")


def run_threads(count: int, body: Callable[[int], None]) -> List[BaseException]:
    """Runs body(i) in count threads; the exceptions they raised."""
    failures: List[BaseException] = []

    def run(i: int) -> None:
        try:
            body(i)
        except BaseException as e:  # noqa: B902 - reported by the test
            failures.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    if any(t.is_alive() for t in threads):
        failures.append(AssertionError("a thread did not finish"))
    return failures


class OpenCloseTest(ReaderTestCase):
    def test_context_manager_closes_and_later_calls_raise(self) -> None:
        with self.virtual.open() as reader:
            self.assertFalse(reader.closed)
            reader.info()
        self.assertTrue(reader.closed)
        calls = [reader.info, reader.beep, lambda: reader.reset(0), lambda: reader.apdu(0, SELECT),
                 reader.mifare.open_card, lambda: reader.memory.sle4442.read(0, 4), reader.id_card]
        for call in calls:
            with self.subTest(call=call):
                self.assertRaisesCode(ykreader.NotConnected, -11, "Invalid handle.", call)
        reader.close()  # a second close does nothing

    def test_a_closed_reader_never_reaches_the_one_opened_after_it(self) -> None:
        # Serial handles are file descriptors: the next open gets the closed
        # reader's number back.
        other = VirtualReader("--serial", "SN-OPENED-AFTER1")
        self.addCleanup(other.stop)
        first = self.virtual.open()
        first.close()
        with other.open() as second:
            self.assertEqual(second._handle, first._handle)
            self.assertRaisesCode(ykreader.NotConnected, -11, "Invalid handle.", first.info)
            self.assertEqual(second.info().serial_number, "SN-OPENED-AFTER1")

    def test_close_from_several_threads_closes_once(self) -> None:
        reader = self.virtual.open()
        self.assertEqual(run_threads(4, lambda i: reader.close()), [])
        self.assertTrue(reader.closed)

    def test_the_port_is_free_again_after_close(self) -> None:
        for _ in range(3):
            with self.virtual.open() as reader:
                self.assertEqual(reader.reset(0)[4:], b"YKVR-CPU")

    def test_open_failures(self) -> None:
        e = self.assertRaisesCode(ykreader.NotConnected, -1, "Failed to initialize communications port.",
                                  ykreader.open, "/dev/ykreader-python-absent", SERIAL)
        self.assertEqual(str(e), "ykDevOpen /dev/ykreader-python-absent: "
                                 "Failed to initialize communications port. (-1)")


class ErrorTableTest(unittest.TestCase):
    def test_every_grouped_code_is_one_the_library_describes(self) -> None:
        for cls, codes in errors.GROUPS.items():
            for code in codes:
                with self.subTest(cls=cls.__name__, code=code):
                    self.assertNotEqual(_native.describe(code), "unknown")
                    self.assertIs(ykreader.error_class(code), cls)

    def test_other_codes_raise_the_base_class(self) -> None:
        for code in (-23, -27, -44, -55, -65, -1000):
            with self.subTest(code=code):
                self.assertIs(ykreader.error_class(code), ykreader.Error)

    def test_every_documented_maximum_names_a_library_function(self) -> None:
        library = _native.lib()
        for name in ykreader.MAXIMA:
            with self.subTest(name=name):
                self.assertTrue(hasattr(library, name))


class ThreadTest(unittest.TestCase):
    ROUNDS = 15

    def test_two_readers_from_two_threads(self) -> None:
        virtuals = [VirtualReader("--cards", "--serial", f"SN-THREAD-00000{i}") for i in range(2)]
        for v in virtuals:
            self.addCleanup(v.stop)

        def body(i: int) -> None:
            with virtuals[i].open() as reader:
                for _ in range(self.ROUNDS):
                    assert reader.info().serial_number == f"SN-THREAD-00000{i}"
                    reader.reset(0)
                    assert reader.apdu(0, SELECT) == SELECTED
                    reader.mifare.open_card()
                    reader.mifare.authenticate(1, b"\xff" * 6)
                    reader.mifare.write_block(4, bytes([i]) * 16)
                    assert reader.mifare.read_block(4) == bytes([i]) * 16

        self.assertEqual(run_threads(2, body), [])

    def test_one_reader_shared_by_threads(self) -> None:
        virtual = VirtualReader("--cards")
        self.addCleanup(virtual.stop)
        with virtual.open() as reader:
            reader.reset(0)

            def body(i: int) -> None:
                for _ in range(self.ROUNDS):
                    assert reader.apdu(0, SELECT) == SELECTED

            self.assertEqual(run_threads(4, body), [])

    def test_identity_cards_read_from_threads_stay_whole(self) -> None:
        # The library keeps the last card in one store for the process: a
        # read in one thread must not change the fields another thread is
        # collecting.
        from test_cards import SAMPLE_CARDS

        virtual = VirtualReader("--cards")
        self.addCleanup(virtual.stop)
        seen: List[ykreader.IdCard] = []
        with virtual.open() as reader:
            def body(i: int) -> None:
                for _ in range(6):
                    seen.append(reader.id_card())

            self.assertEqual(run_threads(3, body), [])
        self.assertEqual(len(seen), 18)
        for card in seen:
            self.assertIn(card, SAMPLE_CARDS)
        for card in SAMPLE_CARDS:
            self.assertEqual(seen.count(card), 6)

    def test_an_open_elsewhere_never_redirects_an_identity_card_read(self) -> None:
        # The library reads identity cards on the reader opened last. A read
        # is held up after its first step while another thread opens a
        # reader without identity module: the read must finish on its own
        # reader, the open must wait for it.
        from test_cards import RESIDENT

        with_cards = VirtualReader("--cards")
        self.addCleanup(with_cards.stop)
        without = VirtualReader("--memory-card", "4442")
        self.addCleanup(without.stop)
        paused, opened = threading.Event(), threading.Event()
        real = _native.lib()

        class PausingLibrary:
            def __getattr__(self, name: str) -> object:
                return getattr(real, name)

            def ykIDCardRequest(self) -> int:
                rc = real.ykIDCardRequest()
                paused.set()
                opened.wait(1.0)  # time for the other thread's open
                return rc

        results: List[object] = []

        def body(i: int) -> None:
            if i == 0:
                results.append(reader.id_card())
            else:
                paused.wait(10)
                with without.open():
                    opened.set()

        reader = with_cards.open()
        self.addCleanup(reader.close)
        with mock.patch.object(_native, "_library", PausingLibrary()):
            self.assertEqual(run_threads(2, body), [])
        self.assertEqual(results, [RESIDENT])
        self.assertTrue(opened.is_set())

    def test_close_while_other_threads_call(self) -> None:
        virtual = VirtualReader("--cards")
        self.addCleanup(virtual.stop)
        reader = virtual.open()
        reader.reset(0)
        started = threading.Barrier(4)
        outcomes: List[int] = []

        def body(i: int) -> None:
            if i == 0:
                started.wait()
                for _ in range(5):
                    reader.apdu(0, SELECT)
                reader.close()
                return
            started.wait()
            try:
                while True:
                    assert reader.apdu(0, SELECT) == SELECTED
            except ykreader.Error as e:
                outcomes.append(e.code)

        self.assertEqual(run_threads(4, body), [])
        # Calls under way when the library closed end with -3; later ones
        # are refused by the closed Reader (-11).
        self.assertEqual(len(outcomes), 3)
        self.assertTrue(set(outcomes) <= {-3, -11}, outcomes)
        self.assertRaisesRegex(ykreader.NotConnected, r"\(-11\)", reader.apdu, 0, SELECT)


if __name__ == "__main__":
    unittest.main()
