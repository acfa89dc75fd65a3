#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "command/Command.h"
#include "util/ErrorCodes.h"
#include "reader/ReaderImpl.h"
#include "util/Bytes.h"

namespace yk::reader {

// The operation set of one reader. The base owns the connection (its
// ReaderImpl) and answers every operation with "not offered" (-4) or, for
// the identity module, the QR-code module and card-type probing, "not
// supported" (-23) without sending anything. A reader family overrides the
// operations its devices offer and reaches the device only through Execute.
//
// Conventions of the operation signatures:
// - Byte: seats, modes, flags, switches, key types and other one-byte
//   arguments; int: addresses, lengths, block and sector numbers, rates and
//   other wider values.
// - Outputs are references owned by the caller. Byte vectors that the
//   chunked reads fill are appended to; the others are replaced.
// - The result is 0 or a positive count on success, a negative error code
//   (util/ErrorCodes.h) on failure.
class Reader {
public:
    using Byte = std::uint8_t;

    // Result of an operation this reader does not offer.
    static constexpr int kNotOffered = err::NOT_CONNECTED;
    // Result of an identity-module, QR-module or card-probe operation this
    // reader does not support.
    static constexpr int kNotSupported = err::NOT_SUPPORTED;

    Reader();
    Reader(std::string portName, std::string portParameters);
    // Closes the port under the reader lock, then releases the owner.
    virtual ~Reader();

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The port's handle, -1 without a port.
    std::int64_t handle() const;
    std::string portName() const;
    std::string portParameters() const;
    // The connection owner: port, protocol, lock and probe flag.
    ReaderImpl& impl() const { return *impl_; }
    // Held by a caller for the whole of one operation, so that the
    // exchanges of a multi-step operation (an APDU with its GET RESPONSE or
    // 6Cxx follow-ups, a read in chunks, an identity-card read) are never
    // interleaved with another thread's on the same reader. Recursive: an
    // operation may run another on the same reader. Closing does not take
    // it (a close waits only for the exchange under way).
    std::recursive_mutex& operationMutex() const { return operationMutex_; }

    // Appends the port's device-kind byte; index must be 0 (else -8), and a
    // reader without a port answers -3.
    int appendDeviceKind(int index, Bytes& bytes);
    // First block of a Mifare Classic sector (cards of up to 40 sectors), or
    // -19 for sector 40 and above (negative sectors count as large).
    static int firstBlockOfSector(int sector);
    // Sector of a Mifare Classic block, or -18 for a negative block or a
    // block of 256 or more.
    static int sectorOfBlock(int block);

    // --- Port lifecycle (slots 2 to 4) -----------------------------------------
    virtual int Open() { return kNotOffered; }
    virtual int Close() { return kNotOffered; }
    // The port's open state (1 or 0), -3 without a port.
    virtual int IsOpen();

    // --- Device: RF field, voice, LCD, information, PIN pad, beeper, LEDs,
    //     configuration memory, magnetic stripe (slots 5 to 33) ---------------
    virtual int DevRFControl(Byte /*value*/) { return kNotOffered; }
    virtual int VoiceControl(Byte /*value*/) { return kNotOffered; }
    // Text in UTF-8; the reader renders it for its display.
    virtual int LcdDispInfo(Byte /*row*/, Byte /*column*/, const std::string& /*text*/) { return kNotOffered; }
    virtual int LcdDispFixedInfo(Byte /*row*/, Byte /*column*/, Byte /*message*/) { return kNotOffered; }
    virtual int LcdClear(Byte /*value*/) { return kNotOffered; }
    virtual int LcdCtlBackLight(Byte /*value*/) { return kNotOffered; }
    virtual int DevGetHardwareVer(std::string& /*version*/) { return kNotOffered; }
    virtual int DevGetRemark(std::string& /*remark*/) { return kNotOffered; }
    virtual int DevGetSerialNumber(std::string& /*serial*/) { return kNotOffered; }
    virtual int DevSetBaud(int /*rate*/) { return kNotOffered; }
    virtual int KeyPadDownLoadMasterKey(Byte /*index*/, const std::string& /*keyHex*/) { return kNotOffered; }
    virtual int KeyPadDownLoadMasterKeyAsc(Byte /*index*/, const Bytes& /*key*/) { return kNotOffered; }
    virtual int KeyPadDownLoadWorkKey(Byte /*masterIndex*/, Byte /*workIndex*/, const std::string& /*keyHex*/) { return kNotOffered; }
    virtual int KeyPadDownLoadWorkKeyAsc(Byte /*masterIndex*/, Byte /*workIndex*/, const Bytes& /*key*/) { return kNotOffered; }
    virtual int KeyPadActiveKey(Byte /*masterIndex*/, Byte /*workIndex*/) { return kNotOffered; }
    // PIN entry with a prompt; pinBlock receives the PIN block bytes (the
    // exported layer shows them as hex text).
    virtual int PassGetInput(Byte /*mode*/, Byte /*seconds*/, Byte /*p2*/, Byte /*p3*/, const std::string& /*prompt*/,
                             Bytes& /*pinBlock*/) { return kNotOffered; }
    virtual int PassGetInputExt(Byte /*mode*/, Byte /*seconds*/, Byte /*p2*/, Byte /*p3*/, std::string& /*pin*/) { return kNotOffered; }
    virtual int PassIn(Byte /*mode*/, Byte /*p1*/, Byte /*p2*/, Byte /*p3*/, const std::string& /*text*/) { return kNotOffered; }
    virtual int PassGet(Byte /*mode*/, std::string& /*pin*/) { return kNotOffered; }
    virtual int PassCancel(Byte /*value*/) { return kNotOffered; }
    virtual int PassGetInputText(Byte /*seconds*/, Byte /*p1*/, Byte /*p2*/, const std::string& /*text*/,
                                 Bytes& /*pinBlock*/) { return kNotOffered; }
    virtual int GetCardStatus(Byte /*seat*/, int& /*status*/) { return kNotOffered; }
    virtual int DevBeep(int /*p1*/, int /*p2*/, int /*p3*/) { return kNotOffered; }
    virtual int DevLed(Byte /*a*/, Byte /*b*/, Byte /*c*/, Byte /*d*/) { return kNotOffered; }
    virtual int DevReadConfig(int /*offset*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int DevWriteConfig(int /*offset*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int DevSetTransferMode(Byte /*mode*/) { return kNotOffered; }
    virtual int ReadMagCard(Byte /*seconds*/, Bytes& /*track1*/, Bytes& /*track2*/, Bytes& /*track3*/) { return kNotOffered; }
    virtual int DevCommand53(Byte /*value*/, const Bytes& /*data*/) { return kNotOffered; }

    // --- Contact CPU cards and security-module seats (slots 34 to 43) ---------
    virtual int SmartCardReset(Byte /*seat*/, Bytes& /*atr*/, Byte /*parameter*/) { return kNotOffered; }
    // The answer to reset of SmartCardReset as upper-case hex text; the
    // result is the text length, -8 for an empty answer to reset. Without a
    // SmartCardReset of the family, -4 and the text is left alone.
    virtual int SmartCardReset_HEX(Byte seat, std::string& atrHex, Byte parameter);
    virtual int SmartCardReset_EXT(Byte /*seat*/, Bytes& /*answer*/, Byte /*parameter*/) { return kNotOffered; }
    virtual int SmartCardReset_HEXEXT(Byte /*seat*/, std::string& /*answerHex*/, Byte /*parameter*/) { return kNotOffered; }
    virtual int SmartCardCommandTyped(int /*type*/, Byte /*seat*/, const Bytes& /*apdu*/, Bytes& /*response*/) { return kNotOffered; }
    virtual int SmartCardCommand(Byte /*seat*/, const Bytes& /*apdu*/, Bytes& /*response*/) { return kNotOffered; }
    virtual int SmartCardCommand_HEX(Byte /*seat*/, const std::string& /*apduHex*/, std::string& /*responseHex*/) { return kNotOffered; }
    virtual int SmartCardCommand_EXT(Byte /*seat*/, const Bytes& /*apdu*/, Bytes& /*response*/) { return kNotOffered; }
    virtual int SmartCardCommand_HEXEXT(Byte /*seat*/, const std::string& /*apduHex*/, std::string& /*responseHex*/) { return kNotOffered; }
    virtual int SmartCardPowerDown(Byte /*seat*/) { return kNotOffered; }

    // --- Contactless: type A and B, Mifare Classic (slots 44 to 71) -----------
    virtual int RequestTypeB(Byte /*p1*/, Byte /*p2*/, Byte /*p3*/, Bytes& /*answer*/) { return kNotOffered; }
    virtual int TypeBAttrib(const Bytes& /*data*/, Bytes& /*answer*/) { return kNotOffered; }
    virtual int HaltTypeB() { return kNotOffered; }
    virtual int OpenCardDecimal(Byte /*mode*/, Bytes& /*uid*/) { return kNotOffered; }
    virtual int OpenCard_EXT(Byte /*mode*/, Bytes& /*uid*/, std::uint16_t& /*atqa*/, Byte& /*sak*/) { return kNotOffered; }
    virtual int Halt() { return kNotOffered; }
    virtual int Request(Byte /*mode*/, std::uint16_t& /*atqa*/) { return kNotOffered; }
    virtual int Anticoll(Bytes& /*uid*/) { return kNotOffered; }
    virtual int Select(const Bytes& /*uid*/, Byte& /*sak*/) { return kNotOffered; }
    virtual int Rats(Bytes& /*ats*/) { return kNotOffered; }
    virtual int MifareAuth(Byte /*keyType*/, int /*sector*/, const Bytes& /*key*/) { return kNotOffered; }
    virtual int MifareAuthHex(Byte /*keyType*/, int /*sector*/, const std::string& /*keyHex*/) { return kNotOffered; }
    virtual int MifareRead(int /*block*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int MifareWrite(int /*block*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MifareInitVal(int /*block*/, std::uint32_t /*value*/) { return kNotOffered; }
    virtual int MifareReadVal(int /*block*/, std::uint32_t& /*value*/) { return kNotOffered; }
    virtual int MifareIncrement(int /*block*/, std::uint32_t /*value*/) { return kNotOffered; }
    virtual int MifareDecrement(int /*block*/, std::uint32_t /*value*/) { return kNotOffered; }
    virtual int MifareRestore(int /*block*/) { return kNotOffered; }
    virtual int MifareTransfer(int /*block*/) { return kNotOffered; }
    virtual int MifareLoadKey(Byte /*keyType*/, int /*sector*/, const Bytes& /*key*/) { return kNotOffered; }
    virtual int MifareAuthLoadedKey(Byte /*keyType*/, int /*sector*/) { return kNotOffered; }
    virtual int MifareLoadKeyHex(Byte /*keyType*/, int /*sector*/, const std::string& /*keyHex*/) { return kNotOffered; }
    virtual int RfCommandC160(Bytes& /*answer*/) { return kNotOffered; }
    virtual int RfCommandC161(Byte /*value*/) { return kNotOffered; }
    virtual int RfReadC162(Byte /*value*/, Bytes& /*answer*/) { return kNotOffered; }
    virtual int RfReadC163(Byte /*p1*/, Byte /*p2*/, Bytes& /*answer*/) { return kNotOffered; }
    virtual int RfWriteC164(Byte /*value*/, const Bytes& /*data*/) { return kNotOffered; }

    // --- Identity module (slots 72 to 80) --------------------------------------
    virtual int IDModuleFlagC165() { return kNotSupported; }
    virtual int IDModuleFlagC166() { return kNotSupported; }
    virtual int IDModuleReadC167(Bytes& /*answer*/) { return kNotSupported; }
    virtual int IDCardRequest() { return kNotSupported; }
    virtual int IDCardSelect() { return kNotSupported; }
    virtual int IDCardRead(Bytes& /*text*/, Bytes& /*photo*/) { return kNotSupported; }
    virtual int IDCardReadFingerprint(Bytes& /*text*/, Bytes& /*photo*/, Bytes& /*fingerprint*/) { return kNotSupported; }
    virtual int IDModuleReadC16C(Bytes& /*answer*/) { return kNotSupported; }
    virtual int IDModuleCommandC16D() { return kNotSupported; }

    // --- QR-code module (slots 81 to 96) ---------------------------------------
    virtual int QRCodeOprate(int /*seconds*/, Bytes& /*code*/) { return kNotSupported; }
    virtual int QRCodeShow(int /*p1*/, int /*length*/, const Bytes& /*data*/) { return kNotSupported; }
    virtual int QRCodeEndTrans() { return kNotSupported; }
    virtual int QRCodeSendTrans(int /*p1*/, int /*length*/, const Bytes& /*data*/) { return kNotSupported; }
    virtual int QRCodeSetVoctips(int /*value*/) { return kNotSupported; }
    virtual int QRCodeSetLed(int /*value*/) { return kNotSupported; }
    virtual int QRCodeSetDMable(int /*value*/) { return kNotSupported; }
    virtual int QRCodeSetBarCode(int /*value*/) { return kNotSupported; }
    virtual int QRCodeSetQRable(int /*value*/) { return kNotSupported; }
    virtual int QRCodeSendVoctips(int /*value*/) { return kNotSupported; }
    virtual int QRCodeCommandC180() { return kNotSupported; }
    virtual int QRCodeCommandC17E(const Bytes& /*first*/, const Bytes& /*second*/) { return kNotSupported; }
    virtual int QRCodeCommandC17A(const Bytes& /*data*/) { return kNotSupported; }
    virtual int QRCodeReadC17B(Bytes& /*answer*/) { return kNotSupported; }
    virtual int QRCodeCommandC17C(int /*value*/) { return kNotSupported; }
    virtual int QRCodeReadC17D(Bytes& /*answer*/) { return kNotSupported; }

    // --- Card-type detection and its probes (slots 97 to 122) -----------------
    // CheckCardType answers a card-type number; a probe answers 0 on a match.
    virtual int CheckCardType() { return kNotSupported; }
    virtual int DevCommandC03F(Byte /*value*/) { return kNotSupported; }
    virtual int DetectCardType() { return kNotSupported; }
    virtual int ProbeC095() { return kNotSupported; }
    virtual int CardProbe101() { return kNotSupported; }
    virtual int CardProbe102() { return kNotSupported; }
    virtual int Probe102() { return kNotSupported; }
    virtual int Probe1604() { return kNotSupported; }
    virtual int CardProbe105() { return kNotSupported; }
    virtual int ProbeC087() { return kNotSupported; }
    virtual int Probe4428() { return kNotSupported; }
    virtual int Probe4442() { return kNotSupported; }
    virtual int CardProbe109() { return kNotSupported; }
    virtual int CardProbe110() { return kNotSupported; }
    virtual int CardProbe111() { return kNotSupported; }
    virtual int CardProbe112() { return kNotSupported; }
    virtual int CardProbe113() { return kNotSupported; }
    virtual int Is24CXXClass5() { return kNotSupported; }
    virtual int Is24CXXClass4() { return kNotSupported; }
    virtual int Is24CXXClass3() { return kNotSupported; }
    virtual int Is24CXXClass2() { return kNotSupported; }
    virtual int Is24CXXClass1() { return kNotSupported; }
    virtual int CardProbe119() { return kNotSupported; }
    virtual int CardProbe120() { return kNotSupported; }
    virtual int Probe24CXX() { return kNotSupported; }
    virtual int CardProbe122() { return kNotSupported; }

    // --- Contact memory cards (slots 123 to 193) -------------------------------
    // SLE4442
    virtual int Read4442(int /*address*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int Write4442(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int PRead4442(int /*position*/, int /*count*/, Bytes& /*flags*/) { return kNotOffered; }
    virtual int PWrite4442(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int VerifyPassword4442(const Bytes& /*password*/) { return kNotOffered; }
    virtual int ReadPassword4442(Bytes& /*password*/) { return kNotOffered; }
    virtual int ChangePassword4442(const Bytes& /*password*/) { return kNotOffered; }
    virtual int GetErrorCounter4442(int& /*counter*/) { return kNotOffered; }
    // SLE4428
    virtual int Read4428(int /*address*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int Write4428(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int PReadData4428(int /*address*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int PWrite4428(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int PWriteData4428(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int VerifyPassword4428(const Bytes& /*password*/) { return kNotOffered; }
    virtual int ReadPassword4428(Bytes& /*password*/) { return kNotOffered; }
    virtual int ChangePassword4428(const Bytes& /*password*/) { return kNotOffered; }
    virtual int GetErrorCounter4428(int& /*counter*/) { return kNotOffered; }
    // 24Cxx: the chip type comes last.
    virtual int Read24CXX(int /*address*/, int /*length*/, Bytes& /*data*/, int /*type*/) { return kNotOffered; }
    virtual int Write24CXX(int /*address*/, const Bytes& /*data*/, int /*type*/) { return kNotOffered; }
    virtual int Read24CXXTyped(int /*address*/, int /*length*/, Bytes& /*data*/, int /*type*/) { return kNotOffered; }
    virtual int Write24CXXTyped(int /*address*/, const Bytes& /*data*/, int /*type*/) { return kNotOffered; }
    // 102-type
    virtual int Read102(int /*address*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int Write102(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int Erase102(int /*address*/, int /*length*/) { return kNotOffered; }
    virtual int ReadPassword102(Byte /*zone*/, Bytes& /*code*/) { return kNotOffered; }
    virtual int VerifyPassword102(Byte /*type*/, const Bytes& /*code*/) { return kNotOffered; }
    virtual int ChangePassword102(Byte /*type*/, const Bytes& /*code*/) { return kNotOffered; }
    virtual int GetEraseCounter102(int& /*counter*/) { return kNotOffered; }
    virtual int GetErrorCounter102(int& /*counter*/) { return kNotOffered; }
    virtual int ReadZone102(Byte /*zone*/, int /*offset*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int WriteZone102(Byte /*zone*/, int /*offset*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int Command102C079(Byte /*value*/) { return kNotOffered; }
    virtual int Command102C07A(Byte /*value*/) { return kNotOffered; }
    virtual int Command102C07B(Byte /*zone*/) { return kNotOffered; }
    virtual int Command102C07C(Byte /*zone*/) { return kNotOffered; }
    // Generic memory-card commands: pN are passed through as bytes.
    virtual int MemoryReadC080(Byte /*p1*/, int /*address*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryWriteC081(Byte /*p1*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryReadC082(Byte /*p1*/, Byte /*p2*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryWriteC083(Byte /*p1*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryQueryC084(Byte& /*value*/) { return kNotOffered; }
    virtual int MemoryCommandC085() { return kNotOffered; }
    virtual int MemoryWriteC086(Byte /*p1*/, Byte /*p2*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryCommandC08C(Byte /*p1*/) { return kNotOffered; }
    virtual int MemoryReadC087(Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryQueryC088(Byte /*p1*/, Byte /*p2*/, Byte& /*value*/) { return kNotOffered; }
    virtual int MemoryCommandC089(Byte /*p1*/, Byte /*p2*/) { return kNotOffered; }
    virtual int MemoryQueryC08A(Byte /*p1*/, Byte& /*value*/) { return kNotOffered; }
    virtual int MemoryWriteC08B(Byte /*p1*/, Byte /*p2*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryReadC090(Byte /*p1*/, Byte /*p2*/, Byte /*p3*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryWriteC091(Byte /*p1*/, Byte /*p2*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryQueryC092(Byte& /*value*/) { return kNotOffered; }
    virtual int MemoryCommandC093(Byte /*p1*/) { return kNotOffered; }
    virtual int MemoryWriteC094(Byte /*p1*/, Byte /*p2*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryReadC095(Bytes& /*data*/) { return kNotOffered; }
    virtual int MemoryQueryC096(Byte /*p1*/, Byte /*p2*/, Byte& /*value*/) { return kNotOffered; }
    virtual int MemoryCommandC097(Byte /*p1*/, Byte /*p2*/) { return kNotOffered; }
    virtual int MemoryQueryC098(Byte /*p1*/, Byte& /*value*/) { return kNotOffered; }
    virtual int MemoryWriteC099(Byte /*p1*/, Byte /*p2*/, const Bytes& /*data*/) { return kNotOffered; }
    // 1604-type
    virtual int Read1604Raw(int /*address*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int Write1604Raw(int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int Erase1604(int /*address*/, int /*length*/) { return kNotOffered; }
    virtual int ReadPassword1604(Byte /*p1*/, Byte /*p2*/, Bytes& /*password*/) { return kNotOffered; }
    virtual int VerifyPassword1604(Byte /*p1*/, Byte /*p2*/, const Bytes& /*password*/) { return kNotOffered; }
    virtual int ChangePassword1604(Byte /*p1*/, Byte /*p2*/, const Bytes& /*password*/) { return kNotOffered; }
    virtual int GetErrorCounter1604(Byte /*p1*/, Byte /*p2*/, int& /*counter*/) { return kNotOffered; }
    virtual int Read1604(Byte /*zone*/, int /*address*/, int /*length*/, Bytes& /*data*/) { return kNotOffered; }
    virtual int Write1604(Byte /*zone*/, int /*address*/, const Bytes& /*data*/) { return kNotOffered; }
    virtual int FakeFuse1604(Byte /*value*/) { return kNotOffered; }
    virtual int Personalize1604() { return kNotOffered; }
    virtual int ClearRead1604(Byte /*value*/) { return kNotOffered; }
    virtual int ClearProtect1604(Byte /*value*/) { return kNotOffered; }

    // --- Device information and secure blocks (slots 194 to 202) --------------
    virtual int DevGetInfoHex(std::string& /*infoHex*/) { return kNotOffered; }
    virtual int DevWriteSerialNumber(const std::string& /*serial*/) { return kNotOffered; }
    virtual int DevWriteRemark(const std::string& /*remark*/) { return kNotOffered; }
    virtual int DevCommandC14E() { return kNotOffered; }
    virtual int DevCommand1B(Byte /*value*/) { return kNotOffered; }
    virtual int DevGetExchangeKey(Bytes& /*key*/) { return kNotOffered; }
    virtual int QueryDeviceConfig(Bytes& /*config*/) { return kNotOffered; }
    virtual int DevWriteSecureBlock(const Bytes& /*block*/) { return kNotOffered; }
    virtual int DevGetInfo86(Bytes& /*info*/) { return kNotOffered; }

    // --- Exchange (slot 203) ---------------------------------------------------
    // One command through the owner: under the reader lock, reopening a
    // closed port. Every family operation that talks to the device ends here.
    virtual int Execute(command::Command& command);

private:
    std::unique_ptr<ReaderImpl> impl_;
    mutable std::recursive_mutex operationMutex_;
};

}  // namespace yk::reader
