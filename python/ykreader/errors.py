"""Exceptions: every negative result code of the library raises one.

``Error`` carries the code and the library's English message for it
(getErrDescription). The subclasses group codes a caller commonly tells
apart; any other code raises ``Error`` itself.
"""
from __future__ import annotations

from typing import Dict, FrozenSet, Optional, Type


class Error(Exception):
    """A negative result code of the library.

    ``code`` is the code, ``message`` the library's English text for it and
    ``context`` what the package was doing (the C function, mostly).
    """

    def __init__(self, code: int, message: str, context: str = "") -> None:
        self.code = code
        self.message = message
        self.context = context
        prefix = f"{context}: " if context else ""
        super().__init__(f"{prefix}{message} ({code})")


class NotConnected(Error):
    """The reader cannot be reached: port not initialised or not open, device
    gone, communication broken, or a handle that names no open reader (also
    every call on a closed Reader)."""


class NoCard(Error):
    """No card where one was needed."""


class AuthenticationError(Error):
    """A key or security code was refused, or the card was not authenticated
    first."""


class ParameterError(Error):
    """An argument the library refuses: values, lengths, numbers, addresses
    or texts out of range."""


class Timeout(Error):
    """The reader, or the person at the reader, did not answer in time."""


class Cancelled(Error):
    """The person at the PIN pad cancelled the entry."""


class WriteIncomplete(Error):
    """A memory-card write stopped part-way; ``written`` bytes from the
    start of the data reached the card. The library reports the count
    only, so ``code`` is the memory-card write failure (-44)."""

    def __init__(self, code: int, message: str, context: str = "", written: int = 0) -> None:
        super().__init__(code, message, context)
        self.written = written


# Codes of each group, from the library's error table (util/ErrorCodes.h).
GROUPS: Dict[Type[Error], FrozenSet[int]] = {
    NotConnected: frozenset({
        -1,   # failed to initialise the port
        -2,   # failed to close the port
        -3,   # the port is not open
        -4,   # device not connected
        -5,   # port communication error
        -11,  # invalid handle
    }),
    NoCard: frozenset({
        -26,  # card not detected
        -28,  # no card
    }),
    AuthenticationError: frozenset({
        -29,  # authentication failed (Mifare key refused)
        -30,  # card not authenticated
        -41,  # memory card: no presentation left
        -42,  # memory card: wrong security code
    }),
    ParameterError: frozenset({
        -8,   # parameter error
        -10,  # unsupported baud rate
        -12,  # data length error
        -14,  # illegal password type
        -15,  # unsupported card seat
        -17,  # illegal card-finding mode
        -18,  # illegal block number
        -19,  # illegal sector number
        -21,  # address out of range
        -45,  # memory card address out of range
        -46,  # not a GB2312 character
        -48,  # display message too long
    }),
    Timeout: frozenset({
        -6,   # module not responding
        -50,  # PIN entry timed out
        -56,  # operation timed out
    }),
    Cancelled: frozenset({
        -49,  # PIN entry cancelled by the user
    }),
}

_BY_CODE: Dict[int, Type[Error]] = {code: cls for cls, codes in GROUPS.items() for code in codes}

# Codes the package raises itself.
INVALID_HANDLE = -11
PARAMETER = -8
MEMORY_WRITE = -44


def error_class(code: int) -> Type[Error]:
    """The exception class a code raises."""
    return _BY_CODE.get(code, Error)


def make_error(code: int, message: str, context: str = "", cls: Optional[Type[Error]] = None) -> Error:
    return (cls or error_class(code))(code, message, context)
