/*
 * Builds commands for contact memory cards: SLE4442, SLE4428, 24Cxx, 102-type, 1604-type and a
 * generic C080 to C099 family. Most read and write builders delegate to memoryRange for an address
 * and length, or to memoryData for an address and its data, so those cards share one layout. The
 * typed 24Cxx, 1604 zone and several generic builders lay out their fields by hand. They write
 * multi-byte numbers big-endian through addU16 and one-byte lengths through addLengthPrefixed.
 */
#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::byteThenBytes;
using detail::make;
using detail::memoryData;
using detail::memoryRange;
using detail::twoBytes;
using detail::twoBytesThenBytes;
using detail::withByte;
using detail::withBytes;

// SLE4442
CommandPtr buildRead4442(int address, int length) { return memoryRange(code::Read4442, address, length); }
CommandPtr buildWrite4442(int address, const Bytes& data) { return memoryData(code::Write4442, address, data); }
// The P-prefixed form takes the same arguments through the same helper as the main-memory read,
// differing only in command code.
CommandPtr buildPRead4442(int address, int length) { return memoryRange(code::PRead4442, address, length); }
CommandPtr buildPWrite4442(int address, const Bytes& data) { return memoryData(code::PWrite4442, address, data); }
CommandPtr buildVerifyPassword4442(const Bytes& password) { return withBytes(code::VerifyPassword4442, password); }
CommandPtr buildReadPassword4442() { return make(code::ReadPassword4442); }
CommandPtr buildChangePassword4442(const Bytes& password) { return withBytes(code::ChangePassword4442, password); }
CommandPtr buildGetErrorCounter4442() { return make(code::GetErrorCounter4442); }

// SLE4428
CommandPtr buildRead4428(int address, int length) { return memoryRange(code::Read4428, address, length); }
CommandPtr buildWrite4428(int address, const Bytes& data) { return memoryData(code::Write4428, address, data); }
CommandPtr buildPReadData4428(int address, int length) { return memoryRange(code::PReadData4428, address, length); }
// PWrite4428 and PWriteData4428 build identical data and differ only in command code.
CommandPtr buildPWrite4428(int address, const Bytes& data) { return memoryData(code::PWrite4428, address, data); }
CommandPtr buildPWriteData4428(int address, const Bytes& data) { return memoryData(code::PWriteData4428, address, data); }
CommandPtr buildVerifyPassword4428(const Bytes& password) { return withBytes(code::VerifyPassword4428, password); }
CommandPtr buildReadPassword4428() { return make(code::ReadPassword4428); }
CommandPtr buildChangePassword4428(const Bytes& password) { return withBytes(code::ChangePassword4428, password); }
CommandPtr buildGetErrorCounter4428() { return make(code::GetErrorCounter4428); }

// 24Cxx
CommandPtr buildRead24CXX(int address, int length) { return memoryRange(code::Read24CXX, address, length); }
CommandPtr buildWrite24CXX(int address, const Bytes& data) { return memoryData(code::Write24CXX, address, data); }

CommandPtr buildRead24CXXTyped(int address, int length, int type) {
    CommandPtr c = withByte(code::Read24CXXTyped, type);
    // Type byte first, then address and length as big-endian 16-bit numbers, so type 3, address
    // 0x0100 and length 32 give 03 01 00 00 20.
    c->addU16(address).addU16(length);
    return c;
}

CommandPtr buildWrite24CXXTyped(int address, const Bytes& data, int type) {
    CommandPtr c = withByte(code::Write24CXXTyped, type);
    // The 16-bit length comes from data.size(), so callers never pass it. A size above 65535 keeps
    // only its low 16 bits.
    c->addU16(address).addU16(static_cast<int>(data.size())).addBytes(data);
    return c;
}

// 102-type
CommandPtr buildRead102(int address, int length) { return memoryRange(code::Read102, address, length); }
CommandPtr buildWrite102(int address, const Bytes& data) { return memoryData(code::Write102, address, data); }
// Erase takes the same address-and-length shape as a read.
CommandPtr buildErase102(int address, int length) { return memoryRange(code::Erase102, address, length); }
CommandPtr buildReadSecurityCode102(int p1) { return withByte(code::ReadSecurityCode102, p1); }

CommandPtr buildVerifySecurityCode102(int p1, const Bytes& securityCode) {
    // Security-code verify and write share one layout: p1, then the code bytes.
    return byteThenBytes(code::VerifySecurityCode102, p1, securityCode);
}

CommandPtr buildWriteSecurityCode102(int p1, const Bytes& securityCode) {
    return byteThenBytes(code::WriteSecurityCode102, p1, securityCode);
}

CommandPtr buildGetEraseCounter102() { return make(code::GetEraseCounter102); }
CommandPtr buildGetErrorCounter102() { return make(code::GetErrorCounter102); }

CommandPtr buildWriteBlock102(int p1, int p2, int p3, int p4, const Bytes& data) {
    CommandPtr c = make(code::WriteBlock102);
    c->addByte(p1).addByte(p2).addByte(p3);
    // p4 is optional, with 0 meaning omitted. So (1,2,3,0) sends 01 02 03 then the data, while
    // (1,2,3,5) sends 01 02 03 05 then the data.
    if (p4 != 0) {
        c->addByte(p4);
    }
    c->addBytes(data);
    return c;
}

CommandPtr buildCommand102C079(int p1) { return withByte(code::Command102C079, p1); }
CommandPtr buildCommand102C07A(int p1) { return withByte(code::Command102C07A, p1); }
CommandPtr buildCommand102C07B(int p1) { return withByte(code::Command102C07B, p1); }
CommandPtr buildCommand102C07C(int p1) { return withByte(code::Command102C07C, p1); }

// Generic memory-card commands
CommandPtr buildMemoryReadC080(int p1, int address) {
    CommandPtr c = withByte(code::MemoryReadC080, p1);
    // The address follows p1 as two bytes, high first.
    c->addU16(address);
    return c;
}

CommandPtr buildMemoryWriteC081(int p1, const Bytes& data) {
    CommandPtr c = withByte(code::MemoryWriteC081, p1);
    // Unlike C083, the length here is a 16-bit count, so five data bytes give p1 00 05 then the
    // data.
    c->addU16(static_cast<int>(data.size())).addBytes(data);
    return c;
}

CommandPtr buildMemoryReadC082(int p1, int p2) { return twoBytes(code::MemoryReadC082, p1, p2); }

CommandPtr buildMemoryWriteC083(int p1, const Bytes& data) {
    CommandPtr c = withByte(code::MemoryWriteC083, p1);
    c->addLengthPrefixed(data);
    return c;
}

CommandPtr buildMemoryQueryC084() { return make(code::MemoryQueryC084); }
CommandPtr buildMemoryCommandC085() { return make(code::MemoryCommandC085); }

CommandPtr buildMemoryWriteC086(int p1, int p2, const Bytes& data) {
    return twoBytesThenBytes(code::MemoryWriteC086, p1, p2, data);
}

CommandPtr buildMemoryReadC087() { return make(code::MemoryReadC087); }
// The two-parameter query and command builders of this family all go through twoBytes in argument
// order.
CommandPtr buildMemoryQueryC088(int p1, int p2) { return twoBytes(code::MemoryQueryC088, p1, p2); }
CommandPtr buildMemoryCommandC089(int p1, int p2) { return twoBytes(code::MemoryCommandC089, p1, p2); }
CommandPtr buildMemoryQueryC08A(int p1) { return withByte(code::MemoryQueryC08A, p1); }

CommandPtr buildMemoryWriteC08B(int p1, int p2, const Bytes& data) {
    return twoBytesThenBytes(code::MemoryWriteC08B, p1, p2, data);
}

CommandPtr buildMemoryCommandC08C(int p1) { return withByte(code::MemoryCommandC08C, p1); }

CommandPtr buildMemoryReadC090(int p1, int p2, int p3) {
    CommandPtr c = twoBytes(code::MemoryReadC090, p1, p2);
    c->addByte(p3);
    return c;
}

CommandPtr buildMemoryWriteC091(int p1, int p2, const Bytes& data) {
    CommandPtr c = twoBytes(code::MemoryWriteC091, p1, p2);
    // Like C083, but with two leading bytes before the length-prefixed data.
    c->addLengthPrefixed(data);
    return c;
}

CommandPtr buildMemoryQueryC092() { return make(code::MemoryQueryC092); }
CommandPtr buildMemoryCommandC093(int p1) { return withByte(code::MemoryCommandC093, p1); }

CommandPtr buildMemoryWriteC094(int p1, int p2, const Bytes& data) {
    return twoBytesThenBytes(code::MemoryWriteC094, p1, p2, data);
}

CommandPtr buildMemoryReadC095() { return make(code::MemoryReadC095); }
CommandPtr buildMemoryQueryC096(int p1, int p2) { return twoBytes(code::MemoryQueryC096, p1, p2); }
CommandPtr buildMemoryCommandC097(int p1, int p2) { return twoBytes(code::MemoryCommandC097, p1, p2); }
CommandPtr buildMemoryQueryC098(int p1) { return withByte(code::MemoryQueryC098, p1); }

CommandPtr buildMemoryWriteC099(int p1, int p2, const Bytes& data) {
    return twoBytesThenBytes(code::MemoryWriteC099, p1, p2, data);
}

// 1604-type
CommandPtr buildRead1604Raw(int p1, int p2) { return memoryRange(code::Read1604Raw, p1, p2); }
CommandPtr buildWrite1604Raw(int address, const Bytes& data) { return memoryData(code::Write1604Raw, address, data); }
CommandPtr buildErase1604(int address, int length) { return memoryRange(code::Erase1604, address, length); }
CommandPtr buildReadPassword1604(int p1, int p2) { return twoBytes(code::ReadPassword1604, p1, p2); }

CommandPtr buildVerifyPassword1604(int p1, int p2, const Bytes& password) {
    return twoBytesThenBytes(code::VerifyPassword1604, p1, p2, password);
}

CommandPtr buildChangePassword1604(int p1, int p2, const Bytes& password) {
    return twoBytesThenBytes(code::ChangePassword1604, p1, p2, password);
}

CommandPtr buildGetErrorCounter1604(int p1, int p2) { return twoBytes(code::GetErrorCounter1604, p1, p2); }

CommandPtr buildRead1604(int zone, int address, int length) {
    CommandPtr c = memoryRange(code::Read1604, address, length);
    // The zone byte is appended after memoryRange's fields, so it comes last. In Write1604 it sits
    // between the length and the data.
    c->addByte(zone);
    return c;
}

CommandPtr buildWrite1604(int zone, int address, const Bytes& data) {
    CommandPtr c = make(code::Write1604);
    // Fields are laid out by hand: address and length as big-endian 16-bit numbers, then zone,
    // then data. Zone 1, address 0x10 and two bytes give 00 10 00 02 01 d0 d1.
    c->addU16(address).addU16(static_cast<int>(data.size())).addByte(zone).addBytes(data);
    return c;
}

// Each single-parameter 1604 command carries p1 alone through withByte.
CommandPtr buildFakeFuse1604(int p1) { return withByte(code::FakeFuse1604, p1); }
CommandPtr buildPersonalize1604() { return make(code::Personalize1604); }
CommandPtr buildClearRead1604(int p1) { return withByte(code::ClearRead1604, p1); }
CommandPtr buildClearProtect1604(int p1) { return withByte(code::ClearProtect1604, p1); }

}  // namespace yk::reader::command
