"""Output buffer sizes, one entry per C function that writes into a buffer.

Each number is the maximum documented beside the function in ykReader.h:
bytes for byte outputs, characters including the NUL for text outputs. The
library never writes more (a longer answer is refused with -55 before
anything is written), so a buffer of this size always suffices.

Outputs whose maximum depends on an argument are listed in
``PER_REQUEST`` with the rule instead of a number.
"""
from __future__ import annotations

from typing import Dict

MAXIMA: Dict[str, int] = {
    # Device and messages.
    "ykDevGetHardwareVer": 256,
    "ykDevGetSerialNumber": 17,
    "ykDevGetRemark": 256,
    "getErrDescription": 56,
    # Processor cards: the ATR, and an APDU answer (65536 data bytes, SW1 SW2).
    "ykSmartCardReset": 33,
    "ykSmartCardCommand_EXT": 65538,
    # Contactless cards and Mifare Classic.
    "ykOpenCard": 10,
    "ykMifareRead": 16,
    # Memory-card security codes.
    "ykReadPassword4442": 3,
    "ykReadPassword4428": 2,
    # PIN pad and magnetic stripe.
    "ykPassGetInputExt": 256,
    "ykReadMagCard": 278,
}

# ykDevGetUsbList: at most 272 characters per attached reader plus the NUL.
USB_LIST_ENTRY = 272

# The number of readers is only known once ykDevGetUsbList has written the
# list, so the buffer is sized for a number of readers no machine reaches:
# a USB bus addresses at most 127 devices, this is eight full buses.
USB_LIST_READERS = 1016

PER_REQUEST: Dict[str, str] = {
    "ykDevGetUsbList": "272 characters per reader plus the NUL",
    "ykRead4442": "length bytes",
    "ykPRead4442": "length bytes",
    "ykRead4428": "length bytes",
    "ykPReadData4428": "length bytes",
    "ykRead24CXX": "length bytes",
}


def usb_list_size() -> int:
    """Characters of the ykDevGetUsbList buffer."""
    return USB_LIST_ENTRY * USB_LIST_READERS + 1
