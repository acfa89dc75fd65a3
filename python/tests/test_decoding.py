"""Decoding of the identity card's texts (no reader involved)."""
from __future__ import annotations

import unittest

from ykreader import idcard


class DecodingTest(unittest.TestCase):
    def test_utf16_hex(self) -> None:
        cases = [
            ("205F094E", "张三"),
            ("41004E0020002000", "AN"),   # trailing spaces dropped
            ("3DD800DE", "\U0001F600"),   # surrogate pair
            ("41004E0", "A"),             # partial character ignored
            ("4100ZZZZ4200", "A"),        # stops at the first non-hex group
            ("", ""),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(idcard.utf16_hex(text), expected)

    def test_dates_and_nations(self) -> None:
        self.assertEqual([idcard.iso_date(d) for d in ("20350101", "长期", "2035010")],
                         ["2035-01-01", "长期", "2035010"])
        self.assertEqual([idcard.nation_name(c) for c in ("01", "56", "97", "57", "1", "xx")],
                         ["Han", "Jino", "other", "", "", ""])

    def test_authority_in_utf16_hex_or_gbk(self) -> None:
        base = {k: b"" for k in ("Name", "Sex", "Nation", "Birth", "Address", "Number", "ExpireDay",
                                 "PassNumber", "PoliceNumber", "CertType")}
        for department, expected in [(b"205F094E", "张三"), ("公安部/x".encode("gbk"), "公安部/x")]:
            with self.subTest(expected=expected):
                self.assertEqual(idcard.decode({**base, "Department": department}).authority, expected)


if __name__ == "__main__":
    unittest.main()
