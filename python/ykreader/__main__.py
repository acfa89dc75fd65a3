"""python3 -m ykreader: a reader's identity from the command line.

    python3 -m ykreader info [--port USB] [--params TEXT]
    python3 -m ykreader usb

Exit status: 0 success, 1 the library failed (its message on stderr).
"""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import Error, open as open_reader, usb_readers


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m ykreader", description="Smart-card readers (libykReader).")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="hardware version, serial number and remark of a reader")
    info.add_argument("--port", default="USB", help="USB, USBn, COMn or a device path (default USB)")
    info.add_argument("--params", default="", help='parameter text, e.g. the baud rate "115200" of a serial port')
    commands.add_parser("usb", help="serial numbers of the attached USB readers")
    args = parser.parse_args(argv)
    try:
        if args.command == "info":
            with open_reader(args.port, args.params) as reader:
                details = reader.info()
            print(f"port:             {args.port}")
            print(f"hardware version: {details.hardware_version}")
            print(f"serial number:    {details.serial_number}")
            print(f"remark:           {details.remark}")
        else:
            for n, serial in enumerate(usb_readers(), start=1):
                print(f"USB{n}  {serial}")
    except Error as e:
        print(f"ykreader: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
