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
