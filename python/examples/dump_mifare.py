#!/usr/bin/env python3
"""Prints every block of the first sectors of a Mifare Classic card.

    dump_mifare.py [--sectors 16] [--key FFFFFFFFFFFF] [--key-type A]
                   [--port USB] [--params TEXT]

A sector whose key is refused is reported and skipped.
"""
from __future__ import annotations

import argparse
import sys

import ykreader


def main() -> int:
    parser = argparse.ArgumentParser(description="Dump a Mifare Classic card.")
    parser.add_argument("--sectors", type=int, default=16, help="sectors to read (1K: 16, 4K: 40)")
    parser.add_argument("--key", default="FFFFFFFFFFFF", help="key, 12 hex digits")
    parser.add_argument("--key-type", default="A", choices=["A", "B"])
    parser.add_argument("--port", default="USB", help="USB, USBn, COMn or a device path")
    parser.add_argument("--params", default="", help='e.g. "115200" for a serial port')
    args = parser.parse_args()
    key = bytes.fromhex(args.key)
    try:
        with ykreader.open(args.port, args.params) as reader:
            mifare = reader.mifare
            print(f"UID {mifare.open_card().hex().upper()}")
            for sector in range(args.sectors):
                try:
                    mifare.authenticate(sector, key, args.key_type)
                except ykreader.AuthenticationError as e:
                    print(f"sector {sector}: {e.message}")
                    mifare.open_card()  # a refused key leaves the card idle
                    continue
                first = mifare.first_block(sector)
                for block in range(first, first + mifare.block_count(sector)):
                    print(f"{block:3}  {mifare.read_block(block).hex().upper()}")
            mifare.close_card()
    except ykreader.Error as e:
        print(f"dump_mifare: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
