#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "command/Command.h"
#include "port/ReaderBase.h"
#include "reader/Reader.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

// The reader family that speaks the YKDP frame protocol (protocol family
// 256). A YKDP reader is a narrower device than a YKRP one: what it lacks
// answers -23 (or -130 for the card-type probes) without any exchange.
//
// Results. The protocol reports a reader status byte s as -s; the family's
// own checks use the same kind of internal values (below). Every Reader
// operation maps its negative result through translate() before returning
// it. The direct operations at the end, which serve the oldest exported
// functions, return their values untranslated.
//
// Contactless cards are reached through the reader's contactless front end
// (a PN532): each front-end command travels as an information frame inside
// reader command 0xF0, and the front end's acknowledgement and response
// frame come back in the answer (ReaderDPContactless.cpp).
class ReaderDP : public Reader {
public:
    static constexpr int kFamily = 256;
    // The fixed port configuration block of the family: timeout 5500 ms,
    // 768 bytes per command, 2048 bytes of configuration memory.
    static constexpr std::array<std::uint8_t, 16> kPortConfig = {
        0x15, 0x7C, 0x03, 0x00, 0x08, 0x00, 0x80, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

    // Internal values (reader status bytes and the family's own checks)
    // and what translate() makes of them.
    static constexpr int kParameterRange = -80;   // -> -8
    static constexpr int kValueReadFailed = -128; // -> -43
    static constexpr int kProbeMissing = -130;    // card-type probe the family lacks (returned as is)
    static constexpr int kNoCard = -134;          // -> -28
    static constexpr int kValueOverflow = -135;   // -> -31
    static constexpr int kNoCardInSeat = -137;    // -> -28
    static constexpr int kNoAnswer = -139;        // answer too short, silent card -> -26
    static constexpr int kWrongLength = -143;     // -> -55
    static constexpr int kFrontEndError = -163;   // front end's error frame -> -51
    static constexpr int kFrontEndFrame = -164;   // NACK, bad frame checks -> -52
    static constexpr int kFrontEndSilent = -167;  // no usable front-end answer -> -6
    static constexpr int kNotValueBlock = -165;   // -> -20
    // The port reported the device gone (-4) while exchanging; kept apart
    // from reader status 0x04 (also -4) until translate() gives -4 back.
    static constexpr int kPortGone = -0x104;

    ReaderDP();
    ReaderDP(std::string portName, std::string portParameters);
    ~ReaderDP() override;

    // Installs a port made elsewhere (the USB route creates and opens its
    // port before the reader): the family's configuration block and family
    // number are applied to it, as to a port made at construction.
    void attachPort(std::unique_ptr<readerimpl::ReaderBase> port);
    // Probes an open port with DevGetHardwareVer and settles the outcome:
    // 0 with the port timeout set to 5500 ms; on failure the port is closed
    // and a time-out (-56) is reported as -4 (device not connected).
    int probe();

    // Internal value or library code to the code a caller receives.
    static int translate(int rc);

    // Sets the protocol's block toggle (control byte of transparent block
    // command 0x21) back to 0x00, under the reader lock: the card restarts
    // its block numbering after a reset.
    void resetBlockToggle();

    // --- Port lifecycle and device operations (ReaderDP.cpp) ----------------
    int Open() override;
    int Close() override;
    int DevRFControl(Byte value) override;
    int VoiceControl(Byte value) override;
    int LcdClear(Byte value) override;
    int LcdCtlBackLight(Byte value) override;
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
    int DevWriteSerialNumber(const std::string& serial) override;
    int DevWriteRemark(const std::string& remark) override;
    int QueryDeviceConfig(Bytes& config) override;
    int DevWriteSecureBlock(const Bytes& block) override;
    int SmartCardReset_EXT(Byte seat, Bytes& answer, Byte parameter) override;

    // Memory-card identification in the contact seat: each probe runs
    // after a fresh power cycle of the seat (0xB3). Of the probes only
    // Probe4428 (answer 31) and Probe4442 (answer 21) exist on this family;
    // they are called through the operation table. No match: -28.
    int CheckCardType() override;
    int CardProbe101() override { return kProbeMissing; }
    int CardProbe102() override { return kProbeMissing; }
    int Probe102() override { return kProbeMissing; }
    int Probe1604() override { return kProbeMissing; }
    int CardProbe105() override { return kProbeMissing; }
    int CardProbe109() override { return kProbeMissing; }
    int CardProbe110() override { return kProbeMissing; }
    int CardProbe111() override { return kProbeMissing; }
    int CardProbe112() override { return kProbeMissing; }
    int CardProbe113() override { return kProbeMissing; }
    int Is24CXXClass5() override { return kProbeMissing; }
    int Is24CXXClass4() override { return kProbeMissing; }
    int Is24CXXClass3() override { return kProbeMissing; }
    int Is24CXXClass2() override { return kProbeMissing; }
    int Is24CXXClass1() override { return kProbeMissing; }
    int CardProbe119() override { return kProbeMissing; }
    int CardProbe120() override { return kProbeMissing; }
    int CardProbe122() override { return kProbeMissing; }

    // --- Contactless cards and Mifare Classic (ReaderDPContactless.cpp) -------
    // Activation: mode 1 switches the RF field off first. OpenCardDecimal
    // answers the UID length, OpenCard_EXT also ATQA and SAK.
    int OpenCardDecimal(Byte mode, Bytes& uid) override;
    int OpenCard_EXT(Byte mode, Bytes& uid, std::uint16_t& atqa, Byte& sak) override;
    int Request(Byte mode, std::uint16_t& atqa) override;
    // From the last activation, without an exchange.
    int Anticoll(Bytes& uid) override;
    int Select(const Bytes& uid, Byte& sak) override;
    int Rats(Bytes& ats) override;
    int Halt() override;
    // Key type 0 is key A, any other key B.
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
    int RequestTypeB(Byte p1, Byte p2, Byte p3, Bytes& answer) override;
    int TypeBAttrib(const Bytes& data, Bytes& answer) override;
    int HaltTypeB() override;
    int MifareLoadKey(Byte keyType, int sector, const Bytes& key) override;
    int MifareAuthLoadedKey(Byte keyType, int sector) override;
    int MifareLoadKeyHex(Byte keyType, int sector, const std::string& keyHex) override;
    int RfCommandC160(Bytes& answer) override;
    int RfCommandC161(Byte value) override;
    int RfReadC162(Byte value, Bytes& answer) override;
    int RfReadC163(Byte p1, Byte p2, Bytes& answer) override;
    int RfWriteC164(Byte value, const Bytes& data) override;

    // --- Direct operations for the oldest exported functions (untranslated) ---
    // Device (ReaderDP.cpp).
    int IcAuthentication(Byte p1, Byte p2);                                  // yk_ic_Authentication (0x52)
    int IcLoadKey(Byte p1, Byte p2, const Bytes& key);                       // yk_ic_LoadKey (0x51), 6-byte key
    int IcLcdClearScreen(Byte p1);                                           // yk_ic_LcdClrScrn (0x53)
    int IcInstallKbKey(Byte p1, const Bytes& key);                           // yk_ic_InstallKbKey (0x55)
    int IcGetEnPass(Byte p1, const Bytes& data, Bytes& answer);              // yk_ic_GetEnPass (0x57)
    int IcCreateMacData(const Bytes& data, Bytes& mac);                      // yk_ic_CreatMacData (0x56)
    // Device memory in chunks of 768 bytes; the read answers the size of
    // data, the write as DevWriteConfig.
    int IcReadDevice(int offset, int length, Bytes& data);                   // yk_ic_ReadDevice (0x59)
    int IcWriteDevice(int offset, const Bytes& data);                        // yk_ic_WriteDevice (0x5A)
    int DesCipher(Byte p1, Byte p2, Byte p3, const Bytes& data, Bytes& out); // sxsmk_getDes (0x46)
    int TurnOnOff();                                                         // turn_on, turn_off (0xB2)
    int AutoPull();                                                          // auto_pull (0xB8)
    // Contactless (ReaderDPContactless.cpp).
    int RfReset();                                                           // rf_reset
    int RfConfiguration(Byte item, const Bytes& data);                       // rf_configuration
    int RfEnableAutoAts(Byte flag);                                          // rf_enable_AutoATS
    int GetGeneralStatus(Bytes& status);                                     // GetGeneralStatus
    int RfPps(const Bytes& data);                                            // rf_pps
    int CloseCard();                                                         // close_card
    // Modes 0 to 3 authenticate with key A, above 3 with key B.
    int RfAuthenticationKey(Byte mode, int block, const Bytes& key);         // rf_authentication_key
    int RfWrite4Bytes(int block, const Bytes& data);                         // rf_write_4_bytes
    int IcReadMifare(int block, Bytes& data);                                // yk_ic_ReadMifare
    int IcWriteMifare(int block, const Bytes& data);                         // yk_ic_WriteMifare
    // Reader command 0x50: the answer becomes cardUid; number is the UID
    // read with its last byte as the most significant (at most 8 bytes
    // count).
    int IcCard(Byte mode, std::uint64_t& number);                            // yk_ic_Card

    // State of the last contactless activation: ATQA (2), SAK, UID length
    // n, UID (n), then the ATS when the card sent one; and the UID alone.
    // Copies, taken under the state lock: threads sharing the reader may
    // activate a card meanwhile.
    Bytes targetInfo() const;
    Bytes cardUid() const;
    bool pinEncrypted() const { return pinEncrypted_; }
    std::int32_t blockSequence() const { return blockSequence_; }

protected:
    // One command through Execute; on success its answer is copied into
    // answer (when given). Raw result: reader status -s, library codes,
    // kPortGone.
    int exchange(command::Command& command, Bytes* answer = nullptr);
    int exchange(command::CommandPtr command, Bytes* answer = nullptr);
    // What the direct operations hand out: raw values, except that the
    // port's "device gone" gets its library code (-4) back.
    static int untranslated(int rc) { return rc == kPortGone ? err::NOT_CONNECTED : rc; }

    // One front-end command: frame, reader command 0xF0 and the checks of
    // the front end's answer; response receives the response data after
    // the response code. Raw result.
    int relay(const Bytes& frontEndCommand, Bytes* response = nullptr);
    // InDataExchange with target 1: the front end's status byte s gives
    // -s; status 0 leaves the card's answer in cardAnswer. Raw result.
    int dataExchange(const Bytes& cardCommand, Bytes* cardAnswer = nullptr);
    // Front-end command 32 01 00: RF field off. Raw result.
    int rfFieldOff();
    // Type A activation of one target, with or without the automatic ATS
    // request; fills targetInfo and cardUid. Raw result.
    int activate(Byte mode, bool withAts);
    // The ATS of the last activation, from its length byte on. Raw result.
    int storedAts(Bytes& ats) const;

    // Configuration and device memory: chunk = min(chunkCap, the port's
    // data size), span = min(1024, the port's data size), size = the
    // memory size; -3 without an open port.
    int memoryGeometry(int chunkCap, int& chunk, int& span, int& size);
    using ReadBuilder = std::function<command::CommandPtr(int offset, int length)>;
    using WriteBuilder = std::function<command::CommandPtr(int offset, const Bytes& piece)>;
    // Chunked transfers over the configuration or device memory (range
    // checked here: -21). Read: appends; the size of data, or after a
    // failure the size when this call appended anything, else the failure.
    // Write: the last exchange's result; after a failure the bytes already
    // written, or the failure when none were. Raw results.
    int readMemory(int chunkCap, int offset, int length, Bytes& data, const ReadBuilder& build);
    int writeMemory(int chunkCap, int offset, const Bytes& data, const WriteBuilder& build);

    // The last activation. Threads that share this reader read and replace
    // it under targetMutex_, which is never held during an exchange.
    void setTarget(Bytes info, Bytes uid);
    mutable std::mutex targetMutex_;
    Bytes targetInfo_;
    Bytes cardUid_;
    bool pinEncrypted_ = false;
    // Control byte of the next block sent to a contact seat.
    std::int32_t blockSequence_ = 0;

private:
    void configurePort(readerimpl::ReaderBase& port);

    // Mifare steps (raw results).
    int authenticate(std::uint8_t keyCommand, int block, const Bytes& key);
    int readBlock(int block, Bytes& data);
    int writeBlock(int block, const Bytes& data);
    int readValue(int block, std::uint32_t& value);
    int changeValue(std::uint8_t operation, int block, std::uint32_t amount);
    int blockCommand(std::uint8_t operation, int block);
};

}  // namespace yk::reader
