"""The C library, loaded on first use, with the prototypes of the functions
the package calls, and the turning of result codes into exceptions.

Lookup: the path in YKREADER_LIBRARY, else what ctypes.util finds for
"ykReader", else "libykReader.so.1" through the dynamic loader's search.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from ctypes import POINTER, c_char_p, c_int, c_int32, c_int64, c_uint32, c_uint64, c_void_p
from typing import Any, Optional, Type

from . import _limits
from .errors import Error, make_error

LIBRARY_ENV = "YKREADER_LIBRARY"
DEFAULT_NAME = "libykReader.so.1"

_H = c_int64  # reader handle
_BUF = c_void_p  # output buffers (ctypes string buffers)
_IN = c_char_p  # byte and text inputs

# name: (result type, argument types)
_PROTOTYPES = {
    "getErrDescription": (None, [c_int, c_int, _BUF]),
    # Device.
    "ykDevOpen": (c_int, [c_char_p, c_char_p, POINTER(c_uint64)]),
    "ykDevClose": (c_int, [_H]),
    "ykDevGetUsbList": (c_int, [_BUF]),
    "ykDevGetHardwareVer": (c_int, [_H, _BUF]),
    "ykDevGetSerialNumber": (c_int, [_H, _BUF]),
    "ykDevGetRemark": (c_int, [_H, _BUF]),
    "ykDevBeep": (c_int, [_H, c_int, c_int, c_int]),
    # Processor cards.
    "ykSmartCardReset": (c_int, [_H, c_int, _BUF, c_int]),
    "ykSmartCardCommand_EXT": (c_int, [_H, c_int, _IN, c_int, _BUF]),
    "ykSmartCardPowerDown": (c_int, [_H, c_int]),
    # Contactless cards and Mifare Classic.
    "ykOpenCard": (c_int, [_H, c_int, _BUF]),
    "ykCloseCard": (c_int, [_H]),
    "ykHalt": (c_int, [_H]),
    "ykMifareAuth": (c_int, [_H, c_int, c_int, _IN]),
    "ykMifareRead": (c_int, [_H, c_int, _BUF]),
    "ykMifareWrite": (c_int, [_H, c_int, _IN]),
    "ykMifareInitVal": (c_int, [_H, c_int, c_uint32]),
    "ykMifareReadVal": (c_int, [_H, c_int, POINTER(c_uint32)]),
    "ykMifareIncrement": (c_int, [_H, c_int, c_uint32]),
    "ykMifareDecrement": (c_int, [_H, c_int, c_uint32]),
    "ykMifareRestore": (c_int, [_H, c_int]),
    "ykMifareTransfer": (c_int, [_H, c_int]),
    "ykMifareBlockAbs": (c_int, [c_int]),
    # Memory cards.
    "ykRead4442": (c_int, [_H, c_int, c_int, _BUF]),
    "ykWrite4442": (c_int, [_H, c_int, c_int, _IN]),
    "ykPRead4442": (c_int, [_H, c_int, c_int, _BUF]),
    "ykPWrite4442": (c_int, [_H, c_int, c_int, _IN]),
    "ykVerifyPassword4442": (c_int, [_H, _IN]),
    "ykReadPassword4442": (c_int, [_H, _BUF]),
    "ykChangePassword4442": (c_int, [_H, _IN]),
    "ykGetErrorCounter4442": (c_int, [_H, POINTER(c_int32)]),
    "ykRead4428": (c_int, [_H, c_int, c_int, _BUF]),
    "ykWrite4428": (c_int, [_H, c_int, c_int, _IN]),
    "ykPReadData4428": (c_int, [_H, c_int, c_int, _BUF]),
    "ykPWrite4428": (c_int, [_H, c_int, c_int, _IN]),
    "ykPWriteData4428": (c_int, [_H, c_int, c_int, _IN]),
    "ykVerifyPassword4428": (c_int, [_H, _IN]),
    "ykReadPassword4428": (c_int, [_H, _BUF]),
    "ykChangePassword4428": (c_int, [_H, _IN]),
    "ykGetErrorCounter4428": (c_int, [_H, POINTER(c_int32)]),
    "ykRead24CXX": (c_int, [_H, c_int, c_int, c_int, _BUF]),
    "ykWrite24CXX": (c_int, [_H, c_int, c_int, c_int, _IN]),
    # PIN pad, display, magnetic stripe.
    "ykPassGetInputExt": (c_int, [_H, c_int, c_int, c_int, _BUF]),
    "ykLcdDispInfo": (c_int, [_H, c_int, c_int, c_char_p]),
    "ykLcdClear": (c_int, [_H, c_int]),
    "ykReadMagCard": (c_int, [_H, c_int, _BUF]),
    # Identity card (process-wide store, reader of the last open).
    "ykIDCardClearData": (c_int, []),
    "ykIDCardRequest": (c_int, []),
    "ykIDCardSelect": (c_int, []),
    "ykIDCardRead": (c_int, []),
    "ykIDCardQueryName": (c_char_p, []),
    "ykIDCardQuerySex": (c_char_p, []),
    "ykIDCardQueryNation": (c_char_p, []),
    "ykIDCardQueryBirth": (c_char_p, []),
    "ykIDCardQueryAddress": (c_char_p, []),
    "ykIDCardQueryNumber": (c_char_p, []),
    "ykIDCardQueryDepartment": (c_char_p, []),
    "ykIDCardQueryExpireDay": (c_char_p, []),
    "ykIDCardQueryPassNumber": (c_char_p, []),
    "ykIDCardQueryPoliceNumber": (c_char_p, []),
    "ykIDCardQueryCertType": (c_char_p, []),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library_path() -> str:
    """The path or name the library is loaded from."""
    path = os.environ.get(LIBRARY_ENV)
    if path:
        return path
    return ctypes.util.find_library("ykReader") or DEFAULT_NAME


def lib() -> Any:
    """The loaded library (loaded once, by the first caller)."""
    global _library
    loaded = _library
    if loaded is not None:
        return loaded
    with _lock:
        if _library is None:
            handle = ctypes.CDLL(library_path())
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(handle, name)
                function.restype = restype
                function.argtypes = argtypes
            _library = handle
        return _library


def buffer(function: str) -> Any:
    """An output buffer of the documented maximum of a function."""
    return ctypes.create_string_buffer(_limits.MAXIMA[function])


def describe(code: int) -> str:
    """The library's English message for a code."""
    text = buffer("getErrDescription")
    lib().getErrDescription(code, 1, text)
    return text.value.decode("utf-8", errors="replace")


def error(code: int, context: str = "", cls: Optional[Type[Error]] = None) -> Error:
    """The exception for a code, with the library's message."""
    return make_error(code, describe(code), context, cls)


def check(rc: int, context: str) -> int:
    """rc when it is a success (>= 0); raises for a negative code."""
    if rc < 0:
        raise error(rc, context)
    return rc


def text(raw: bytes) -> str:
    """A text of the library (GB2312, a subset of GB18030) as str."""
    return raw.decode("gb18030", errors="replace")
