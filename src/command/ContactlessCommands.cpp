/*
 * Builds the contactless commands for ISO 14443 type A and B cards and Mifare Classic blocks, each
 * returned as a CommandPtr that the caller owns. Most builders pass their arguments straight to
 * one shared detail helper. The type B request appends its three bytes by hand, and increment and
 * decrement share a local helper for their 32-bit value. Nothing is sent here.
 */
#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::byteThenBytes;
using detail::make;
using detail::twoBytes;
using detail::twoBytesThenBytes;
using detail::withByte;
using detail::withBytes;

namespace {

CommandPtr valueOperation(int code, int block, std::uint32_t value) {
    CommandPtr c = withByte(code, block);
    // Unlike Command::addU32, the value goes least significant byte first after withByte's data,
    // so value 0x000003E8 appends E8 03 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        c->addByte(static_cast<int>(value >> shift));
    }
    return c;
}

}  // namespace

CommandPtr buildRequestTypeB(int p1, int p2, int p3) {
    CommandPtr c = make(code::RequestTypeB);
    c->addByte(p1).addByte(p2).addByte(p3);
    return c;
}

CommandPtr buildTypeBAttrib(const Bytes& data) { return withBytes(code::TypeBAttrib, data); }
CommandPtr buildHaltTypeB() { return make(code::HaltTypeB); }
CommandPtr buildOpenCardDecimal(int p1) { return withByte(code::OpenCardDecimal, p1); }
CommandPtr buildRequest(int p1) { return withByte(code::Request, p1); }
CommandPtr buildAnticoll() { return make(code::Anticoll); }
CommandPtr buildSelect(const Bytes& uid) { return withBytes(code::Select, uid); }
CommandPtr buildRats() { return make(code::Rats); }
CommandPtr buildHalt() { return make(code::Halt); }
CommandPtr buildMifareRead(int p1) { return withByte(code::MifareRead, p1); }
CommandPtr buildMifareWrite(int p1, const Bytes& data) { return byteThenBytes(code::MifareWrite, p1, data); }

// Increment and decrement differ only in command code, and both take the amount as an unsigned
// 32-bit value.
CommandPtr buildMifareIncrement(int block, std::uint32_t value) {
    return valueOperation(code::MifareIncrement, block, value);
}

CommandPtr buildMifareDecrement(int block, std::uint32_t value) {
    return valueOperation(code::MifareDecrement, block, value);
}

CommandPtr buildMifareRestore(int p1) { return withByte(code::MifareRestore, p1); }
CommandPtr buildMifareTransfer(int p1) { return withByte(code::MifareTransfer, p1); }
CommandPtr buildOpenCard_EXT(int p1) { return withByte(code::OpenCard_EXT, p1); }
CommandPtr buildDevCommandC14E() { return make(code::DevCommandC14E); }
CommandPtr buildMifareAuthLoadedKey(int p1, int p2) { return twoBytes(code::MifareAuthLoadedKey, p1, p2); }

// Load-key and auth build the same shape through one helper: two parameter bytes, then the key
// bytes.
CommandPtr buildMifareLoadKey(int p1, int p2, const Bytes& key) {
    return twoBytesThenBytes(code::MifareLoadKey, p1, p2, key);
}

CommandPtr buildMifareAuth(int p1, int p2, const Bytes& key) {
    return twoBytesThenBytes(code::MifareAuth, p1, p2, key);
}

CommandPtr buildRfCommandC160() { return make(code::RfCommandC160); }
CommandPtr buildRfCommandC161(int p1) { return withByte(code::RfCommandC161, p1); }
CommandPtr buildRfReadC162(int p1) { return withByte(code::RfReadC162, p1); }
CommandPtr buildRfReadC163(int p1, int p2) { return twoBytes(code::RfReadC163, p1, p2); }
CommandPtr buildRfWriteC164(int p1, const Bytes& data) { return byteThenBytes(code::RfWriteC164, p1, data); }

}  // namespace yk::reader::command
