#pragma once
#include <cstdint>
#include <string>

#include "command/Command.h"
#include "command/CommandCodes.h"
#include "util/Bytes.h"

// One builder per YKRP command kind. A builder only lays out the data: it
// checks nothing (the reader operations check their arguments first).
// Integer parameters are sent as their low 8 bits unless the comment says
// otherwise; wider numbers go big-endian; "n, bytes" is one length byte (the
// low 8 bits of the count) followed by the bytes, "n16, bytes" a 16-bit
// count followed by the bytes.
namespace yk::reader::command {

// Code of a card-seat command: high byte 0xC0 + seat for seats 0 to 5, 0xC0
// for any other seat; low byte the function (code::SeatReset, SeatApdu,
// SeatPowerDown).
int seatCode(int seat, int function);

// --- Device, keypad, display and configuration ------------------------------

CommandPtr buildDevGetHardwareVer();                                   // none
CommandPtr buildDevBeep(int p1, int p2, int p3);                       // p1, p2, p3
CommandPtr buildDevLed(int a, int b, int c, int d);                    // a*8 + b*4 + c*2 + d
// Remark read: the sub-function byte alone. Remark write: sub-function,
// n, text.
CommandPtr buildDevGetRemark(int subFunction);
CommandPtr buildDevGetRemark(int subFunction, const std::string& text);
CommandPtr buildDevReadConfig(int offset, int length);                 // offset16, length16
CommandPtr buildDevWriteConfig(int offset, const Bytes& data);         // offset16, n16, bytes
CommandPtr buildDevRFControl(int p1);
CommandPtr buildLcdDispFixedInfo(int p1, int p2, int p3);
CommandPtr buildLcdClear(int p1);
CommandPtr buildLcdCtlBackLight(int p1);
CommandPtr buildPassGetInputExt(int p1, int p2, int p3);               // p3, p1, p2
CommandPtr buildPassIn(int p1, int p2, int p3, const std::string& text);  // p1, p2, p3, n, text
CommandPtr buildPassGet();
CommandPtr buildPassCancel();
CommandPtr buildReadMagCard(int p1);
CommandPtr buildGetCardStatus();
CommandPtr buildLcdDispInfo(int p1, int p2, const Bytes& bitmap);      // p1, p2, bytes
CommandPtr buildVoiceControl(int p1);
CommandPtr buildPassGetInput(int p1, int p2, int p3, const std::string& text);      // p3, p1, p2, n, text
CommandPtr buildPassGetInput0016(int p1, int p2, int p3, const std::string& text);  // p3, p1, p2, n, text
CommandPtr buildPassGetInputExt0017(int p1, int p2, int p3);                         // p3, p1, p2
CommandPtr buildPassIn0018(int p1, int p2, int p3, const std::string& text);        // p1, p2, p3, n, text
CommandPtr buildPassGet0019();
CommandPtr buildPassCancel001A();
CommandPtr buildDevCommand1B(int p1);
CommandPtr buildPassGetInputText(int p1, int p2, int p3, const std::string& text);  // p3, p1, p2, n, text
CommandPtr buildDevGetSerialNumber();
CommandPtr buildDevWriteSerialNumber(const std::string& serial);       // text
CommandPtr buildDevCommand53(int p1, const Bytes& data);               // 0x01, p1, n, bytes
CommandPtr buildDevGetExchangeKey();
CommandPtr build0064(const Bytes& cipherText);                         // bytes
CommandPtr buildDevGetInfo86();
CommandPtr buildDevSetBaud(int rate);                                  // rate32
CommandPtr buildDevGetInfoHex();
CommandPtr buildKeyPadActiveKey(int p1, int p2);
CommandPtr buildKeyPadDownLoadMasterKeyAsc(int p1, const Bytes& key);          // p1, n, bytes
CommandPtr buildKeyPadDownLoadWorkKeyAsc(int p1, int p2, const Bytes& key);    // p1, p2, n, bytes
CommandPtr buildQueryDeviceConfig();
CommandPtr buildDevWriteSecureBlock(const Bytes& block);               // bytes

// --- Contact cards: CPU card seats and memory cards -------------------------

CommandPtr buildSmartCardReset_EXT(int seat, int parameter);           // parameter
CommandPtr buildSmartCardCommandTyped(int seat, const Bytes& apdu);    // bytes
CommandPtr buildSmartCardPowerDown(int seat);                          // none
CommandPtr buildDevCommandC03F(int p1);

CommandPtr buildRead4442(int address, int length);                     // address16, length16
CommandPtr buildWrite4442(int address, const Bytes& data);             // address16, n16, bytes
CommandPtr buildPRead4442(int address, int length);
CommandPtr buildPWrite4442(int address, const Bytes& data);
CommandPtr buildVerifyPassword4442(const Bytes& password);             // bytes
CommandPtr buildReadPassword4442();
CommandPtr buildChangePassword4442(const Bytes& password);
CommandPtr buildGetErrorCounter4442();

CommandPtr buildRead4428(int address, int length);
CommandPtr buildWrite4428(int address, const Bytes& data);
CommandPtr buildPReadData4428(int address, int length);
CommandPtr buildPWrite4428(int address, const Bytes& data);
CommandPtr buildPWriteData4428(int address, const Bytes& data);
CommandPtr buildVerifyPassword4428(const Bytes& password);
CommandPtr buildReadPassword4428();
CommandPtr buildChangePassword4428(const Bytes& password);
CommandPtr buildGetErrorCounter4428();

CommandPtr buildRead24CXX(int address, int length);
CommandPtr buildWrite24CXX(int address, const Bytes& data);
CommandPtr buildRead24CXXTyped(int address, int length, int type);         // type, address16, length16
CommandPtr buildWrite24CXXTyped(int address, const Bytes& data, int type); // type, address16, n16, bytes

CommandPtr buildRead102(int address, int length);
CommandPtr buildWrite102(int address, const Bytes& data);
CommandPtr buildErase102(int address, int length);
CommandPtr buildReadSecurityCode102(int p1);
CommandPtr buildVerifySecurityCode102(int p1, const Bytes& securityCode);      // p1, bytes
CommandPtr buildWriteSecurityCode102(int p1, const Bytes& securityCode);       // p1, bytes
CommandPtr buildGetEraseCounter102();
CommandPtr buildGetErrorCounter102();
// p1, p2, p3, then p4 only when it is not 0, then the bytes.
CommandPtr buildWriteBlock102(int p1, int p2, int p3, int p4, const Bytes& data);
CommandPtr buildCommand102C079(int p1);
CommandPtr buildCommand102C07A(int p1);
CommandPtr buildCommand102C07B(int p1);
CommandPtr buildCommand102C07C(int p1);

CommandPtr buildMemoryReadC080(int p1, int address);                   // p1, address16
CommandPtr buildMemoryWriteC081(int p1, const Bytes& data);            // p1, n16, bytes
CommandPtr buildMemoryReadC082(int p1, int p2);                        // p1, p2
CommandPtr buildMemoryWriteC083(int p1, const Bytes& data);            // p1, n, bytes
CommandPtr buildMemoryQueryC084();
CommandPtr buildMemoryCommandC085();
CommandPtr buildMemoryWriteC086(int p1, int p2, const Bytes& data);    // p1, p2, bytes
CommandPtr buildMemoryReadC087();
CommandPtr buildMemoryQueryC088(int p1, int p2);
CommandPtr buildMemoryCommandC089(int p1, int p2);
CommandPtr buildMemoryQueryC08A(int p1);
CommandPtr buildMemoryWriteC08B(int p1, int p2, const Bytes& data);
CommandPtr buildMemoryCommandC08C(int p1);
CommandPtr buildMemoryReadC090(int p1, int p2, int p3);                // p1, p2, p3
CommandPtr buildMemoryWriteC091(int p1, int p2, const Bytes& data);    // p1, p2, n, bytes
CommandPtr buildMemoryQueryC092();
CommandPtr buildMemoryCommandC093(int p1);
CommandPtr buildMemoryWriteC094(int p1, int p2, const Bytes& data);
CommandPtr buildMemoryReadC095();
CommandPtr buildMemoryQueryC096(int p1, int p2);
CommandPtr buildMemoryCommandC097(int p1, int p2);
CommandPtr buildMemoryQueryC098(int p1);
CommandPtr buildMemoryWriteC099(int p1, int p2, const Bytes& data);

CommandPtr buildRead1604Raw(int p1, int p2);                           // p1 16-bit, p2 16-bit
CommandPtr buildWrite1604Raw(int address, const Bytes& data);          // address16, n16, bytes
CommandPtr buildErase1604(int address, int length);                    // address16, length16
CommandPtr buildReadPassword1604(int p1, int p2);                      // p1, p2
CommandPtr buildVerifyPassword1604(int p1, int p2, const Bytes& password);  // p1, p2, bytes
CommandPtr buildChangePassword1604(int p1, int p2, const Bytes& password);
CommandPtr buildGetErrorCounter1604(int p1, int p2);
CommandPtr buildRead1604(int zone, int address, int length);           // address16, length16, zone
CommandPtr buildWrite1604(int zone, int address, const Bytes& data);   // address16, n16, zone, bytes
CommandPtr buildFakeFuse1604(int p1);
CommandPtr buildPersonalize1604();
CommandPtr buildClearRead1604(int p1);
CommandPtr buildClearProtect1604(int p1);

// --- Contactless: ISO 14443 type A and B, Mifare Classic --------------------

CommandPtr buildRequestTypeB(int p1, int p2, int p3);
CommandPtr buildTypeBAttrib(const Bytes& data);
CommandPtr buildHaltTypeB();
CommandPtr buildOpenCardDecimal(int p1);
CommandPtr buildRequest(int p1);
CommandPtr buildAnticoll();
CommandPtr buildSelect(const Bytes& uid);
CommandPtr buildRats();
CommandPtr buildHalt();
CommandPtr buildMifareRead(int p1);
CommandPtr buildMifareWrite(int p1, const Bytes& data);                // p1, bytes
// Block byte, then the amount as 4 bytes least significant first (the card
// takes value operands little-endian, like the value block itself).
CommandPtr buildMifareIncrement(int block, std::uint32_t value);
CommandPtr buildMifareDecrement(int block, std::uint32_t value);
CommandPtr buildMifareRestore(int p1);
CommandPtr buildMifareTransfer(int p1);
CommandPtr buildOpenCard_EXT(int p1);
CommandPtr buildDevCommandC14E();
CommandPtr buildMifareAuthLoadedKey(int p1, int p2);
CommandPtr buildMifareLoadKey(int p1, int p2, const Bytes& key);       // p1, p2, bytes
CommandPtr buildMifareAuth(int p1, int p2, const Bytes& key);          // p1, p2, bytes
CommandPtr buildRfCommandC160();
CommandPtr buildRfCommandC161(int p1);
CommandPtr buildRfReadC162(int p1);
CommandPtr buildRfReadC163(int p1, int p2);
CommandPtr buildRfWriteC164(int p1, const Bytes& data);                // p1, bytes

// --- Identity module (no data) ----------------------------------------------

CommandPtr buildIDModuleFlagC165();
CommandPtr buildIDModuleFlagC166();
CommandPtr buildIDModuleReadC167();
CommandPtr buildIDCardRequest();
CommandPtr buildIDCardSelect();
CommandPtr buildIDCardRead();
CommandPtr buildIDCardReadFingerprint();
CommandPtr buildIDModuleReadC16C();
CommandPtr buildIDModuleCommandC16D();

// --- QR-code module ---------------------------------------------------------

CommandPtr buildQRCodeOprate(int p1);
CommandPtr buildQRCodeShow(int p1, int p2, const Bytes& data);         // p1, p2 16-bit, bytes
CommandPtr buildQRCodeEndTrans();
CommandPtr buildQRCodeSendTrans(int p1, int p2, const Bytes& data);    // p1, p2, bytes
CommandPtr buildQRCodeSetVoctips(int p1);
CommandPtr buildQRCodeSetLed(int p1);
CommandPtr buildQRCodeSetDMable(int p1);
CommandPtr buildQRCodeSetBarCode(int p1);
CommandPtr buildQRCodeSetQRable(int p1);
CommandPtr buildQRCodeSendVoctips(int p1);
CommandPtr buildQRCodeCommandC17A(const Bytes& data);                  // n, bytes
CommandPtr buildQRCodeReadC17B();
CommandPtr buildQRCodeCommandC17C(int p1);
CommandPtr buildQRCodeReadC17D();
// Low 8 bits of the combined length, then the first and the second string.
CommandPtr buildQRCodeCommandC17E(const Bytes& first, const Bytes& second);
CommandPtr buildQRCodeCommandC180();

}  // namespace yk::reader::command

// ============================================================================
// YKDP commands (YkdpCommands.cpp). Codes are one byte (code::ykdp). Most
// commands start with the device header 80 00 00 00 00; the configuration
// memory commands with 80 00 00 and a 16-bit offset. Like the YKRP builders
// they check nothing.
// ============================================================================
namespace yk::reader::command::ykdp {

// Device header that most YKDP commands carry before their parameters.
inline constexpr std::uint8_t kDeviceHeader[5] = {0x80, 0x00, 0x00, 0x00, 0x00};

CommandPtr buildGetHardwareVer();                                      // header
CommandPtr buildReadConfig(int offset, int length);                    // 80 00 00, offset16, length16
CommandPtr buildWriteConfig(int offset, const Bytes& data);            // 80 00 00, offset16, bytes
CommandPtr buildGetRemark();                                           // header, 0x00
CommandPtr buildWriteRemark(const std::string& remark);                // header, 0x01, text
CommandPtr buildBeep(int duration);                                    // header, 0x00, duration
CommandPtr buildVoice(int voice);                                      // header, voice
CommandPtr buildLcdClear();                                            // header
CommandPtr buildCardStatus();                                          // header
CommandPtr buildSeatPowerCycle();                                      // header
CommandPtr buildPowerSwitch();                                         // header
CommandPtr buildAutoPull();                                            // header

// LCD text, PIN pad, keyboard entry and magnetic stripe. The keyboard and
// the magnetic head take the keypad header 88 00 00 00 00 instead.
// Display: 80, row byte, column byte, 00, text length byte, glyph bytes.
CommandPtr buildLcdText(int rowByte, int column, int textLength, const Bytes& glyphs);
CommandPtr buildMasterKey(int index, const Bytes& key);                // header, index, key
CommandPtr buildWorkKey(int masterIndex, int workIndex, const Bytes& key);  // header, both, key
CommandPtr buildActivateKey(int masterIndex, int workIndex);           // header, both indexes
// PIN entry with a prompt: header, data flag, option, seconds, data.
CommandPtr buildPinPrompt(int dataFlag, int option, int seconds, const Bytes& data);
CommandPtr buildPinStart(int keyIndex);                                // header, key index
CommandPtr buildPinStartEncrypted(int keyIndex, const Bytes& key);     // header, index, 06, key
CommandPtr buildPinFetch();                                            // header
CommandPtr buildPinFetchEncrypted();                                   // header
CommandPtr buildPinCancel();                                           // header
CommandPtr buildPinEntry(int mode, int seconds);                       // header, mode, seconds, 00
CommandPtr buildPinEntryOld(int mode, int seconds);                    // header, mode, seconds (0xB4)
CommandPtr buildKeyboardSetup(int length, int seconds);                // keypad header, length, seconds
CommandPtr buildKeyboardKey(const Bytes& key, int extra);              // keypad header, key, extra
CommandPtr buildKeyboardMode(int mode);                                // keypad header, 00 or FF
CommandPtr buildKeyboardWait();                                        // header
CommandPtr buildMagArm(int seconds);                                   // keypad header, seconds
CommandPtr buildMagTracks();                                           // header
// One front-end (PN532) command as an information frame: header, then
// 00 00 FF, LEN, LCS, D4, the command bytes, DCS (no postamble).
CommandPtr buildFrontEnd(const Bytes& frontEndCommand);

CommandPtr buildIcCard(int mode);                                      // header, mode
CommandPtr buildIcAuthentication(int p1, int p2);                      // header, p1, p2
CommandPtr buildIcLoadKey(int p1, int p2, const Bytes& key);           // header, p1, p2, bytes
CommandPtr buildIcLcdClearScreen(int p1);                              // header, p1
CommandPtr buildIcInstallKbKey(int p1, const Bytes& key);              // header, p1, n, bytes
CommandPtr buildIcGetEnPass(int p1, const Bytes& data);                // header, p1, bytes
CommandPtr buildIcCreateMacData(const Bytes& data);                    // header, n16, bytes
CommandPtr buildIcReadDevice(int offset, int length);                  // header, offset16, length16
CommandPtr buildIcWriteDevice(int offset, const Bytes& data);          // header, offset16, bytes
CommandPtr buildDesCipher(int p1, int p2, int p3, const Bytes& data);  // header, p1, p2, p3, bytes

// Contact seats: the seat address 0x20 | index (0 user seat, 1 to 5
// security-module seats) where the device header has 0x80, then 00 00 00 00.
CommandPtr buildSeatPowerOn(int index);                                // address
CommandPtr buildSeatPowerOff(int index);                               // address
CommandPtr buildSeatReset(int index);                                  // address
CommandPtr buildSeatReset(int index, int parameter);                   // address, parameter
CommandPtr buildSeatBlock(int index, const Bytes& block);              // address, block

// Memory cards: family (card-type) byte, 00, segment (0 but on the
// AT88SC102), address16, then length16 (read) or the bytes (write).
CommandPtr buildCardRead(int code, int family, int segment, int address, int length);
CommandPtr buildCardWrite(int code, int family, int segment, int address, const Bytes& data);

}  // namespace yk::reader::command::ykdp
