#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "command/Command.h"
#include "reader/Reader.h"

namespace yk::reader {

// The reader family that speaks the YKRP frame protocol: every serial and
// USB reader this library opens. Each operation checks its arguments, sends
// one command per exchange through Execute and decodes the answer.
class ReaderRP : public Reader {
public:
    ReaderRP();
    ReaderRP(std::string portName, std::string portParameters);

    // Port lifecycle.
    int Open() override;
    int Close() override;

    // Settles the result of the probe command (QueryDeviceConfig) under the
    // reader lock: recognised device, silent device (-4), device without the
    // probe (-23, accepted), or failure. Used by Open and by reader creation.
    int settleProbe(int probeResult, const Bytes& configBlock);

    // Device operations.
    int DevRFControl(Byte value) override;
    int DevGetHardwareVer(std::string& version) override;
    int DevGetRemark(std::string& remark) override;
    int DevGetSerialNumber(std::string& serial) override;
    int DevSetBaud(int rate) override;
    int GetCardStatus(Byte seat, int& status) override;
    int DevBeep(int p1, int p2, int p3) override;
    int DevLed(Byte a, Byte b, Byte c, Byte d) override;
    int DevReadConfig(int offset, int length, Bytes& data) override;
    int DevWriteConfig(int offset, const Bytes& data) override;
    int DevSetTransferMode(Byte mode) override;
    int DevGetInfoHex(std::string& infoHex) override;
    int DevWriteSerialNumber(const std::string& serial) override;
    int DevWriteRemark(const std::string& remark) override;
    int DevCommandC14E() override;
    int DevCommand1B(Byte value) override;
    int DevGetExchangeKey(Bytes& key) override;
    int QueryDeviceConfig(Bytes& config) override;
    int DevWriteSecureBlock(const Bytes& block) override;
    int DevGetInfo86(Bytes& info) override;
    int DevCommand53(Byte value, const Bytes& data) override;

    // Peripherals: PIN pad, LCD, voice, magnetic stripe, QR-code module
    // (ReaderRPPeripherals.cpp). The operations that wait for a person take
    // seconds s and wait s x 1000 + 500 ms for the answer (the QR scan
    // s + 2 seconds, 255 at most); s = 0 waits as long as the current port
    // timeout. They answer -3 without sending when the port is missing or
    // closed.
    int KeyPadDownLoadMasterKey(Byte index, const std::string& keyHex) override;
    int KeyPadDownLoadMasterKeyAsc(Byte index, const Bytes& key) override;
    int KeyPadDownLoadWorkKey(Byte masterIndex, Byte workIndex, const std::string& keyHex) override;
    int KeyPadDownLoadWorkKeyAsc(Byte masterIndex, Byte workIndex, const Bytes& key) override;
    int KeyPadActiveKey(Byte masterIndex, Byte workIndex) override;
    int PassGetInput(Byte mode, Byte seconds, Byte p2, Byte p3, const std::string& prompt, Bytes& pinBlock) override;
    int PassGetInputExt(Byte mode, Byte seconds, Byte p2, Byte p3, std::string& pin) override;
    int PassIn(Byte mode, Byte p1, Byte p2, Byte p3, const std::string& text) override;
    int PassGet(Byte mode, std::string& pin) override;
    int PassCancel(Byte value) override;
    int PassGetInputText(Byte seconds, Byte p1, Byte p2, const std::string& text, Bytes& pinBlock) override;
    int LcdDispInfo(Byte row, Byte column, const std::string& text) override;
    int LcdDispFixedInfo(Byte row, Byte column, Byte message) override;
    int LcdClear(Byte value) override;
    int LcdCtlBackLight(Byte value) override;
    int VoiceControl(Byte value) override;
    int ReadMagCard(Byte seconds, Bytes& track1, Bytes& track2, Bytes& track3) override;
    int QRCodeOprate(int seconds, Bytes& code) override;
    int QRCodeShow(int p1, int length, const Bytes& data) override;
    int QRCodeEndTrans() override;
    int QRCodeSendTrans(int p1, int length, const Bytes& data) override;
    int QRCodeSetVoctips(int value) override;
    int QRCodeSetLed(int value) override;
    int QRCodeSetDMable(int value) override;
    int QRCodeSetBarCode(int value) override;
    int QRCodeSetQRable(int value) override;
    int QRCodeSendVoctips(int value) override;
    int QRCodeCommandC180() override;
    int QRCodeCommandC17E(const Bytes& first, const Bytes& second) override;
    int QRCodeCommandC17A(const Bytes& data) override;
    int QRCodeReadC17B(Bytes& answer) override;
    int QRCodeCommandC17C(int value) override;
    int QRCodeReadC17D(Bytes& answer) override;
    int DevCommandC03F(Byte value) override;

    // Processor cards: contact seat, contactless seat and SAM seats
    // (ReaderRPCpuCard.cpp).
    int SmartCardReset(Byte seat, Bytes& atr, Byte parameter) override;
    int SmartCardReset_EXT(Byte seat, Bytes& answer, Byte parameter) override;
    int SmartCardReset_HEXEXT(Byte seat, std::string& answerHex, Byte parameter) override;
    int SmartCardCommandTyped(int type, Byte seat, const Bytes& apdu, Bytes& response) override;
    int SmartCardCommand(Byte seat, const Bytes& apdu, Bytes& response) override;
    int SmartCardCommand_HEX(Byte seat, const std::string& apduHex, std::string& responseHex) override;
    int SmartCardCommand_EXT(Byte seat, const Bytes& apdu, Bytes& response) override;
    int SmartCardCommand_HEXEXT(Byte seat, const std::string& apduHex, std::string& responseHex) override;
    int SmartCardPowerDown(Byte seat) override;

    // Contactless cards: type A and B, RF pass-through, Mifare Classic
    // (ReaderRPContactless.cpp).
    int RequestTypeB(Byte p1, Byte p2, Byte p3, Bytes& answer) override;
    int TypeBAttrib(const Bytes& data, Bytes& answer) override;
    int HaltTypeB() override;
    int OpenCardDecimal(Byte mode, Bytes& uid) override;
    int OpenCard_EXT(Byte mode, Bytes& uid, std::uint16_t& atqa, Byte& sak) override;
    int Halt() override;
    int Request(Byte mode, std::uint16_t& atqa) override;
    int Anticoll(Bytes& uid) override;
    int Select(const Bytes& uid, Byte& sak) override;
    int Rats(Bytes& ats) override;
    int MifareAuth(Byte keyType, int sector, const Bytes& key) override;
    int MifareAuthHex(Byte keyType, int sector, const std::string& keyHex) override;
    int MifareRead(int block, Bytes& data) override;
    int MifareWrite(int block, const Bytes& data) override;
    int MifareInitVal(int block, std::uint32_t value) override;
    int MifareReadVal(int block, std::uint32_t& value) override;
    int MifareIncrement(int block, std::uint32_t value) override;
    int MifareDecrement(int block, std::uint32_t value) override;
    int MifareRestore(int block) override;
    int MifareTransfer(int block) override;
    int MifareLoadKey(Byte keyType, int sector, const Bytes& key) override;
    int MifareAuthLoadedKey(Byte keyType, int sector) override;
    int MifareLoadKeyHex(Byte keyType, int sector, const std::string& keyHex) override;
    int RfCommandC160(Bytes& answer) override;
    int RfCommandC161(Byte value) override;
    int RfReadC162(Byte value, Bytes& answer) override;
    int RfReadC163(Byte p1, Byte p2, Bytes& answer) override;
    int RfWriteC164(Byte value, const Bytes& data) override;

    // Identity module.
    int IDModuleFlagC165() override;
    int IDModuleFlagC166() override;
    int IDModuleReadC167(Bytes& answer) override;
    int IDCardRequest() override;
    int IDCardSelect() override;
    int IDCardRead(Bytes& text, Bytes& photo) override;
    int IDCardReadFingerprint(Bytes& text, Bytes& photo, Bytes& fingerprint) override;
    int IDModuleReadC16C(Bytes& answer) override;
    int IDModuleCommandC16D() override;

    // Card-type detection (ReaderRPCardType.cpp; Probe24CXX and the
    // Is24CXXClassN tests with the 24Cxx chips).
    int CheckCardType() override;
    int ProbeC095() override;
    int Probe102() override;
    int Probe1604() override;
    int ProbeC087() override;
    int Probe4428() override;
    int Probe4442() override;
    int Is24CXXClass5() override;
    int Is24CXXClass4() override;
    int Is24CXXClass3() override;
    int Is24CXXClass2() override;
    int Is24CXXClass1() override;
    int Probe24CXX() override;

    // Contact memory cards, one file per chip family: SLE4442 and SLE4428
    // (ReaderRPMemory4442_4428.cpp), 24Cxx (ReaderRPMemory24Cxx.cpp), 102-type,
    // 1604-type and the generic commands 0xC080 to 0xC099
    // (ReaderRPMemory102_1604.cpp).
    int Read4442(int address, int length, Bytes& data) override;
    int Write4442(int address, const Bytes& data) override;
    int PRead4442(int position, int count, Bytes& flags) override;
    int PWrite4442(int address, const Bytes& data) override;
    int VerifyPassword4442(const Bytes& password) override;
    int ReadPassword4442(Bytes& password) override;
    int ChangePassword4442(const Bytes& password) override;
    int GetErrorCounter4442(int& counter) override;

    int Read4428(int address, int length, Bytes& data) override;
    int Write4428(int address, const Bytes& data) override;
    int PReadData4428(int address, int length, Bytes& data) override;
    int PWrite4428(int address, const Bytes& data) override;
    int PWriteData4428(int address, const Bytes& data) override;
    int VerifyPassword4428(const Bytes& password) override;
    int ReadPassword4428(Bytes& password) override;
    int ChangePassword4428(const Bytes& password) override;
    int GetErrorCounter4428(int& counter) override;

    int Read24CXX(int address, int length, Bytes& data, int type) override;
    int Write24CXX(int address, const Bytes& data, int type) override;
    int Read24CXXTyped(int address, int length, Bytes& data, int type) override;
    int Write24CXXTyped(int address, const Bytes& data, int type) override;

    int Read102(int address, int length, Bytes& data) override;
    int Write102(int address, const Bytes& data) override;
    int Erase102(int address, int length) override;
    int ReadPassword102(Byte zone, Bytes& code) override;
    int VerifyPassword102(Byte type, const Bytes& code) override;
    int ChangePassword102(Byte type, const Bytes& code) override;
    int GetEraseCounter102(int& counter) override;
    int GetErrorCounter102(int& counter) override;
    int ReadZone102(Byte zone, int offset, int length, Bytes& data) override;
    int WriteZone102(Byte zone, int offset, const Bytes& data) override;
    int Command102C079(Byte value) override;
    int Command102C07A(Byte value) override;
    int Command102C07B(Byte zone) override;
    int Command102C07C(Byte zone) override;

    int MemoryReadC080(Byte p1, int address, Bytes& data) override;
    int MemoryWriteC081(Byte p1, const Bytes& data) override;
    int MemoryReadC082(Byte p1, Byte p2, Bytes& data) override;
    int MemoryWriteC083(Byte p1, const Bytes& data) override;
    int MemoryQueryC084(Byte& value) override;
    int MemoryCommandC085() override;
    int MemoryWriteC086(Byte p1, Byte p2, const Bytes& data) override;
    int MemoryCommandC08C(Byte p1) override;
    int MemoryReadC087(Bytes& data) override;
    int MemoryQueryC088(Byte p1, Byte p2, Byte& value) override;
    int MemoryCommandC089(Byte p1, Byte p2) override;
    int MemoryQueryC08A(Byte p1, Byte& value) override;
    int MemoryWriteC08B(Byte p1, Byte p2, const Bytes& data) override;
    int MemoryReadC090(Byte p1, Byte p2, Byte p3, Bytes& data) override;
    int MemoryWriteC091(Byte p1, Byte p2, const Bytes& data) override;
    int MemoryQueryC092(Byte& value) override;
    int MemoryCommandC093(Byte p1) override;
    int MemoryWriteC094(Byte p1, Byte p2, const Bytes& data) override;
    int MemoryReadC095(Bytes& data) override;
    int MemoryQueryC096(Byte p1, Byte p2, Byte& value) override;
    int MemoryCommandC097(Byte p1, Byte p2) override;
    int MemoryQueryC098(Byte p1, Byte& value) override;
    int MemoryWriteC099(Byte p1, Byte p2, const Bytes& data) override;

    int Read1604Raw(int address, int length, Bytes& data) override;
    int Write1604Raw(int address, const Bytes& data) override;
    int Erase1604(int address, int length) override;
    int ReadPassword1604(Byte p1, Byte p2, Bytes& password) override;
    int VerifyPassword1604(Byte p1, Byte p2, const Bytes& password) override;
    int ChangePassword1604(Byte p1, Byte p2, const Bytes& password) override;
    int GetErrorCounter1604(Byte p1, Byte p2, int& counter) override;
    int Read1604(Byte zone, int address, int length, Bytes& data) override;
    int Write1604(Byte zone, int address, const Bytes& data) override;
    int FakeFuse1604(Byte value) override;
    int Personalize1604() override;
    int ClearRead1604(Byte value) override;
    int ClearProtect1604(Byte value) override;

    // Largest data block per command: the port's maxDataLength, capped.
    static constexpr int kMaxChunk = 1024;
    static constexpr int kDefaultChunk = 512;

protected:
    // Runs one command; on success the answer data is copied into answer
    // (when given). The command is released on every path.
    int run(command::CommandPtr command, Bytes* answer = nullptr);
    // The same, in the enciphered envelope for this one command.
    int runEnciphered(command::CommandPtr command, Bytes* answer = nullptr);
    // Answer styles: text (the answer bytes unchanged), hex (upper-case hex,
    // -8 when empty), first byte (-55 when the answer is empty).
    int runText(command::CommandPtr command, std::string& text);
    int runHex(command::CommandPtr command, std::string& hex);
    int runFirstByte(command::CommandPtr command, std::uint8_t& value);
    // Bytes: on success the answer replaces out; result the number of
    // answer bytes.
    int runBytes(command::CommandPtr command, Bytes& out);
    // A read of a requested number of bytes: on success the answer replaces
    // data. An answer longer than requested is a format error (-55): callers
    // size their buffers for what they asked for.
    int runBoundedRead(command::CommandPtr command, std::size_t requested, Bytes& data);

    // Transfers split into commands of at most chunk bytes (chunk > 0), each
    // command carrying the absolute address of its piece. Length 0 sends
    // nothing.
    //
    // A read appends each answer to data. An answer longer than its piece is
    // a format error (-55) for that command; a shorter one is appended and
    // ends the transfer, so later pieces never land at the wrong offset.
    // Result: the vector length; after a failing command, the vector length
    // if this call appended anything, else the failure.
    //
    // A write sends data piece by piece. Result: 0; after a failing command,
    // the number of bytes already written, or the failure when none were.
    using ChunkReadBuilder = std::function<command::CommandPtr(int address, int length)>;
    using ChunkWriteBuilder = std::function<command::CommandPtr(int address, const Bytes& piece)>;
    int readChunked(int chunk, int address, int length, Bytes& data, const ChunkReadBuilder& build);
    int writeChunked(int chunk, int address, const Bytes& data, const ChunkWriteBuilder& build);

private:
    // An exchange that waits for a person (ReaderImpl::executeWaiting); on
    // success the answer is copied into answer when given.
    int runWaiting(command::CommandPtr command, int waitMs, Bytes* answer);
    // PassGetInput / PassGetInputText: a count byte and that many
    // PIN-block bytes; -55 for a shorter answer.
    int runPinBlockEntry(command::CommandPtr command, int seconds, Bytes& pinBlock);

    // Chunk size and memory size of the configuration memory, read under
    // the reader lock; -3 when there is no open port.
    int configGeometry(int& chunk, int& size);
    // Chunk size alone, for the memory-card transfers; -3 without an open
    // port.
    int transferChunk(int& chunk);

    // Shared paths of the memory-card operations (ReaderRPMemoryShared.cpp).
    // Chunked read or write over a card area after the range check (-21)
    // and the port check (-3).
    int readArea(int area, int address, int length, Bytes& data, const ChunkReadBuilder& build);
    int writeArea(int area, int address, const Bytes& data, const ChunkWriteBuilder& build);
    // For commands whose data cannot be split (no address travels with
    // it): 0 when the data fits one command of the size the reader
    // announced, else -21; -3 without an open port.
    int fitsOneCommand(const Bytes& data);
    // An answer of exactly size bytes replaces data; result size, or -12
    // for an answer of another length.
    int runExactRead(command::CommandPtr command, std::size_t size, Bytes& data);
    // First answer byte widened into an integer counter.
    int runCounter(command::CommandPtr command, int& counter);

    // 24Cxx paths (ReaderRPMemory24Cxx.cpp). Transfers: typed, the type byte
    // travels in every command; the untyped commands refuse chips above
    // 4096 bytes.
    int read24(int address, int length, Bytes& data, int type, bool typed);
    int write24(int address, const Bytes& data, int type, bool typed);
    // Probe24CXX steps: a single byte read or written through the 24Cxx
    // commands.
    int probeReadByte(int address, int type, std::uint8_t& value);
    int probeWriteByte(int address, std::uint8_t value, int type);
    // Is24CXXClassN: 0 when the probe finds that class, else -23.
    int is24Class(int expected);
};

}  // namespace yk::reader
