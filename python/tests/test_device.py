"""Device functions and peripherals against a virtual reader."""
from __future__ import annotations

import unittest

import ykreader
from support import ReaderTestCase

SERIAL_NUMBER = "SN-PYTHON-000001"


class DeviceTest(ReaderTestCase):
    # Version and remark in GB2312 (测试, 读卡器), as a reader keeps them.
    READER_ARGS = ("--cards", "--serial", SERIAL_NUMBER,
                   "--hw-version", b"YKVR-PY \xb2\xe2\xca\xd4", "--remark", b"Python \xb6\xc1\xbf\xa8\xc6\xf7")

    def test_info_decodes_the_reader_texts(self) -> None:
        self.assertEqual(self.reader.info(), ykreader.ReaderInfo("YKVR-PY 测试", SERIAL_NUMBER, "Python 读卡器"))

    def test_beep_sends_its_three_values(self) -> None:
        self.reader.beep(3, 2, 1)
        self.reader.beep()
        self.assertEqual(self.virtual.wait_for("0002", 2), ["03 02 01", "01 01 01"])

    def test_lcd_clears_then_draws_at_row_and_column(self) -> None:
        self.reader.lcd("AB", row=1, column=2, clear=True)
        self.assertEqual(self.virtual.wait_for("0009"), ["00"])
        drawn = self.virtual.wait_for("0011")
        self.assertEqual(len(drawn), 1)
        data = drawn[0].split()
        # Row, column, then one 16-byte glyph per ASCII character.
        self.assertEqual(data[:2], ["01", "02"])
        self.assertEqual(len(data) - 2, 2 * 16)

    def test_lcd_refusals(self) -> None:
        cases = [
            ("\U0001F600", -46, "Not GB2312 character."),  # outside ASCII and GB2312
            ("x" * 300, -48, "Display message is too long"),
        ]
        for text, code, message in cases:
            with self.subTest(code=code):
                self.assertRaisesCode(ykreader.ParameterError, code, message, self.reader.lcd, text)


class PinPadAndStripeTest(ReaderTestCase):
    READER_ARGS = ("--pin", "1234", "--pin-cancel", "--swipe", "B6222020200112233^TEST/PY^4912,6222020200112233=4912,")

    def test_pin_entries_in_script_order(self) -> None:
        self.assertEqual(self.reader.pin(timeout=5, length=6), "1234")
        self.assertRaisesCode(ykreader.Cancelled, -49, "User cancel password entry", self.reader.pin, 5)
        # Nothing queued any more: the entry times out.
        self.assertRaisesCode(ykreader.Timeout, -50, "User password enter the operation timed out.",
                              self.reader.pin, 1)
        # Seconds, p2, maximum digits as the reader receives them.
        self.assertEqual(self.virtual.wait_for("000B", 3)[0], "06 05 01")

    def test_swipe_then_time_out(self) -> None:
        self.assertEqual(self.reader.magstripe(5),
                         ykreader.MagStripe("B6222020200112233^TEST/PY^4912", "6222020200112233=4912", ""))
        self.assertRaisesCode(ykreader.Timeout, -56, "Operation timed out.", self.reader.magstripe, 1)


if __name__ == "__main__":
    unittest.main()
