#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::make;
using detail::memoryData;
using detail::memoryRange;
using detail::withByte;
using detail::withBytes;

int seatCode(int seat, int function) {
    const int high = (seat >= 0 && seat <= 5) ? code::SeatBase + seat : code::SeatBase;
    return (high << 8) | (function & 0xFF);
}

CommandPtr buildSmartCardReset_EXT(int seat, int parameter) {
    return withByte(seatCode(seat, code::SeatReset), parameter);
}

CommandPtr buildSmartCardCommandTyped(int seat, const Bytes& apdu) {
    return withBytes(seatCode(seat, code::SeatApdu), apdu);
}

CommandPtr buildSmartCardPowerDown(int seat) { return make(seatCode(seat, code::SeatPowerDown)); }

CommandPtr buildDevCommandC03F(int p1) { return withByte(code::DevCommandC03F, p1); }

// SLE4442
CommandPtr buildRead4442(int address, int length) { return memoryRange(code::Read4442, address, length); }
CommandPtr buildWrite4442(int address, const Bytes& data) { return memoryData(code::Write4442, address, data); }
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
    c->addU16(address).addU16(length);
    return c;
}

CommandPtr buildWrite24CXXTyped(int address, const Bytes& data, int type) {
    CommandPtr c = withByte(code::Write24CXXTyped, type);
    c->addU16(address).addU16(static_cast<int>(data.size())).addBytes(data);
    return c;
}

// 102-type
CommandPtr buildRead102(int address, int length) { return memoryRange(code::Read102, address, length); }
CommandPtr buildWrite102(int address, const Bytes& data) { return memoryData(code::Write102, address, data); }
CommandPtr buildErase102(int address, int length) { return memoryRange(code::Erase102, address, length); }
CommandPtr buildReadSecurityCode102(int p1) { return withByte(code::ReadSecurityCode102, p1); }

CommandPtr buildVerifySecurityCode102(int p1, const Bytes& securityCode) {
    CommandPtr c = withByte(code::VerifySecurityCode102, p1);
    c->addBytes(securityCode);
    return c;
}

CommandPtr buildWriteSecurityCode102(int p1, const Bytes& securityCode) {
    CommandPtr c = withByte(code::WriteSecurityCode102, p1);
    c->addBytes(securityCode);
    return c;
}

CommandPtr buildGetEraseCounter102() { return make(code::GetEraseCounter102); }
CommandPtr buildGetErrorCounter102() { return make(code::GetErrorCounter102); }

CommandPtr buildWriteBlock102(int p1, int p2, int p3, int p4, const Bytes& data) {
    CommandPtr c = make(code::WriteBlock102);
    c->addByte(p1).addByte(p2).addByte(p3);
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

// 1604-type
CommandPtr buildRead1604Raw(int p1, int p2) { return memoryRange(code::Read1604Raw, p1, p2); }
CommandPtr buildWrite1604Raw(int address, const Bytes& data) { return memoryData(code::Write1604Raw, address, data); }
CommandPtr buildErase1604(int address, int length) { return memoryRange(code::Erase1604, address, length); }

}  // namespace yk::reader::command
