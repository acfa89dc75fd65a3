"""Readers: opening, closing and the operations of each family.

Threads. A Reader may be shared by threads, and readers may be opened and
closed from any thread:

- One call at a time per Reader. The library serialises the exchanges with
  a reader, but an operation of several exchanges (an APDU whose answer is
  fetched with GET RESPONSE, for one) can be interleaved with another
  thread's exchanges on the same card; each Reader method therefore runs
  alone on its reader.
- A Reader's handle is used only while the Reader is open. Serial handles
  are file descriptors, which the system hands out again once a reader is
  closed, so a call that slipped past the check while another thread closed
  the reader could reach a reader opened afterwards. Opens and closes
  therefore take one lock, and a close returns only when every call that
  was under way on the reader has returned; calls still under way when the
  library closes the reader end with a code (-3), calls waiting for their
  turn with NotConnected (-11).
- The identity-card functions work on the reader of the last successful open
  and keep the card in one process-wide store: a read and the queries that
  follow it run under one lock, which opens take as well.
"""
from __future__ import annotations

import contextlib
import ctypes
import threading
from ctypes import c_int32, c_uint32, c_uint64
from dataclasses import dataclass
from typing import Iterator, List, Optional, Union

from . import _limits, _native, idcard
from .idcard import IdCard
from .errors import INVALID_HANDLE, MEMORY_WRITE, PARAMETER, Error, NotConnected, ParameterError, WriteIncomplete

# Opens and closes (see above).
_lifecycle_lock = threading.Lock()
# The identity-card store and the library's "current reader".
_idcard_lock = threading.Lock()
# Handle of the reader the library takes as current (the last successful
# ykDevOpen); None after a failed open, which leaves no current reader.
_current_handle: Optional[int] = None

# ykOpenCard modes: wake every card in the field (WUPA) or idle ones only (REQA).
WAKE_ALL = 0x52
IDLE_ONLY = 0x26

# ykRead24CXX / ykWrite24CXX chip types.
EEPROM_CHIPS = {"24c01a": 1, "24c02": 2, "24c04": 3, "24c08": 4, "24c16": 5}


@dataclass(frozen=True)
class ReaderInfo:
    hardware_version: str
    serial_number: str
    remark: str


@dataclass(frozen=True)
class MagStripe:
    """The three tracks of a swipe, as the reader decoded them."""

    track1: str
    track2: str
    track3: str


def _parameter_error(context: str) -> ParameterError:
    err = _native.error(PARAMETER, context, ParameterError)
    assert isinstance(err, ParameterError)
    return err


def _need_bytes(value: bytes, size: int, what: str) -> bytes:
    """value as bytes of exactly size bytes; ParameterError (-8) otherwise.
    Fixed-size inputs are read by the library without a length, so a short
    one must never reach it."""
    data = bytes(value)
    if len(data) != size:
        raise _parameter_error(f"{what}: {size} bytes expected, {len(data)} given")
    return data


def _need_uint32(value: int, what: str) -> int:
    if not 0 <= value <= 0xFFFFFFFF:
        raise _parameter_error(f"{what}: 0 to 4294967295 expected, {value} given")
    return value


class Reader:
    """An open reader. Use it as a context manager, or call ``close()``.

    Every method raises ``ykreader.Error`` (or a subclass) for a negative
    result code; on a closed reader every method raises ``NotConnected``
    (code -11).
    """

    def __init__(self, handle: int, port: str) -> None:
        self._handle = handle
        self._port = port
        self._state = threading.Condition()
        self._closed = False
        self._calls = 0
        self._call_lock = threading.Lock()
        self.mifare = Mifare(self)
        self.memory = Memory(self)

    # --- life cycle ---------------------------------------------------------

    @property
    def port(self) -> str:
        return self._port

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"handle {self._handle}"
        return f"<ykreader.Reader {self._port!r} {state}>"

    def close(self) -> None:
        """Closes the reader (ykDevClose); later calls do nothing."""
        global _current_handle
        with self._state:
            if self._closed:
                return
            self._closed = True
        with _lifecycle_lock:
            rc = _native.lib().ykDevClose(self._handle)
            with self._state:
                while self._calls:
                    self._state.wait()
            with _idcard_lock:
                if _current_handle == self._handle:
                    _current_handle = None
        _native.check(rc, "ykDevClose")

    @contextlib.contextmanager
    def _use(self, context: str) -> Iterator[int]:
        """The handle, for one call while the reader is open; one call at a
        time."""
        with self._state:
            if self._closed:
                raise self._closed_error(context)
            self._calls += 1
        try:
            with self._call_lock:
                if self._closed:
                    raise self._closed_error(context)
                yield self._handle
        finally:
            with self._state:
                self._calls -= 1
                if not self._calls:
                    self._state.notify_all()

    @staticmethod
    def _closed_error(context: str) -> Error:
        return _native.error(INVALID_HANDLE, f"{context}: the reader is closed", NotConnected)

    def _call(self, function: str, *args: object) -> int:
        """Runs a C function with the handle first; its result, or raises."""
        with self._use(function) as handle:
            rc = getattr(_native.lib(), function)(handle, *args)
        return _native.check(rc, function)

    def _text(self, function: str) -> str:
        out = _native.buffer(function)
        self._call(function, out)
        return _native.text(out.value)

    # --- device -------------------------------------------------------------

    def info(self) -> ReaderInfo:
        """Hardware version, serial number and remark."""
        return ReaderInfo(
            hardware_version=self._text("ykDevGetHardwareVer"),
            serial_number=self._text("ykDevGetSerialNumber"),
            remark=self._text("ykDevGetRemark"),
        )

    def beep(self, p1: int = 1, p2: int = 1, p3: int = 1) -> None:
        """Sounds the beeper; the three values go to the reader as they are."""
        self._call("ykDevBeep", p1, p2, p3)

    # --- processor cards ----------------------------------------------------

    def reset(self, slot: int = 0, option: int = 0) -> bytes:
        """Powers the card in a slot up and returns its ATR. Slots: 0 the
        contact card, 1 the contactless card, 2 to 5 the security modules."""
        atr = _native.buffer("ykSmartCardReset")
        n = self._call("ykSmartCardReset", slot, atr, option)
        return atr.raw[:n]

    def apdu(self, slot: int, data: bytes) -> bytes:
        """Sends one APDU and returns the response data followed by SW1 SW2.
        61xx and 6Cxx answers are followed by the library."""
        command = bytes(data)
        response = _native.buffer("ykSmartCardCommand_EXT")
        n = self._call("ykSmartCardCommand_EXT", slot, command, len(command), response)
        return response.raw[:n]

    def power_down(self, slot: int = 0) -> None:
        self._call("ykSmartCardPowerDown", slot)

    # --- identity card ------------------------------------------------------

    def id_card(self) -> IdCard:
        """Reads the identity card on the reader's identity module.

        The library reads identity cards on the reader opened last only; on
        another reader this raises NotConnected (-11) without touching any
        reader.
        """
        with self._use("identity card"), _idcard_lock:
            if _current_handle != self._handle:
                raise _native.error(
                    INVALID_HANDLE, "identity card: only the reader opened last reads identity cards", NotConnected)
            library = _native.lib()
            library.ykIDCardClearData()
            _native.check(library.ykIDCardRequest(), "ykIDCardRequest")
            _native.check(library.ykIDCardSelect(), "ykIDCardSelect")
            _native.check(library.ykIDCardRead(), "ykIDCardRead")
            fields = {
                name: getattr(library, "ykIDCardQuery" + name)() or b""
                for name in ("Name", "Sex", "Nation", "Birth", "Address", "Number", "Department",
                             "ExpireDay", "PassNumber", "PoliceNumber", "CertType")
            }
        return idcard.decode(fields)

    # --- peripherals --------------------------------------------------------

    def lcd(self, text: str, row: int = 0, column: int = 0, clear: bool = False) -> None:
        """Shows a text (ASCII and GB2312 characters) at a text row and
        column of the display, clearing the display first when asked."""
        if clear:
            self._call("ykLcdClear", 0)
        self._call("ykLcdDispInfo", row, column, text.encode("utf-8"))

    def pin(self, timeout: int = 20, length: int = 6) -> str:
        """Waits up to timeout seconds for a PIN of at most length digits
        typed on the PIN pad, in the clear."""
        out = _native.buffer("ykPassGetInputExt")
        self._call("ykPassGetInputExt", timeout, 1, length, out)
        return out.value.decode("ascii", errors="replace")

    def magstripe(self, timeout: int = 20) -> MagStripe:
        """Waits up to timeout seconds for a card swipe."""
        out = _native.buffer("ykReadMagCard")
        self._call("ykReadMagCard", timeout, out)
        tracks = _native.text(out.value)

        def track(n: int) -> str:
            start, end = f"<TRACK{n}>", f"</TRACK{n}>"
            a, b = tracks.find(start), tracks.find(end)
            return tracks[a + len(start):b] if a >= 0 and b >= a + len(start) else ""

        return MagStripe(track(1), track(2), track(3))


class Mifare:
    """Contactless cards and Mifare Classic (``reader.mifare``)."""

    def __init__(self, reader: Reader) -> None:
        self._reader = reader

    def open_card(self, wake_all: bool = True) -> bytes:
        """Activates a type A card in the field; its UID."""
        uid = _native.buffer("ykOpenCard")
        n = self._reader._call("ykOpenCard", WAKE_ALL if wake_all else IDLE_ONLY, uid)
        return uid.raw[:n]

    def close_card(self) -> None:
        """Switches the RF field off, releasing the card."""
        self._reader._call("ykCloseCard")

    def halt(self) -> None:
        self._reader._call("ykHalt")

    def authenticate(self, sector: int, key: bytes, key_type: str = "A") -> None:
        """Authenticates a sector (0 to 39) with a 6-byte key A or B."""
        kind = key_type.upper()
        if kind not in ("A", "B"):
            raise _parameter_error(f"ykMifareAuth: key type A or B expected, {key_type!r} given")
        self._reader._call("ykMifareAuth", 0 if kind == "A" else 1, sector, _need_bytes(key, 6, "ykMifareAuth key"))

    def read_block(self, block: int) -> bytes:
        data = _native.buffer("ykMifareRead")
        n = self._reader._call("ykMifareRead", block, data)
        return data.raw[:n]

    def write_block(self, block: int, data: bytes) -> None:
        self._reader._call("ykMifareWrite", block, _need_bytes(data, 16, "ykMifareWrite data"))

    def init_value(self, block: int, value: int) -> None:
        """Makes a block a value block holding value."""
        self._reader._call("ykMifareInitVal", block, _need_uint32(value, "ykMifareInitVal"))

    def read_value(self, block: int) -> int:
        value = c_uint32(0)
        self._reader._call("ykMifareReadVal", block, ctypes.byref(value))
        return value.value

    def increment(self, block: int, value: int) -> None:
        """Adds value; the result is stored in the same block."""
        self._reader._call("ykMifareIncrement", block, _need_uint32(value, "ykMifareIncrement"))

    def decrement(self, block: int, value: int) -> None:
        """Subtracts value; the result is stored in the same block."""
        self._reader._call("ykMifareDecrement", block, _need_uint32(value, "ykMifareDecrement"))

    def restore(self, block: int) -> None:
        self._reader._call("ykMifareRestore", block)

    def transfer(self, block: int) -> None:
        self._reader._call("ykMifareTransfer", block)

    @staticmethod
    def first_block(sector: int) -> int:
        """First block of a sector (4K layout: 4 blocks per sector below 32,
        16 from 32 on)."""
        return _native.check(_native.lib().ykMifareBlockAbs(sector), "ykMifareBlockAbs")

    @staticmethod
    def block_count(sector: int) -> int:
        return 4 if sector < 32 else 16


class _MemoryCard:
    """Functions shared by the memory cards: read and write by offset."""

    _read = ""
    _write = ""

    def __init__(self, reader: Reader) -> None:
        self._reader = reader

    def _read_into(self, function: str, offset: int, length: int, *lead: int) -> bytes:
        # The library writes at most length bytes (a read of length or less).
        out = ctypes.create_string_buffer(max(length, 1))
        n = self._reader._call(function, *lead, offset, length, out)
        return out.raw[:n]

    def _write_from(self, function: str, offset: int, data: bytes, *lead: int) -> None:
        payload = bytes(data)
        written = self._reader._call(function, *lead, offset, len(payload), payload)
        if written > 0:
            # A positive result: the count of bytes written before a failure.
            raise WriteIncomplete(MEMORY_WRITE, _native.describe(MEMORY_WRITE),
                                  f"{function}: {written} of {len(payload)} bytes written", written)

    def read(self, offset: int, length: int) -> bytes:
        return self._read_into(self._read, offset, length)

    def write(self, offset: int, data: bytes) -> None:
        self._write_from(self._write, offset, data)


class _SecuredCard(_MemoryCard):
    """An SLE card with a security code and protection bits."""

    _code_size = 0
    _verify = _change = _read_code = _counter = _writable = _protect = ""

    def _flags(self, offset: int, length: int) -> List[bool]:
        return [b != 0 for b in self._read_into(self._writable, offset, length)]

    def verify(self, code: bytes) -> None:
        """Presents the security code; a wrong one uses up an attempt
        (AuthenticationError)."""
        self._reader._call(self._verify, _need_bytes(code, self._code_size, self._verify))

    def change_code(self, code: bytes) -> None:
        """Sets a new security code (after verify)."""
        self._reader._call(self._change, _need_bytes(code, self._code_size, self._change))

    def read_code(self) -> bytes:
        """The security code as the card shows it (zeros unless verified)."""
        out = _native.buffer(self._read_code)
        self._reader._call(self._read_code, out)
        return out.raw[:self._code_size]

    def attempts_left(self) -> int:
        """Code presentations left before the card locks."""
        counter = c_int32(0)
        self._reader._call(self._counter, ctypes.byref(counter))
        return counter.value

    def writable(self, offset: int, length: int) -> List[bool]:
        """Per byte from offset: True while the byte is not protected."""
        return self._flags(offset, length)

    def protect(self, offset: int, data: bytes) -> None:
        """Protects the bytes from offset whose contents equal data."""
        self._write_from(self._protect, offset, data)


class Sle4442(_SecuredCard):
    """SLE4442: 256 bytes, bytes 0 to 31 protectable, 3-byte code."""

    _read, _write = "ykRead4442", "ykWrite4442"
    _code_size = 3
    _verify, _change, _read_code = "ykVerifyPassword4442", "ykChangePassword4442", "ykReadPassword4442"
    _counter, _writable, _protect = "ykGetErrorCounter4442", "ykPRead4442", "ykPWrite4442"


class Sle4428(_SecuredCard):
    """SLE4428: 1024 bytes, every byte protectable, 2-byte code."""

    _read, _write = "ykRead4428", "ykWrite4428"
    _code_size = 2
    _verify, _change, _read_code = "ykVerifyPassword4428", "ykChangePassword4428", "ykReadPassword4428"
    _counter, _writable, _protect = "ykGetErrorCounter4428", "ykPReadData4428", "ykPWriteData4428"

    def write_protected(self, offset: int, data: bytes) -> None:
        """Writes data and protects it."""
        self._write_from("ykPWrite4428", offset, data)


class Eeprom(_MemoryCard):
    """AT24C01A to AT24C16 serial EEPROM cards (no security)."""

    _read, _write = "ykRead24CXX", "ykWrite24CXX"

    def __init__(self, reader: Reader, chip: Union[str, int]) -> None:
        super().__init__(reader)
        if isinstance(chip, str):
            if chip.lower() not in EEPROM_CHIPS:
                raise _parameter_error(f"EEPROM chip: one of {', '.join(EEPROM_CHIPS)} expected, {chip!r} given")
            chip = EEPROM_CHIPS[chip.lower()]
        self.chip_type = chip

    def read(self, offset: int, length: int) -> bytes:
        return self._read_into(self._read, offset, length, self.chip_type)

    def write(self, offset: int, data: bytes) -> None:
        self._write_from(self._write, offset, data, self.chip_type)


class Memory:
    """Contact memory cards (``reader.memory``): ``sle4442``, ``sle4428`` and
    ``eeprom(chip)``."""

    def __init__(self, reader: Reader) -> None:
        self.sle4442 = Sle4442(reader)
        self.sle4428 = Sle4428(reader)
        self._reader = reader

    def eeprom(self, chip: Union[str, int]) -> Eeprom:
        """A 24Cxx card by chip name ("24c01a" .. "24c16") or chip type (1 to 5)."""
        return Eeprom(self._reader, chip)


def open(port: str = "USB", params: str = "") -> Reader:  # noqa: A001 - the package's entry point
    """Opens a reader (ykDevOpen): "USB", "USBn", "COMn" or a device path;
    params is the parameter text, the baud rate of a serial port
    ("115200") and empty for USB."""
    global _current_handle
    handle = c_uint64(0)
    with _lifecycle_lock, _idcard_lock:
        rc = _native.lib().ykDevOpen(port.encode("utf-8"), params.encode("utf-8"), ctypes.byref(handle))
        # A failed open leaves the library without a current reader.
        _current_handle = handle.value if rc >= 0 else None
    _native.check(rc, f"ykDevOpen {port}")
    return Reader(handle.value, port)


def usb_readers() -> List[str]:
    """Serial numbers of the attached USB readers, in the order "USB1",
    "USB2", ... open them; empty when there is none."""
    out = ctypes.create_string_buffer(_limits.usb_list_size())
    rc = _native.lib().ykDevGetUsbList(out)
    if rc == -4:  # no reader attached
        return []
    count = _native.check(rc, "ykDevGetUsbList")
    text = _native.text(out.value)
    serials: List[str] = []
    position = 0
    while len(serials) < count:
        start = text.find("<READER>", position)
        end = text.find("</READER>", start)
        if start < 0 or end < 0:
            break
        serials.append(text[start + len("<READER>"):end])
        position = end + len("</READER>")
    return serials
