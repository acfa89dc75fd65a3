#!/usr/bin/env python3
"""Checks the API reference that Doxygen made from include/ykReader.h.

    check_reference.py --xml DIR --warnings FILE --exports FILE [--jni ON|OFF]

Every function of the export list (tests/expected_exports.txt) must be in the
reference: declared in ykReader.h, with its argument list, with text of its
own, and filed under the topic of its symbol version (the topic whose title
begins with the version, e.g. "VERS_1.2: ..."), in exactly one family below
it. The reference must hold no function that is not exported, the page
"Result codes" must have its table, and Doxygen must have reported no
warning.

The Java native bridge (lines marked "jni") is not declared in the C header:
its names are optional here and are only checked if the reference has them.
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET


def read_exports(path):
    """{name: (version, is_jni)} from the export list."""
    exports = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            exports[fields[0]] = (fields[1], len(fields) > 2 and fields[2] == "jni")
    return exports


def text_of(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def load(xml_dir, name):
    return ET.parse(os.path.join(xml_dir, name + ".xml")).getroot().find("compounddef")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--xml", required=True, help="Doxygen's XML output directory")
    parser.add_argument("--warnings", required=True, help="Doxygen's WARN_LOGFILE")
    parser.add_argument("--exports", required=True, help="tests/expected_exports.txt")
    parser.add_argument("--jni", default="OFF", help="whether the library has the Java bridge")
    args = parser.parse_args()

    problems = []
    exports = read_exports(args.exports)
    index = ET.parse(os.path.join(args.xml, "index.xml")).getroot()

    # Topics (Doxygen groups): title, parent, and the functions filed in each.
    groups = {}
    for compound in index.findall("compound"):
        if compound.get("kind") == "group":
            groups[compound.get("refid")] = load(args.xml, compound.get("refid"))
    parent = {}
    for gid, g in groups.items():
        for inner in g.findall("innergroup"):
            parent[inner.get("refid")] = gid

    def version_of(gid):
        while gid in parent:
            gid = parent[gid]
        match = re.match(r"(VERS_\d+\.\d+)\b", text_of(groups[gid].find("title")))
        return match.group(1) if match else None

    filed = {}   # function name -> [(group id, memberdef)]
    for gid, g in groups.items():
        for member in g.iter("memberdef"):
            if member.get("kind") == "function":
                filed.setdefault(text_of(member.find("name")), []).append((gid, member))

    # Functions of the header itself, grouped or not.
    declared = set()
    header = [c for c in index.findall("compound")
              if c.get("kind") == "file" and text_of(c.find("name")) == "ykReader.h"]
    if not header:
        problems.append("ykReader.h is not in the reference")
    for c in header:
        for m in c.findall("member"):
            if m.get("kind") == "function":
                declared.add(text_of(m.find("name")))

    jni_skipped = 0
    for name, (version, jni) in sorted(exports.items()):
        if name not in declared:
            if jni:
                jni_skipped += 1
            else:
                problems.append(f"{name}: not declared in ykReader.h's reference")
            continue
        places = filed.get(name, [])
        if len(places) != 1:
            problems.append(f"{name}: in {len(places)} topics, expected exactly one")
            continue
        gid, member = places[0]
        if version_of(gid) != version:
            problems.append(f"{name}: filed under {version_of(gid)} "
                            f"({text_of(groups[gid].find('title'))}), exported as {version}")
        if not text_of(member.find("argsstring")).startswith("("):
            problems.append(f"{name}: no argument list")
        words = text_of(member.find("briefdescription")) + text_of(member.find("detaileddescription"))
        if not words:
            problems.append(f"{name}: undocumented (no text of its own)")

    for name in sorted(declared - set(exports)):
        problems.append(f"{name}: in the reference but not exported")

    # The generated page of result codes.
    pages = {text_of(c.find("name")): c.get("refid") for c in index.findall("compound")
             if c.get("kind") == "page"}
    if "result_codes" not in pages:
        problems.append('the page "Result codes" is missing')
    else:
        page = load(args.xml, pages["result_codes"])
        rows = page.findall(".//row") if page is not None else []
        if len(rows) < 2:
            problems.append('the page "Result codes" has no table of codes')

    try:
        with open(args.warnings, encoding="utf-8") as f:
            warnings = f.read().strip()
    except OSError as e:
        warnings = f"cannot read the warning log: {e}"
    if warnings:
        problems.append("Doxygen reported:\n" + warnings)

    checked = sum(1 for n, (v, j) in exports.items() if n in declared)
    for p in problems:
        print("FAIL:", p)
    if jni_skipped:
        print(f"{jni_skipped} Java bridge names not in the C header (not checked; "
              f"bridge built: {args.jni})")
    print(f"{checked} exported functions checked in the reference, "
          f"{len(groups)} topics, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
