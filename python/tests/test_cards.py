"""Processor, Mifare, memory and identity cards against virtual readers."""
from __future__ import annotations

import unittest

import ykreader
from support import ReaderTestCase, VirtualReader

H = bytes.fromhex
USER_ATR = b"\x3b\x68\x00\x00YKVR-CPU"
KEY = b"\xff" * 6

RESIDENT = ykreader.IdCard(
    record_type="resident", name="张三", sex="male", sex_code="1", nation="Han", nation_code="01",
    birth="1990-01-01", address="示例省样本市测试路1号", number="999999199001010016", authority="样本市公安局",
    valid_from="2015-01-01", valid_until="2035-01-01")
# The library ends a foreigner's name at its first space.
FOREIGNER = ykreader.IdCard(
    record_type="foreigner", name="ANNA", sex="female", sex_code="2", nation="CAN", nation_code="CAN",
    birth="1985-03-15", address="", number="CAN999850315021", authority="公安部/Ministry of Public Security",
    valid_from="2020-01-01", valid_until="2030-01-01")
PERMIT = ykreader.IdCard(
    record_type="permit", name="李四", sex="male", sex_code="1", nation="", nation_code="",
    birth="1992-02-02", address="示例区样本街8号", number="999999199202020021", authority="样本市公安局",
    valid_from="2019-01-01", valid_until="2024-01-01", pass_number="H99000001", issue_count="07")
SAMPLE_CARDS = (RESIDENT, FOREIGNER, PERMIT)


class ProcessorCardTest(ReaderTestCase):
    def test_reset_returns_the_atr(self) -> None:
        for slot, atr in [(0, USER_ATR), (2, b"\x3b\x68\x00\x00YKVR-SM1"), (5, b"\x3b\x68\x00\x00YKVR-SM4")]:
            with self.subTest(slot=slot):
                self.assertEqual(self.reader.reset(slot), atr)

    def test_apdus_with_follow_up_answers(self) -> None:
        self.reader.reset(0)
        cases = [
            # SELECT by name: the card answers 61xx, the FCI comes with GET RESPONSE.
            ("00A4040006F0594B565201", "6F0C830210018406F0594B565201" "9000"),
            # READ BINARY of the 30-byte file with the right Le, with Le 0
            # and with a Le too long (6C1E, repeated with 1E).
            ("00B095001E", bytes(range(30)).hex() + "9000"),
            ("00B0950000", bytes(range(30)).hex() + "9000"),
            ("00B0950040", bytes(range(30)).hex() + "9000"),
            ("00EE000000", "6D00"),  # unknown instruction: a status word, no error
        ]
        for command, response in cases:
            with self.subTest(command=command):
                self.assertEqual(self.reader.apdu(0, H(command)), H(response))

    def test_security_module_slot(self) -> None:
        self.reader.reset(2)
        self.assertEqual(self.reader.apdu(2, H("00B0960006")), H("53414D000001" "9000"))

    def test_refusals(self) -> None:
        cases = [
            (ykreader.Error, -27, "Card is not powered on.", lambda: self.reader.apdu(3, H("0084000008"))),
            (ykreader.ParameterError, -15, "Does not support the Card seat number.", lambda: self.reader.reset(9)),
            (ykreader.Error, -65, "Card type error.", lambda: self.reader.reset(1)),  # Mifare card in the field
        ]
        for cls, code, message, call in cases:
            with self.subTest(code=code):
                self.assertRaisesCode(cls, code, message, call)

    def test_power_down_needs_a_new_reset(self) -> None:
        self.reader.reset(0)
        self.reader.power_down(0)
        self.assertRaisesCode(ykreader.Error, -27, "Card is not powered on.", self.reader.apdu, 0, H("0084000008"))


class EmptySeatTest(ReaderTestCase):
    READER_ARGS = ("--card", "health")  # seat 1 only

    def test_reset_of_an_empty_seat_is_no_card(self) -> None:
        self.assertRaisesCode(ykreader.NoCard, -26, "Card not detected.", self.reader.reset, 0)


class MifareTest(ReaderTestCase):
    def setUp(self) -> None:
        super().setUp()
        self.mifare = self.reader.mifare
        self.assertEqual(self.mifare.open_card(), H("12345678"))

    def test_blocks_written_and_read_back(self) -> None:
        self.mifare.authenticate(1, KEY)
        self.assertEqual(self.mifare.read_block(4), bytes(16))
        data = bytes(range(0x40, 0x50))
        self.mifare.write_block(6, data)
        self.assertEqual(self.mifare.read_block(6), data)
        self.mifare.write_block(6, bytes(16))

    def test_value_block_operations(self) -> None:
        self.mifare.authenticate(2, KEY, "A")
        self.mifare.init_value(8, 100)
        self.mifare.increment(8, 7)
        self.assertEqual(self.mifare.read_value(8), 107)
        self.mifare.decrement(8, 10)
        self.assertEqual(self.mifare.read_value(8), 97)
        # Restore loads block 8 into the card's buffer, transfer stores it
        # in 9, address byte included: the library reads no value from a
        # block that names another block, the block shows it.
        self.mifare.init_value(9, 5)
        self.mifare.restore(8)
        self.mifare.transfer(9)
        self.assertRaisesCode(ykreader.Error, -20, "Is not Value storage area.", self.mifare.read_value, 9)
        self.assertEqual(self.mifare.read_block(9)[:4], (97).to_bytes(4, "little"))

    def test_sector_layout(self) -> None:
        self.assertEqual([self.mifare.first_block(s) for s in (0, 1, 31, 32, 39)], [0, 4, 124, 128, 240])
        self.assertEqual([self.mifare.block_count(s) for s in (0, 31, 32)], [4, 4, 16])

    def test_refusals(self) -> None:
        m = self.mifare
        cases = [
            # The library's refusals.
            (ykreader.AuthenticationError, -30, "Card has not yet been certified.", lambda: m.read_block(4)),
            (ykreader.ParameterError, -19, "Sector numbers are not legitimate", lambda: m.authenticate(40, KEY)),
            (ykreader.ParameterError, -19, "Sector numbers are not legitimate", lambda: m.first_block(40)),
            # Inputs the package refuses before the library could read past them.
            (ykreader.ParameterError, -8, "Parameter error.", lambda: m.authenticate(1, KEY[:5])),
            (ykreader.ParameterError, -8, "Parameter error.", lambda: m.authenticate(1, KEY, "C")),
            (ykreader.ParameterError, -8, "Parameter error.", lambda: m.write_block(4, bytes(15))),
            (ykreader.ParameterError, -8, "Parameter error.", lambda: m.init_value(4, -1)),
        ]
        for cls, code, message, call in cases:
            with self.subTest(code=code, message=message):
                self.assertRaisesCode(cls, code, message, call)

    def test_wrong_key_and_a_block_that_holds_no_value(self) -> None:
        self.assertRaisesCode(ykreader.AuthenticationError, -29, "Validation failed.",
                              self.mifare.authenticate, 1, bytes(6))
        # A refused key sends the card back to idle: it is activated again.
        self.mifare.open_card()
        self.mifare.authenticate(1, KEY)
        self.assertRaisesCode(ykreader.Error, -20, "Is not Value storage area.", self.mifare.read_value, 4)


class Sle4442Test(ReaderTestCase):
    READER_ARGS = ("--memory-card", "4442")

    def test_security_code_protection_and_writes(self) -> None:
        card = self.reader.memory.sle4442
        self.assertEqual(card.read(0, 32), H("A2131091FFFFA015") + b"YKVR SLE4442 SAMPLE CARD")
        self.assertEqual(card.writable(6, 4), [False, False, True, True])
        self.assertRaisesCode(ykreader.Error, -44, "Failed to write the memory card.", card.write, 40, b"abc")
        self.assertRaisesCode(ykreader.AuthenticationError, -42, "Memory card password error",
                              card.verify, b"\x01\x02\x03")
        self.assertEqual((card.attempts_left(), card.read_code()), (2, bytes(3)))
        card.verify(b"\xff\xff\xff")
        self.assertEqual((card.attempts_left(), card.read_code()), (3, b"\xff\xff\xff"))
        card.write(40, b"abc")
        self.assertEqual(card.read(39, 5), b"\xffabc\xff")
        self.assertRaisesCode(ykreader.Error, -44, "Failed to write the memory card.", card.write, 6, b"xy")
        card.protect(8, b"YKVR")
        self.assertEqual(card.writable(8, 5), [False, False, False, False, True])
        card.change_code(b"\x12\x34\x56")
        self.assertEqual(card.read_code(), H("123456"))
        self.assertRaisesCode(ykreader.ParameterError, -45, "Memory card address out of range", card.read, 250, 10)
        self.assertRaisesCode(ykreader.ParameterError, -21, "Address out of range.", card.write, 250, bytes(10))
        self.assertRaisesCode(ykreader.ParameterError, -8, "Parameter error.", card.verify, b"\x12\x34")


class Sle4428Test(ReaderTestCase):
    READER_ARGS = ("--memory-card", "4428")

    def test_protected_writes_and_an_interrupted_write(self) -> None:
        card = self.reader.memory.sle4428
        self.assertEqual(card.read(0, 28), H("92231091") + b"YKVR SLE4428 SAMPLE CARD")
        card.verify(b"\xff\xff")
        self.assertEqual(card.attempts_left(), 8)
        card.write(100, b"xyz")
        card.write_protected(200, b"pq")
        self.assertEqual(card.read(200, 2), b"pq")
        self.assertEqual(card.writable(199, 4), [True, False, False, True])
        card.protect(100, b"xyz")
        self.assertEqual(card.writable(100, 3), [False] * 3)
        # A write the library sends in pieces stops at the piece holding a
        # protected byte; what came before is on the card.
        card.write_protected(1000, b"\xaa")
        with self.assertRaises(ykreader.WriteIncomplete) as caught:
            card.write(300, bytes(724))
        e = caught.exception
        self.assertEqual((e.code, e.message), (-44, "Failed to write the memory card."))
        self.assertTrue(0 < e.written < 700, e.written)
        self.assertEqual(card.read(300, e.written), bytes(e.written))
        self.assertEqual(card.read(300 + e.written, 1), b"\xff")


class EepromTest(ReaderTestCase):
    READER_ARGS = ("--memory-card", "24c02")

    def test_read_write(self) -> None:
        for chip in ("24c02", 2):
            with self.subTest(chip=chip):
                card = self.reader.memory.eeprom(chip)
                self.assertEqual((card.read(15, 1), card.read(255, 1)), (b"\x02", b"\x01"))
                card.write(16, b"hello")
                self.assertEqual(card.read(16, 5), b"hello")
        self.assertRaisesCode(ykreader.ParameterError, -8, "Parameter error.", self.reader.memory.eeprom, "24c99")


class IdCardTest(ReaderTestCase):
    def test_sample_documents_in_turn(self) -> None:
        fresh = VirtualReader("--cards")  # its module starts at the first document
        self.addCleanup(fresh.stop)
        with fresh.open() as reader:
            for expected in SAMPLE_CARDS:
                with self.subTest(record_type=expected.record_type):
                    self.assertEqual(reader.id_card(), expected)

    def test_only_the_reader_opened_last_reads(self) -> None:
        other = VirtualReader("--memory-card", "4442")
        self.addCleanup(other.stop)
        with other.open() as second:
            e = self.assertRaisesCode(ykreader.NotConnected, -11, "Invalid handle.", self.reader.id_card)
            self.assertIn("opened last", str(e))
            # The reader opened last has no identity module.
            self.assertRaisesCode(ykreader.Error, -23, "Command is not supported.", second.id_card)


if __name__ == "__main__":
    unittest.main()
