// Builders of the YKDP commands: the device header, the configuration
// memory layout and the front-end information frame.
#include <numeric>

#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command::ykdp {

namespace c = code::ykdp;

namespace {

constexpr int kRemarkRead = 0x00;
constexpr int kRemarkWrite = 0x01;
constexpr int kBeepLead = 0x00;

// The configuration memory commands: 80 00 00, then the 16-bit offset.
constexpr std::uint8_t kMemoryHeader[3] = {0x80, 0x00, 0x00};

// Front-end information frame: preamble and start code, frame identifier of
// a host-to-front-end frame.
constexpr std::uint8_t kFrameStart[3] = {0x00, 0x00, 0xFF};
constexpr std::uint8_t kHostToFrontEnd = 0xD4;

CommandPtr withHeader(int code) {
    CommandPtr command = detail::make(code);
    command->addBytes(kDeviceHeader, sizeof kDeviceHeader);
    return command;
}

CommandPtr memoryCommand(int code, int offset) {
    CommandPtr command = detail::make(code);
    command->addBytes(kMemoryHeader, sizeof kMemoryHeader).addU16(offset);
    return command;
}

}  // namespace

CommandPtr buildGetHardwareVer() { return withHeader(c::GetHardwareVer); }

CommandPtr buildReadConfig(int offset, int length) {
    CommandPtr command = memoryCommand(c::ReadConfig, offset);
    command->addU16(length);
    return command;
}

CommandPtr buildWriteConfig(int offset, const Bytes& data) {
    CommandPtr command = memoryCommand(c::WriteConfig, offset);
    command->addBytes(data);
    return command;
}

CommandPtr buildGetRemark() {
    CommandPtr command = withHeader(c::Remark);
    command->addByte(kRemarkRead);
    return command;
}

CommandPtr buildWriteRemark(const std::string& remark) {
    CommandPtr command = withHeader(c::Remark);
    command->addByte(kRemarkWrite).addText(remark);
    return command;
}

CommandPtr buildBeep(int duration) {
    CommandPtr command = withHeader(c::Beep);
    command->addByte(kBeepLead).addByte(duration);
    return command;
}

CommandPtr buildVoice(int voice) {
    CommandPtr command = withHeader(c::Voice);
    command->addByte(voice);
    return command;
}

CommandPtr buildLcdClear() { return withHeader(c::LcdClear); }
CommandPtr buildCardStatus() { return withHeader(c::CardStatus); }
CommandPtr buildSeatPowerCycle() { return withHeader(c::SeatPowerCycle); }
CommandPtr buildPowerSwitch() { return withHeader(c::PowerSwitch); }
CommandPtr buildAutoPull() { return withHeader(c::AutoPull); }

CommandPtr buildFrontEnd(const Bytes& frontEndCommand) {
    const int length = static_cast<int>(frontEndCommand.size()) + 1;
    const int sum = std::accumulate(frontEndCommand.begin(), frontEndCommand.end(), int{kHostToFrontEnd});
    CommandPtr command = withHeader(c::FrontEnd);
    command->addBytes(kFrameStart, sizeof kFrameStart)
        .addByte(length)
        .addByte(-length)  // LCS: LEN + LCS = 0 (mod 256)
        .addByte(kHostToFrontEnd)
        .addBytes(frontEndCommand)
        .addByte(-sum);    // DCS: D4 + command bytes + DCS = 0 (mod 256)
    return command;
}

CommandPtr buildIcCard(int mode) {
    CommandPtr command = withHeader(c::IcCard);
    command->addByte(mode);
    return command;
}

CommandPtr buildIcAuthentication(int p1, int p2) {
    CommandPtr command = withHeader(c::IcAuthentication);
    command->addByte(p1).addByte(p2);
    return command;
}

CommandPtr buildIcLoadKey(int p1, int p2, const Bytes& key) {
    CommandPtr command = withHeader(c::IcLoadKey);
    command->addByte(p1).addByte(p2).addBytes(key);
    return command;
}

CommandPtr buildIcLcdClearScreen(int p1) {
    CommandPtr command = withHeader(c::IcLcdClearScreen);
    command->addByte(p1);
    return command;
}

CommandPtr buildIcInstallKbKey(int p1, const Bytes& key) {
    CommandPtr command = withHeader(c::IcInstallKbKey);
    command->addByte(p1).addLengthPrefixed(key);
    return command;
}

CommandPtr buildIcGetEnPass(int p1, const Bytes& data) {
    CommandPtr command = withHeader(c::IcGetEnPass);
    command->addByte(p1).addBytes(data);
    return command;
}

CommandPtr buildIcCreateMacData(const Bytes& data) {
    CommandPtr command = withHeader(c::IcCreateMacData);
    command->addU16(static_cast<int>(data.size())).addBytes(data);
    return command;
}

CommandPtr buildIcReadDevice(int offset, int length) {
    CommandPtr command = withHeader(c::IcReadDevice);
    command->addU16(offset).addU16(length);
    return command;
}

CommandPtr buildIcWriteDevice(int offset, const Bytes& data) {
    CommandPtr command = withHeader(c::IcWriteDevice);
    command->addU16(offset).addBytes(data);
    return command;
}

CommandPtr buildDesCipher(int p1, int p2, int p3, const Bytes& data) {
    CommandPtr command = withHeader(c::DesCipher);
    command->addByte(p1).addByte(p2).addByte(p3).addBytes(data);
    return command;
}

}  // namespace yk::reader::command::ykdp
