"""USB readers through the libusb test double (preloaded by run_tests.sh
with YKUSBDOUBLE_DEVICES and YKUSBDOUBLE_IDCARDS=samples)."""
from __future__ import annotations

import os
import unittest

import ykreader
from test_cards import SAMPLE_CARDS
from test_lifecycle import run_threads

DEVICES = os.environ.get("YKUSBDOUBLE_DEVICES", "")
# Serial numbers in the double's device order.
SERIALS = [entry.split(":")[2] for entry in DEVICES.split(",") if entry.count(":") >= 2]


@unittest.skipUnless(len(SERIALS) >= 2 and "ykusbdouble" in os.environ.get("LD_PRELOAD", ""),
                     "needs the libusb test double with two devices (run_tests.sh)")
class UsbTest(unittest.TestCase):
    def test_usb_list(self) -> None:
        self.assertEqual(ykreader.usb_readers(), SERIALS)

    def test_port_names(self) -> None:
        for port, serial in [("USB", SERIALS[0]), ("USB1", SERIALS[0]), ("USB2", SERIALS[1])]:
            with self.subTest(port=port), ykreader.open(port) as reader:
                self.assertEqual(reader.info().serial_number, serial)
                reader.beep()
        self.assertTrue(reader.closed)
        with self.assertRaises(ykreader.NotConnected) as caught:
            reader.info()
        self.assertEqual(caught.exception.code, -11)

    def test_no_such_reader(self) -> None:
        with self.assertRaises(ykreader.NotConnected) as caught:
            ykreader.open(f"USB{len(SERIALS) + 1}")
        self.assertEqual((caught.exception.code, caught.exception.message), (-4, "The device is not connected."))

    def test_identity_cards(self) -> None:
        # Each device's module presents the three samples in turn; other
        # tests may have read some of them already.
        with ykreader.open("USB2") as reader:
            cards = [reader.id_card() for _ in range(3)]
        self.assertCountEqual(cards, SAMPLE_CARDS)

    def test_two_usb_readers_from_two_threads(self) -> None:
        def body(i: int) -> None:
            with ykreader.open(f"USB{i + 1}") as reader:
                for _ in range(10):
                    assert reader.info().serial_number == SERIALS[i]

        self.assertEqual(run_threads(2, body), [])


if __name__ == "__main__":
    unittest.main()
