#pragma once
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

private:
    // Chunk size and memory size of the configuration memory, read under
    // the reader lock; -3 when there is no open port.
    int configGeometry(int& chunk, int& size);
};

}  // namespace yk::reader
