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
    static constexpr int kAddressRange = -144;    // -> -21
    static constexpr int kPortInit = -149;        // -> -1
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
    // The control byte of the next block sent to a contact seat (0x00 or
    // 0x40). There is one sequence per reader, shared by all its seats, and
    // it is the protocol's block toggle itself, read under the reader lock:
    // the framing puts that byte into every block command 0x21 and flips it
    // after each one the reader accepts (status 0); resetBlockToggle() (run
    // by every successful reset with a parameter byte) sets it to 0x00. The
    // reader keeps no copy that could drift from what goes on the wire.
    std::int32_t blockSequence() const;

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

    // --- Contact CPU cards and security-module seats (ReaderDPContact.cpp) ----
    // Seat 0 is the user contact seat, 1 the contactless processor card in
    // the field, 2 to 6 the security-module seats 1 to 5; any other seat
    // answers -15 unsent. APDUs of 4 bytes get Le 00; longer ones must be
    // Lc + 5 or Lc + 6 bytes and at most 255 (-12 unsent). The contact
    // seats answer 61xx (GET RESPONSE) and 6Cxx (repeat with Le = xx)
    // themselves, at most 64 times per APDU; the _EXT forms do the same
    // around SmartCardCommand, which also covers the contactless card.
    int SmartCardReset(Byte seat, Bytes& atr, Byte parameter) override;
    int SmartCardReset_HEXEXT(Byte seat, std::string& answerHex, Byte parameter) override;
    int SmartCardCommand(Byte seat, const Bytes& apdu, Bytes& response) override;
    int SmartCardCommand_HEX(Byte seat, const std::string& apduHex, std::string& responseHex) override;
    int SmartCardCommand_EXT(Byte seat, const Bytes& apdu, Bytes& response) override;
    int SmartCardCommand_HEXEXT(Byte seat, const std::string& apduHex, std::string& responseHex) override;
    int SmartCardPowerDown(Byte seat) override;

    // --- SLE4442, SLE4428 and AT24Cxx memory cards (ReaderDPMemory.cpp) ------
    // Addresses and lengths are checked against the card before anything is
    // sent: negative -8, outside the card -21. Reads go in chunks of 144
    // bytes and append to data; after a failed chunk the SLE reads answer
    // the bytes this call appended when there are any. Writes go in chunks
    // of 144 and answer the bytes already written when a later chunk
    // fails. Codes of the wrong length and answers shorter than needed: -55.
    int Read4442(int address, int length, Bytes& data) override;
    int Write4442(int address, const Bytes& data) override;
    // One flag byte (0 or 1) per protection bit, appended.
    int PRead4442(int position, int count, Bytes& flags) override;
    int PWrite4442(int address, const Bytes& data) override;
    int VerifyPassword4442(const Bytes& password) override;
    int ReadPassword4442(Bytes& password) override;
    int ChangePassword4442(const Bytes& password) override;
    // Remaining attempts: the bits set in the counter byte.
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
    // Chip types 1 to 8 and 11 (256 bytes to 64 KiB); others -8. The read
    // answers 0, the write the number of bytes written.
    int Read24CXX(int address, int length, Bytes& data, int type) override;
    int Write24CXX(int address, const Bytes& data, int type) override;
    int Read24CXXTyped(int address, int length, Bytes& data, int type) override;
    int Write24CXXTyped(int address, const Bytes& data, int type) override;
    // Card-type probes of CheckCardType: 0 when the card answers like one.
    int Probe4428() override;  // header 92 23 10 91 at address 0, else -40
    int Probe4442() override;  // 81, 88 or A0 then 15 at address 6, else -26

    // --- AT88SC102 memory cards (ReaderDPMemory102.cpp) ----------------------
    // 178 bytes in three segments (0: 0-21, 1: 22-91, 2: 92-177); a range
    // that crosses a segment boundary goes as one command per segment.
    // Address above 178 -21, end above 178 -12. Codes: segment 0 the
    // 2-byte security code, segments 1 and 2 the erase keys of the
    // application zones (6 and 4 bytes); other segments -21, other lengths
    // -55. Zones 0 to 5 for ReadZone102 and WriteZone102 (others -8, past
    // the zone's end -12).
    int Read102(int address, int length, Bytes& data) override;
    int Write102(int address, const Bytes& data) override;
    // Address and length even, else -12.
    int Erase102(int address, int length) override;
    // An output that already holds bytes must hold as many as the code.
    int ReadPassword102(Byte segment, Bytes& code) override;
    int VerifyPassword102(Byte segment, const Bytes& code) override;
    // Erases the code, then writes it.
    int ChangePassword102(Byte segment, const Bytes& code) override;
    // Bits set in the erase counter of application zone 2 (16 bytes).
    int GetEraseCounter102(int& counter) override;
    // Bits 4 to 7 set in the security-code attempts byte.
    int GetErrorCounter102(int& counter) override;
    int ReadZone102(Byte zone, int offset, int length, Bytes& data) override;
    int WriteZone102(Byte zone, int offset, const Bytes& data) override;
    int Command102C079(Byte value) override;  // fuse byte: 00 for 0, FF otherwise
    int Command102C07A(Byte value) override;  // personalisation; the value is not sent
    // Clear bit 7 (C07B) or bit 6 (C07C) of the first byte of segment 1 or
    // 2, written back only when it was set.
    int Command102C07B(Byte segment) override;
    int Command102C07C(Byte segment) override;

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

    // --- LCD text, PIN pad, keyboard entry, magnetic stripe ------------------
    //     (ReaderDPPeripherals.cpp)
    // Text is rendered here with the library's fonts and sent as glyphs
    // (0xDE) with row byte = row x 2 and a length byte = the caller's text
    // bytes modulo 256. Refused unsent: row or column 0 or a row byte
    // beyond 255 (-8), text outside printable ASCII and GB2312 (-46).
    int LcdDispInfo(Byte row, Byte column, const std::string& text) override;
    // Messages 0 to 12; any other number shows message 0 ("V&Q").
    int LcdDispFixedInfo(Byte row, Byte column, Byte message) override;
    // Keys in hex must be digit pairs only, at least one (else -8 unsent);
    // key bytes at least one.
    int KeyPadDownLoadMasterKey(Byte index, const std::string& keyHex) override;
    int KeyPadDownLoadMasterKeyAsc(Byte index, const Bytes& key) override;
    int KeyPadDownLoadWorkKey(Byte masterIndex, Byte workIndex, const std::string& keyHex) override;
    int KeyPadDownLoadWorkKeyAsc(Byte masterIndex, Byte workIndex, const Bytes& key) override;
    int KeyPadActiveKey(Byte masterIndex, Byte workIndex) override;
    // Starts an entry that PassGet collects: p1 0 plain (0xAB), any other
    // encrypted under the hex key text (0xAE); p2 is the key index. mode
    // and p3 have no meaning on this family.
    int PassIn(Byte mode, Byte p1, Byte p2, Byte p3, const std::string& text) override;
    // The PIN as upper-case hex (0); while the entry runs one '*' per key
    // pressed (-52); an answer without a status byte -55; a status byte it
    // does not know comes back as a positive number.
    int PassGet(Byte mode, std::string& pin) override;
    int PassCancel(Byte value) override;
    // Waiting operations: a closed port answers -3 unsent; the exchange
    // that waits for the person runs with a port timeout of s x 1000 + 500
    // ms (s = 0: the current timeout). Entry kinds 0 to 5 (p2; above 5 -8
    // unsent) choose the LCD prompt and voice; p3 is the option byte; the
    // prompt text travels as data bytes. mode has no meaning here.
    int PassGetInput(Byte mode, Byte seconds, Byte p2, Byte p3, const std::string& prompt,
                     Bytes& pinBlock) override;
    // Readers whose version starts with KP, R5, r5 or R7 prompt as above;
    // others take 0x40, or 0xB4 with 30 seconds when 0x40 is unknown.
    int PassGetInputExt(Byte mode, Byte seconds, Byte p2, Byte p3, std::string& pin) override;
    // Tracks of at most 79, 40 and 107 bytes from a 228-byte answer.
    int ReadMagCard(Byte seconds, Bytes& track1, Bytes& track2, Bytes& track3) override;
    // Direct operations (untranslated). Rows and columns count from 0.
    int DisplayString(Byte row, Byte column, const std::string& text);       // lcd_display_string, yk_ic_DispInfo
    // Messages 2 to 9 as numbered, any other number message 1; row 0,
    // column 1.
    int IcShowInfo(Byte number);                                             // yk_ic_ShowInfo
    // length 0 to 254 and seconds 0 to 255 (else -80); encrypted entries
    // need an 8-byte key (else -143) and come back enciphered with it.
    int GetKeyboardInput(int length, int seconds, bool encrypted, const Bytes& key,
                         std::string& digits);                               // get_keyboard_input

private:
    // Peripheral steps (raw results): text at a row and column counted
    // from 0; one prompted PIN entry.
    int showText(int row, int column, const std::string& text);
    int promptEntry(int seconds, int kind, Byte option, Byte dataFlag, const Bytes& data, Bytes& answer);

public:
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
    // Contact seats by index: 0 the user seat, 1 to 5 the security-module
    // seats; another index answers -15 unsent (ReaderDPContact.cpp).
    int PowerOnSeat(Byte index);                                             // sam_slt_power_on (0xB2)
    int PowerOffSeat(Byte index);                                            // sam_slt_power_down (0xB3)
    int ResetSeat(Byte index, Bytes& atr);                                   // sam_slt_reset (0x20)
    // On success the block sequence starts again at 0x00.
    int ResetSeatWithParameter(Byte index, Byte parameter, Bytes& atr);      // smartcard_reset (0x20)
    // A block built by the caller (node, control, length n, n bytes, check;
    // else -12 unsent) goes to the seat; its control byte is replaced by
    // the block sequence on the wire. 61xx and 6Cxx are followed as in
    // SmartCardCommand; answer is one block with the node and control byte
    // of the card's last block and everything gathered.
    int ExchangeBlock(Byte index, const Bytes& block, Bytes& answer);       // sam_slt_protocol (0x21)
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
    // No copy of the contact block sequence is kept here: blockSequence().

private:
    void configurePort(readerimpl::ReaderBase& port);

    // Mifare steps (raw results).
    int authenticate(std::uint8_t keyCommand, int block, const Bytes& key);
    int readBlock(int block, Bytes& data);
    int writeBlock(int block, const Bytes& data);
    int readValue(int block, std::uint32_t& value);
    int changeValue(std::uint8_t operation, int block, std::uint32_t amount);
    int blockCommand(std::uint8_t operation, int block);

    // Contact seat steps (raw results).
    int seatReset(Byte index, const Byte* parameter, Bytes& atr);
    // Sends block to the seat, then follows 61xx and 6Cxx; gathered gets
    // the data of every pass and the final status bytes, last the card's
    // last block.
    int seatExchange(Byte index, Bytes block, Bytes& gathered, Bytes& last);
    int contactApdu(Byte seat, const Bytes& apdu, Bytes& response);

    // Memory-card steps (raw results). Chunks of at most 144 bytes, each at
    // its own address; the read appends and stops after a short chunk.
    int cardChunk(int& chunk);
    int readCardChunks(int code, int family, int address, int length, Bytes& data);
    int writeCardChunks(int code, int family, int address, const Bytes& data);
    int readCardExact(int code, int family, int address, std::size_t length, Bytes& data);
    int readArea(int area, int code, int family, int address, int length, Bytes& data);
    int writeArea(int area, int code, int family, int address, const Bytes& data);
    int read24(int address, int length, Bytes& data, int type);
    int write24(int address, const Bytes& data, int type);
    // One AT88SC102 command on one segment, range checked against it.
    int segmentCommand(int code, int segment, int address, int length, const Bytes* data, Bytes* answer);
    int segmentRead(int segment, int address, std::size_t length, Bytes& data);
    // Segment 1 or 2 (else -144): clears bit in its first byte, written
    // back only when it was set.
    int clearFirstBit(int segment, std::uint8_t bit);
};

}  // namespace yk::reader
