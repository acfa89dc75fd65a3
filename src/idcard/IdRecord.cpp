/*
 * Decodes the identity module's 256-byte text record into CardFields. decodeRecord reads the type
 * letter, picks one of three FieldRule tables, and apply walks that table, writing each member
 * through its pointer-to-member with the rule's conversion. The result is built in a fresh
 * CardFields and moved into the caller's only after the size check passes.
 */
#include "idcard/IdRecord.h"

#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::idcard {

// "公安部/Ministry of Public Security": three GBK characters, then ASCII.
const char kForeignerDepartment[] = "\xB9\xAB\xB0\xB2\xB2\xBF/Ministry of Public Security";

namespace {

// Empty clears the field and ForeignerDepartment stores the fixed text. Neither reads the record,
// which is why their rules carry offset and size 0.
enum class Conversion { Hex, HexCut, Narrow, Empty, ForeignerDepartment };

struct FieldRule {
    std::string CardFields::*field;
    Conversion conversion;
    std::size_t offset;
    std::size_t size;
};

using F = CardFields;
using C = Conversion;

// Every layout assigns every field, so a decoded card never keeps a field
// of the card read before it.
const FieldRule kResident[] = {
    {&F::name, C::HexCut, 0, 30},       {&F::sex, C::Narrow, 30, 2},
    {&F::nation, C::Narrow, 32, 4},     {&F::birth, C::Narrow, 36, 16},
    {&F::address, C::Hex, 52, 70},      {&F::number, C::Narrow, 122, 36},
    {&F::department, C::Hex, 158, 30},  {&F::expireDay, C::Narrow, 188, 32},
    {&F::passNumber, C::Empty, 0, 0},   {&F::policeNumber, C::Empty, 0, 0},
};

// Same as the resident layout except that nation is empty and bytes 220 to 241 supply the pass and
// police numbers.
const FieldRule kPermit[] = {
    {&F::name, C::HexCut, 0, 30},       {&F::sex, C::Narrow, 30, 2},
    {&F::nation, C::Empty, 0, 0},       {&F::birth, C::Narrow, 36, 16},
    {&F::address, C::Hex, 52, 70},      {&F::number, C::Narrow, 122, 36},
    {&F::department, C::Hex, 158, 30},  {&F::expireDay, C::Narrow, 188, 32},
    {&F::passNumber, C::Hex, 220, 18},  {&F::policeNumber, C::Hex, 238, 4},
};

// The name takes 120 bytes, covering the area where the other layouts keep nation, birth and
// address. Nation moves to 152 and birth to 220.
const FieldRule kForeigner[] = {
    {&F::name, C::HexCut, 0, 120},      {&F::sex, C::Narrow, 120, 2},
    {&F::number, C::Narrow, 122, 30},   {&F::nation, C::Narrow, 152, 6},
    {&F::expireDay, C::Narrow, 188, 32}, {&F::birth, C::Narrow, 220, 16},
    {&F::address, C::Empty, 0, 0},      {&F::department, C::ForeignerDepartment, 0, 0},
    {&F::passNumber, C::Empty, 0, 0},   {&F::policeNumber, C::Empty, 0, 0},
};

template <std::size_t N>
void apply(const FieldRule (&rules)[N], const Bytes& record, CardFields& out) {
    for (const FieldRule& rule : rules) {
        std::string& field = out.*rule.field;
        switch (rule.conversion) {
        case C::Hex: field = hexField(record, rule.offset, rule.size); break;
        case C::HexCut: field = hexCutField(record, rule.offset, rule.size); break;
        case C::Narrow: field = narrowField(record, rule.offset, rule.size); break;
        case C::Empty: field.clear(); break;
        case C::ForeignerDepartment: field = kForeignerDepartment; break;
        }
    }
}

}  // namespace

std::string hexField(const Bytes& record, std::size_t offset, std::size_t size) {
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(offset);
    return util::hexEncode(Bytes(begin, begin + static_cast<std::ptrdiff_t>(size)));
}

std::string hexCutField(const Bytes& record, std::size_t offset, std::size_t size) {
    std::string text = hexField(record, offset, size);
    // Example: bytes 5F 53 20 00 20 00 give "5F5320002000". "2000" is first found at position 4,
    // so the name becomes "5F53".
    const std::size_t padding = text.find("2000");
    if (padding != std::string::npos && padding > 0) {
        text.resize(padding);
    }
    return text;
}

std::string narrowField(const Bytes& record, std::size_t offset, std::size_t size) {
    std::string text;
    // Half the width is kept because each character is a 2-byte unit. A 16-byte birth field yields
    // at most 8 characters once the zero high bytes are dropped.
    const std::size_t keep = size / 2;
    for (std::size_t i = offset; i < offset + size && text.size() < keep; ++i) {
        if (record[i] != 0) {
            text.push_back(static_cast<char>(record[i]));
        }
    }
    return text;
}

int decodeRecord(const Bytes& record, CardFields& fields) {
    // This check keeps every table offset, the highest being 238 + 4, and kTypeOffset inside the
    // record.
    if (record.size() < kRecordSize) {
        return err::IDCARD;
    }
    CardFields decoded;
    const std::uint8_t type = record[kTypeOffset];
    if (type == kTypeForeigner) {
        apply(kForeigner, record, decoded);
    } else if (type == kTypePermit) {
        apply(kPermit, record, decoded);
    } else {
        apply(kResident, record, decoded);
    }
    // Set after apply because no table has a rule for certType.
    decoded.certType.assign(1, static_cast<char>(type));
    fields = std::move(decoded);
    return err::OK;
}

}  // namespace yk::idcard
