#!/usr/bin/env python3
"""Reads the identity card on a reader and prints its fields.

    read_id_card.py [--port USB] [--params TEXT]
"""
from __future__ import annotations

import argparse
import dataclasses
import sys

import ykreader


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--port", default="USB", help="USB, USBn, COMn or a device path")
    parser.add_argument("--params", default="", help='e.g. "115200" for a serial port')
    args = parser.parse_args()
    try:
        with ykreader.open(args.port, args.params) as reader:
            card = reader.id_card()
    except ykreader.NoCard:
        print("no identity card on the reader", file=sys.stderr)
        return 1
    except ykreader.Error as e:
        print(f"read_id_card: {e}", file=sys.stderr)
        return 1
    for field in dataclasses.fields(card):
        value = getattr(card, field.name)
        if value:
            print(f"{field.name + ':':14} {value}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
