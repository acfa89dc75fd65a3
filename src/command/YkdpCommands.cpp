// Builders of the YKDP commands: the device header, the configuration
// memory layout, the front-end information frame, the contact seats and the
// memory cards.
#include <numeric>

#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command::ykdp {

namespace c = code::ykdp;

namespace {

// Both remark builders send the Remark code; the first byte after the header picks the direction,
// 0x00 to read and 0x01 to write.
constexpr int kRemarkRead = 0x00;
constexpr int kRemarkWrite = 0x01;
// Sent as a zero byte ahead of the duration byte in buildBeep.
constexpr int kBeepLead = 0x00;

// The configuration memory commands: 80 00 00, then the 16-bit offset.
constexpr std::uint8_t kMemoryHeader[3] = {0x80, 0x00, 0x00};

// Front-end information frame: preamble and start code, frame identifier of
// a host-to-front-end frame.
constexpr std::uint8_t kFrameStart[3] = {0x00, 0x00, 0xFF};
// The frame identifier follows LEN and LCS, so buildFrontEnd counts it in LEN and starts the DCS
// sum from it.
constexpr std::uint8_t kHostToFrontEnd = 0xD4;

// Starts a command with its code followed by the device header bytes; most builders below begin
// here.
CommandPtr withHeader(int code) {
    CommandPtr command = detail::make(code);
    command->addBytes(kDeviceHeader, sizeof kDeviceHeader);
    return command;
}

// Contact seat commands: the seat address, then four zero bytes.
constexpr std::uint8_t kSeatAddress = 0x20;
// The seat byte is the index ORed into 0x20, so index 2 gives 0x22; the four fill bytes follow it.
constexpr std::uint8_t kSeatFill[4] = {0x00, 0x00, 0x00, 0x00};

CommandPtr seatCommand(int code, int index) {
    CommandPtr command = detail::make(code);
    command->addByte(kSeatAddress | index).addBytes(kSeatFill, sizeof kSeatFill);
    return command;
}

// Memory-card address layout: the family byte, a zero byte, the segment byte, then the address
// through addU16. buildCardRead appends a length after it and buildCardWrite the data.
CommandPtr cardCommand(int code, int family, int segment, int address) {
    CommandPtr command = detail::make(code);
    command->addByte(family).addByte(0x00).addByte(segment).addU16(address);
    return command;
}

// Configuration memory layout: the three kMemoryHeader bytes, then the offset through addU16.
// buildReadConfig appends a length and buildWriteConfig the data.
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

// Uses the same code as buildGetRemark. The 0x01 byte marks a write, and the remark text follows
// through addText.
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

// These five send only the code and the device header, with no argument bytes.
CommandPtr buildLcdClear() { return withHeader(c::LcdClear); }
CommandPtr buildCardStatus() { return withHeader(c::CardStatus); }
CommandPtr buildSeatPowerCycle() { return withHeader(c::SeatPowerCycle); }
CommandPtr buildPowerSwitch() { return withHeader(c::PowerSwitch); }
CommandPtr buildAutoPull() { return withHeader(c::AutoPull); }

// --- LCD text, PIN pad, keyboard entry and magnetic stripe ------------------

namespace {

// Peripheral command codes that are not taken from code::ykdp; each builder below passes one of
// them to make, withHeader or withKeypadHeader.
enum PeripheralCode : int {
    KeyboardSetup = 0x01,
    MagArm = 0x02,
    KeyboardKey = 0x03,
    KeyboardMode = 0x04,
    PinEntry = 0x40,          // readers without an LCD prompt
    MasterKey = 0x42,
    WorkKey = 0x43,
    ActivateKey = 0x44,
    PinPrompt = 0x45,
    PinStart = 0xAB,
    PinFetch = 0xAC,
    PinCancel = 0xAD,
    PinStartEncrypted = 0xAE,
    PinFetchEncrypted = 0xAF,
    PinEntryOld = 0xB4,       // older readers; the beeper's code
    KeyboardWait = 0xCC,
    LcdText = 0xDE,
    MagTracks = 0xEE,
};

// Keyboard setup, key, mode and stripe arming start with these five bytes instead of the device
// header.
constexpr std::uint8_t kKeypadHeader[5] = {0x88, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kLcdLead = 0x80;
constexpr std::uint8_t kLcdFill = 0x00;
constexpr std::uint8_t kPinKeyMark = 0x06;
constexpr std::uint8_t kPinEntryEnd = 0x00;

CommandPtr withKeypadHeader(int code) {
    CommandPtr command = detail::make(code);
    command->addBytes(kKeypadHeader, sizeof kKeypadHeader);
    return command;
}

}  // namespace

// Uses neither header: 0x80, the row, the column, a zero byte and the text length, then the
// glyphs. textLength comes from the caller as given and is not derived from glyphs.
CommandPtr buildLcdText(int rowByte, int column, int textLength, const Bytes& glyphs) {
    CommandPtr command = detail::make(LcdText);
    command->addByte(kLcdLead).addByte(rowByte).addByte(column).addByte(kLcdFill).addByte(textLength).addBytes(glyphs);
    return command;
}

CommandPtr buildMasterKey(int index, const Bytes& key) {
    CommandPtr command = withHeader(MasterKey);
    command->addByte(index).addBytes(key);
    return command;
}

CommandPtr buildWorkKey(int masterIndex, int workIndex, const Bytes& key) {
    CommandPtr command = withHeader(WorkKey);
    command->addByte(masterIndex).addByte(workIndex).addBytes(key);
    return command;
}

CommandPtr buildActivateKey(int masterIndex, int workIndex) {
    CommandPtr command = withHeader(ActivateKey);
    command->addByte(masterIndex).addByte(workIndex);
    return command;
}

CommandPtr buildPinPrompt(int dataFlag, int option, int seconds, const Bytes& data) {
    CommandPtr command = withHeader(PinPrompt);
    command->addByte(dataFlag).addByte(option).addByte(seconds).addBytes(data);
    return command;
}

CommandPtr buildPinStart(int keyIndex) {
    CommandPtr command = withHeader(PinStart);
    command->addByte(keyIndex);
    return command;
}

// The fixed 0x06 byte sits between the key index and the key bytes.
CommandPtr buildPinStartEncrypted(int keyIndex, const Bytes& key) {
    CommandPtr command = withHeader(PinStartEncrypted);
    command->addByte(keyIndex).addByte(kPinKeyMark).addBytes(key);
    return command;
}

CommandPtr buildPinFetch() { return withHeader(PinFetch); }
CommandPtr buildPinFetchEncrypted() { return withHeader(PinFetchEncrypted); }
CommandPtr buildPinCancel() { return withHeader(PinCancel); }

// This form ends with a zero byte after mode and seconds; buildPinEntryOld sends code 0xB4 with
// only the two bytes.
CommandPtr buildPinEntry(int mode, int seconds) {
    CommandPtr command = withHeader(PinEntry);
    command->addByte(mode).addByte(seconds).addByte(kPinEntryEnd);
    return command;
}

CommandPtr buildPinEntryOld(int mode, int seconds) {
    CommandPtr command = withHeader(PinEntryOld);
    command->addByte(mode).addByte(seconds);
    return command;
}

CommandPtr buildKeyboardSetup(int length, int seconds) {
    CommandPtr command = withKeypadHeader(KeyboardSetup);
    command->addByte(length).addByte(seconds);
    return command;
}

// The extra byte follows the key bytes, which go in with no count.
CommandPtr buildKeyboardKey(const Bytes& key, int extra) {
    CommandPtr command = withKeypadHeader(KeyboardKey);
    command->addBytes(key).addByte(extra);
    return command;
}

CommandPtr buildKeyboardMode(int mode) {
    CommandPtr command = withKeypadHeader(KeyboardMode);
    command->addByte(mode);
    return command;
}

// Waiting for a key and fetching the tracks use the device header, while setup and arming use the
// keypad header.
CommandPtr buildKeyboardWait() { return withHeader(KeyboardWait); }

CommandPtr buildMagArm(int seconds) {
    CommandPtr command = withKeypadHeader(MagArm);
    command->addByte(seconds);
    return command;
}

CommandPtr buildMagTracks() { return withHeader(MagTracks); }

CommandPtr buildFrontEnd(const Bytes& frontEndCommand) {
    // LEN counts the frame identifier plus the command bytes: a 2-byte command gives 3, and the
    // low byte of -3 is 0xFD, so 3 + 0xFD = 0x100.
    const int length = static_cast<int>(frontEndCommand.size()) + 1;
    // The sum starts at 0xD4 and adds every command byte. For the command 4A 01 it is 0x11F; the
    // low byte of -0x11F is 0xE1, and 0x11F + 0xE1 = 0x200.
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
    // The key goes in through addLengthPrefixed, unlike buildIcLoadKey and buildMasterKey, which
    // append their keys with no count.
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
    // The count in front of the data is written with addU16, not as a single byte.
    command->addU16(static_cast<int>(data.size())).addBytes(data);
    return command;
}

// Offset and length are both written with addU16.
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

// Power-on reuses the PowerSwitch code and power-off the SeatPowerCycle code, the same codes that
// buildPowerSwitch and buildSeatPowerCycle send. Here they carry the seat address and fill bytes
// instead of the device header.
CommandPtr buildSeatPowerOn(int index) { return seatCommand(c::PowerSwitch, index); }
CommandPtr buildSeatPowerOff(int index) { return seatCommand(c::SeatPowerCycle, index); }
CommandPtr buildSeatReset(int index) { return seatCommand(c::SeatReset, index); }

// Same as the one-argument reset, with one parameter byte appended after the fill bytes.
CommandPtr buildSeatReset(int index, int parameter) {
    CommandPtr command = seatCommand(c::SeatReset, index);
    command->addByte(parameter);
    return command;
}

CommandPtr buildSeatBlock(int index, const Bytes& block) {
    CommandPtr command = seatCommand(c::SeatBlock, index);
    command->addBytes(block);
    return command;
}

// The code comes from the caller, so this single builder serves every read code that shares the
// memory-card address layout.
CommandPtr buildCardRead(int code, int family, int segment, int address, int length) {
    CommandPtr command = cardCommand(code, family, segment, address);
    command->addU16(length);
    return command;
}

CommandPtr buildCardWrite(int code, int family, int segment, int address, const Bytes& data) {
    CommandPtr command = cardCommand(code, family, segment, address);
    command->addBytes(data);
    return command;
}

}  // namespace yk::reader::command::ykdp
