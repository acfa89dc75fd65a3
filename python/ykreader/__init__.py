"""Scripting smart-card readers with libykReader.

    import ykreader

    with ykreader.open("USB") as reader:
        print(reader.info())
        atr = reader.reset(0)
        print(reader.apdu(0, bytes.fromhex("00A4040006F0594B565201")).hex())

The C library is loaded on first use: the path in YKREADER_LIBRARY, else
libykReader.so.1 from the system. Every negative result code raises
``ykreader.Error`` or one of its subclasses.
"""
from __future__ import annotations

from ._limits import MAXIMA
from .errors import (
    AuthenticationError,
    Cancelled,
    Error,
    NoCard,
    NotConnected,
    ParameterError,
    Timeout,
    WriteIncomplete,
    error_class,
)
from .idcard import IdCard
from .reader import Eeprom, MagStripe, Memory, Mifare, Reader, ReaderInfo, Sle4428, Sle4442, open, usb_readers

__all__ = [
    "AuthenticationError",
    "Cancelled",
    "Eeprom",
    "Error",
    "IdCard",
    "MAXIMA",
    "MagStripe",
    "Memory",
    "Mifare",
    "NoCard",
    "NotConnected",
    "ParameterError",
    "Reader",
    "ReaderInfo",
    "Sle4428",
    "Sle4442",
    "Timeout",
    "WriteIncomplete",
    "error_class",
    "open",
    "usb_readers",
]

__version__ = "1.0.0"
