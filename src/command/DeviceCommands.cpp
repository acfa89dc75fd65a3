/*
 * Builds the device-level commands for the beeper, LEDs, display, PIN pad, configuration memory,
 * serial number, key download and link speed. Simple commands go straight to the detail helpers.
 * The local helpers fix the byte order of the PIN-entry family: pinEntry puts its third argument
 * first and passIn keeps argument order. Either may be followed by a prompt text with a one-byte
 * length.
 */
#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::make;
using detail::withByte;
using detail::withBytes;

namespace {

// Command 0x0053 carries a fixed leading byte before its value byte.
constexpr int kCommand53Lead = 1;

// Three values sent in the order third, first, second: the PIN-entry
// commands put their timeout byte first.
CommandPtr pinEntry(int code, int p1, int p2, int p3) {
    // Arguments (30, 4, 6) go out as 06 1E 04.
    CommandPtr c = make(code);
    c->addByte(p3).addByte(p1).addByte(p2);
    return c;
}

CommandPtr pinEntryWithText(int code, int p1, int p2, int p3, const std::string& text) {
    CommandPtr c = pinEntry(code, p1, p2, p3);
    // The prompt follows the three reordered bytes as one length byte and then its characters, so
    // PIN adds 03 then the three letters.
    c->addLengthPrefixed(text);
    return c;
}

CommandPtr passIn(int code, int p1, int p2, int p3, const std::string& text) {
    CommandPtr c = make(code);
    // Unlike pinEntry, the bytes keep argument order p1, p2, p3 before the length-prefixed text.
    c->addByte(p1).addByte(p2).addByte(p3).addLengthPrefixed(text);
    return c;
}

}  // namespace

CommandPtr buildDevGetHardwareVer() { return make(code::DevGetHardwareVer); }

CommandPtr buildDevBeep(int p1, int p2, int p3) {
    CommandPtr c = make(code::DevBeep);
    c->addByte(p1).addByte(p2).addByte(p3);
    return c;
}

CommandPtr buildDevLed(int a, int b, int c, int d) {
    // Packs four flags into one byte, with a as bit 3 and d as bit 0, so (1,0,1,1) sends 0x0B.
    // Arguments are not masked, so each must be 0 or 1 for the bits to stay separate.
    return withByte(code::DevLed, a * 8 + b * 4 + c * 2 + d);
}

CommandPtr buildDevGetRemark(int subFunction) { return withByte(code::DevRemark, subFunction); }

// This overload is the write form (sub-function 1 in the code list) and appends the text with a
// one-byte length. The overload without text carries only the sub-function byte.
CommandPtr buildDevGetRemark(int subFunction, const std::string& text) {
    CommandPtr c = withByte(code::DevRemark, subFunction);
    c->addLengthPrefixed(text);
    return c;
}

// Configuration reads and writes reuse the memory-card helpers memoryRange and memoryData, with
// offset in the address place.
CommandPtr buildDevReadConfig(int offset, int length) {
    return detail::memoryRange(code::DevReadConfig, offset, length);
}

CommandPtr buildDevWriteConfig(int offset, const Bytes& data) {
    return detail::memoryData(code::DevWriteConfig, offset, data);
}

CommandPtr buildDevRFControl(int p1) { return withByte(code::DevRFControl, p1); }

CommandPtr buildLcdDispFixedInfo(int p1, int p2, int p3) {
    CommandPtr c = make(code::LcdDispFixedInfo);
    c->addByte(p1).addByte(p2).addByte(p3);
    return c;
}

CommandPtr buildLcdClear(int p1) { return withByte(code::LcdClear, p1); }
CommandPtr buildLcdCtlBackLight(int p1) { return withByte(code::LcdCtlBackLight, p1); }

CommandPtr buildPassGetInputExt(int p1, int p2, int p3) {
    return pinEntry(code::PassGetInputExt, p1, p2, p3);
}

CommandPtr buildPassIn(int p1, int p2, int p3, const std::string& text) {
    return passIn(code::PassIn, p1, p2, p3, text);
}

CommandPtr buildPassGet() { return make(code::PassGet); }
CommandPtr buildPassCancel() { return make(code::PassCancel); }
CommandPtr buildReadMagCard(int p1) { return withByte(code::ReadMagCard, p1); }
CommandPtr buildGetCardStatus() { return make(code::GetCardStatus); }

CommandPtr buildLcdDispInfo(int p1, int p2, const Bytes& bitmap) {
    CommandPtr c = make(code::LcdDispInfo);
    // The bitmap is appended raw after the two parameter bytes, with no length byte.
    c->addByte(p1).addByte(p2).addBytes(bitmap);
    return c;
}

CommandPtr buildVoiceControl(int p1) { return withByte(code::VoiceControl, p1); }

CommandPtr buildPassGetInput(int p1, int p2, int p3, const std::string& text) {
    return pinEntryWithText(code::PassGetInput, p1, p2, p3, text);
}

CommandPtr buildPassGetInput0016(int p1, int p2, int p3, const std::string& text) {
    return pinEntryWithText(code::PassGetInput0016, p1, p2, p3, text);
}

CommandPtr buildPassGetInputExt0017(int p1, int p2, int p3) {
    return pinEntry(code::PassGetInputExt0017, p1, p2, p3);
}

CommandPtr buildPassIn0018(int p1, int p2, int p3, const std::string& text) {
    return passIn(code::PassIn0018, p1, p2, p3, text);
}

CommandPtr buildPassGet0019() { return make(code::PassGet0019); }
CommandPtr buildPassCancel001A() { return make(code::PassCancel001A); }
CommandPtr buildDevCommand1B(int p1) { return withByte(code::DevCommand1B, p1); }

CommandPtr buildPassGetInputText(int p1, int p2, int p3, const std::string& text) {
    return pinEntryWithText(code::PassGetInputText, p1, p2, p3, text);
}

CommandPtr buildDevGetSerialNumber() { return make(code::DevGetSerialNumber); }

CommandPtr buildDevWriteSerialNumber(const std::string& serial) {
    CommandPtr c = make(code::DevWriteSerialNumber);
    // The serial goes as raw characters, with no length byte or terminator.
    c->addText(serial);
    return c;
}

CommandPtr buildDevCommand53(int p1, const Bytes& data) {
    CommandPtr c = make(code::DevCommand53);
    // Layout is 01, p1, then one length byte and the data, so p1 = 2 with three data bytes gives
    // 01 02 03 d0 d1 d2.
    c->addByte(kCommand53Lead).addByte(p1).addLengthPrefixed(data);
    return c;
}

CommandPtr buildDevGetExchangeKey() { return make(code::DevGetExchangeKey); }
// The ciphertext is the whole data field, unchanged.
CommandPtr build0064(const Bytes& cipherText) { return withBytes(code::Envelope, cipherText); }
CommandPtr buildDevGetInfo86() { return make(code::DevGetInfo86); }

CommandPtr buildDevSetBaud(int rate) {
    CommandPtr c = make(code::DevSetBaud);
    // The rate is sent as four big-endian bytes, so 9600 becomes 00 00 25 80.
    c->addU32(static_cast<std::uint32_t>(rate));
    return c;
}

CommandPtr buildDevGetInfoHex() { return make(code::DevGetInfoHex); }

CommandPtr buildKeyPadActiveKey(int p1, int p2) {
    CommandPtr c = make(code::KeyPadActiveKey);
    c->addByte(p1).addByte(p2);
    return c;
}

CommandPtr buildKeyPadDownLoadMasterKeyAsc(int p1, const Bytes& key) {
    // The p1 byte comes from withByte, then the key follows with a one-byte length.
    CommandPtr c = withByte(code::KeyPadDownLoadMasterKey, p1);
    c->addLengthPrefixed(key);
    return c;
}

CommandPtr buildKeyPadDownLoadWorkKeyAsc(int p1, int p2, const Bytes& key) {
    CommandPtr c = make(code::KeyPadDownLoadWorkKey);
    // Work-key download sends two parameter bytes before the length-prefixed key, one more than
    // the master-key form.
    c->addByte(p1).addByte(p2).addLengthPrefixed(key);
    return c;
}

CommandPtr buildQueryDeviceConfig() { return make(code::QueryDeviceConfig); }

CommandPtr buildDevWriteSecureBlock(const Bytes& block) {
    return withBytes(code::DevWriteSecureBlock, block);
}

}  // namespace yk::reader::command
