"""The identity card as a dataclass, decoded from the library's query texts.

Name, address, authority, pass number and issue count come from the library
as upper-case hex of 16-bit little-endian characters; the other fields are
ASCII. A foreigner card's authority is the library's own GBK text.
"""
from __future__ import annotations

import string
from dataclasses import dataclass
from typing import Mapping

RESIDENT = "resident"
FOREIGNER = "foreigner"
PERMIT = "permit"

_SEX = {"0": "unknown", "1": "male", "2": "female", "9": "unspecified"}

# Nation codes 01..56 of a resident card, in code order.
_NATIONS = (
    "Han", "Mongol", "Hui", "Tibetan", "Uyghur", "Miao", "Yi", "Zhuang", "Buyei", "Korean",
    "Manchu", "Dong", "Yao", "Bai", "Tujia", "Hani", "Kazakh", "Dai", "Li", "Lisu",
    "Va", "She", "Gaoshan", "Lahu", "Sui", "Dongxiang", "Nakhi", "Jingpo", "Kyrgyz", "Monguor",
    "Daur", "Mulao", "Qiang", "Blang", "Salar", "Maonan", "Gelao", "Xibe", "Achang", "Pumi",
    "Tajik", "Nu", "Uzbek", "Russian", "Evenki", "De'ang", "Bonan", "Yugur", "Gin", "Tatar",
    "Derung", "Oroqen", "Nanai", "Monpa", "Lhoba", "Jino",
)
_OTHER_NATIONS = {97: "other", 98: "naturalised citizen of foreign origin"}


@dataclass(frozen=True)
class IdCard:
    """One identity document.

    ``record_type`` is ``"resident"``, ``"foreigner"`` (permanent-residence
    card) or ``"permit"`` (residence permit). ``nation`` is the nation's name
    on a resident card, the nationality code on a foreigner card and empty on
    a permit; ``sex`` is a word, ``sex_code`` and ``nation_code`` the card's
    codes. Dates are ISO (YYYY-MM-DD) where the card holds eight digits.
    ``pass_number`` and ``issue_count`` are set on permits only.
    """

    record_type: str
    name: str
    sex: str
    sex_code: str
    nation: str
    nation_code: str
    birth: str
    address: str
    number: str
    authority: str
    valid_from: str
    valid_until: str
    pass_number: str = ""
    issue_count: str = ""


def utf16_hex(text: str) -> str:
    """Hex of 16-bit little-endian characters as str; decoding stops at the
    first group that is not four hex digits, trailing spaces and NULs are
    dropped."""
    units = bytearray()
    for i in range(0, len(text) - 3, 4):
        group = text[i:i + 4]
        if not all(c in string.hexdigits for c in group):
            break
        units += bytes.fromhex(group)
    return units.decode("utf-16-le", errors="replace").rstrip(" \0")


def looks_like_utf16_hex(text: str) -> bool:
    return len(text) % 4 == 0 and all(c in string.hexdigits for c in text)


def iso_date(text: str) -> str:
    """"YYYYMMDD" as "YYYY-MM-DD"; anything else unchanged."""
    if len(text) == 8 and text.isdigit():
        return f"{text[:4]}-{text[4:6]}-{text[6:]}"
    return text


def nation_name(code: str) -> str:
    """The nation of a resident card's code; empty for an unknown code."""
    if len(code) != 2 or not code.isdigit():
        return ""
    n = int(code)
    if 1 <= n <= len(_NATIONS):
        return _NATIONS[n - 1]
    return _OTHER_NATIONS.get(n, "")


def decode(fields: Mapping[str, bytes]) -> IdCard:
    """The card from the raw query texts, keyed by the query's name without
    the ykIDCardQuery prefix (Name, Sex, Nation, ...)."""

    def ascii_text(key: str) -> str:
        return fields[key].decode("ascii", errors="replace").strip()

    cert_type = ascii_text("CertType")
    record_type = FOREIGNER if cert_type == "I" else PERMIT if cert_type == "J" else RESIDENT
    sex_code = ascii_text("Sex")
    nation_code = ascii_text("Nation")
    if record_type == FOREIGNER:
        nation = nation_code
    elif record_type == PERMIT:
        nation = ""
    else:
        nation = nation_name(nation_code)
    department = fields["Department"]
    department_text = department.decode("ascii", errors="replace")
    if looks_like_utf16_hex(department_text):
        authority = utf16_hex(department_text)
    else:
        authority = department.decode("gbk", errors="replace")
    validity = ascii_text("ExpireDay")
    permit = record_type == PERMIT
    return IdCard(
        record_type=record_type,
        name=utf16_hex(ascii_text("Name")),
        sex=_SEX.get(sex_code, sex_code),
        sex_code=sex_code,
        nation=nation,
        nation_code=nation_code,
        birth=iso_date(ascii_text("Birth")),
        address=utf16_hex(ascii_text("Address")),
        number=ascii_text("Number"),
        authority=authority,
        valid_from=iso_date(validity[:8]),
        valid_until=iso_date(validity[8:]),
        pass_number=utf16_hex(ascii_text("PassNumber")) if permit else "",
        issue_count=utf16_hex(ascii_text("PoliceNumber")) if permit else "",
    )
