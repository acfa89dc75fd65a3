#!/usr/bin/env python3
"""Resets a processor card and sends the APDUs of a file, one hex APDU per
line (blank lines and lines starting with # are skipped).

    send_apdus.py FILE [--slot 0] [--port USB] [--params TEXT]

Prints the ATR, then "> command" and "< response" for each APDU.
"""
from __future__ import annotations

import argparse
import sys
from typing import List

import ykreader


def read_apdus(path: str) -> List[bytes]:
    apdus = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, start=1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            try:
                apdus.append(bytes.fromhex(text))
            except ValueError:
                raise SystemExit(f"send_apdus: {path}:{number}: not hex: {text}")
    return apdus


def main() -> int:
    parser = argparse.ArgumentParser(description="Send the APDUs of a file to a card.")
    parser.add_argument("file", help="APDUs in hex, one per line")
    parser.add_argument("--slot", type=int, default=0, help="0 contact card, 1 contactless, 2-5 security modules")
    parser.add_argument("--port", default="USB", help="USB, USBn, COMn or a device path")
    parser.add_argument("--params", default="", help='e.g. "115200" for a serial port')
    args = parser.parse_args()
    apdus = read_apdus(args.file)
    try:
        with ykreader.open(args.port, args.params) as reader:
            print(f"ATR {reader.reset(args.slot).hex().upper()}")
            for apdu in apdus:
                print(f"> {apdu.hex().upper()}")
                print(f"< {reader.apdu(args.slot, apdu).hex().upper()}")
            reader.power_down(args.slot)
    except ykreader.Error as e:
        print(f"send_apdus: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
