// YKDP readers: their answer frames (55 status L data check) to the device
// commands, and the contactless front end's answers relayed inside command
// F0 (ACK, NACK and error frames, response frames with LEN, LCS and DCS),
// read by the type A activation and the Mifare Classic steps; the blocks of
// the processor cards in the contact seats (length and check byte, 61xx and
// 6Cxx followed), the memory cards' reads in chunks, the PIN pad's answers
// (status byte and PIN, keys pressed), the 228-byte magnetic-stripe answer
// and the display's status.
#include <string>

#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// Configuration memory: offsets a little past its 2048 bytes, lengths of
// up to a few chunks (144 bytes each).
int configOffset(const Call& call) { return call.u16(0) & 0x0FFF; }
int configLength(const Call& call) { return call.u16(2) & 0x01FF; }

// A Mifare key of 6 bytes: a[2] a[3] a[4] twice.
Bytes keyOf(const Call& call) { return {call.a[2], call.a[3], call.a[4], call.a[2], call.a[3], call.a[4]}; }

std::uint32_t valueOf(const Call& call) {
    return (static_cast<std::uint32_t>(call.a[1]) << 24) | (static_cast<std::uint32_t>(call.a[2]) << 16) |
           (static_cast<std::uint32_t>(call.a[3]) << 8) | call.a[4];
}

int hardwareVersion(Context& c, const Call&) {
    return textCall("ykDevGetHardwareVer", roomFor(c, limit::kVersionText),
                    [&](char* text) { return ykDevGetHardwareVer(c.handle, text); });
}

int serialNumber(Context& c, const Call&) {
    return textCall("ykDevGetSerialNumber", roomFor(c, limit::kSerialNumberText),
                    [&](char* text) { return ykDevGetSerialNumber(c.handle, text); });
}

int remark(Context& c, const Call&) {
    return textCall("ykDevGetRemark", roomFor(c, limit::kRemarkText), [&](char* text) { return ykDevGetRemark(c.handle, text); });
}

int readConfig(Context& c, const Call& call) {
    const int length = configLength(call);
    return bytesCall("ykDevReadConfig", limit::requested(length), [&](unsigned char* data) {
        return ykDevReadConfig(c.handle, configOffset(call), length, data);
    });
}

int cardStatus(Context& c, const Call& call) {
    return valueCall<int>("ykGetCardStatus", [&](int* status) { return ykGetCardStatus(c.handle, call.a[0], status); });
}

int beep(Context& c, const Call& call) { return ykDevBeep(c.handle, call.a[0], call.a[1], call.a[2]); }

int openCard(Context& c, const Call& call) {
    return bytesCall("ykOpenCard", roomFor(c, limit::kUid),
                     [&](unsigned char* serial) { return ykOpenCard(c.handle, call.a[0], serial); });
}

int openCardExt(Context& c, const Call& call) {
    const char* function = "ykOpenCard_EXT";
    OutBuffer serial(roomFor(c, limit::kUid));
    OutValue<uint16_t> atqa;
    OutValue<uint8_t> sak;
    const int rc = ykOpenCard_EXT(c.handle, call.a[0], serial.bytes(), atqa.ptr(), sak.ptr());
    checkBytesCount(serial, function, rc);
    atqa.check(function, rc);
    sak.check(function, rc);
    return rc;
}

int request(Context& c, const Call& call) {
    return valueCall<uint16_t>("ykRequest", [&](uint16_t* atqa) { return ykRequest(c.handle, call.a[0], atqa); });
}

// The ATS comes from the last activation's answer, without an exchange.
int rats(Context& c, const Call&) {
    return bytesCall("ykRats", roomFor(c, limit::kAts), [&](unsigned char* ats) { return ykRats(c.handle, ats); });
}

int halt(Context& c, const Call&) { return ykHalt(c.handle); }

int mifareAuth(Context& c, const Call& call) {
    const Bytes key = keyOf(call);
    return ykMifareAuth(c.handle, call.a[0] % 3, call.a[1], key.data());
}

int mifareRead(Context& c, const Call& call) {
    return bytesCall("ykMifareRead", limit::kMifareBlock,
                     [&](unsigned char* data) { return ykMifareRead(c.handle, call.a[0], data); });
}

int mifareReadVal(Context& c, const Call& call) {
    return valueCall<uint32_t>("ykMifareReadVal",
                               [&](uint32_t* value) { return ykMifareReadVal(c.handle, call.a[0], value); });
}

int mifareIncrement(Context& c, const Call& call) { return ykMifareIncrement(c.handle, call.a[0], valueOf(call)); }

// --- Contact seats ---

// Slot 0 the user seat, 1 the contactless card, 2 to 6 the module seats,
// and 7 which no seat has.
int slotOf(const Call& call) { return call.a[0] % 8; }

// APDUs of the calls (see apduFromCall): these headers, and the user
// card's or the module card's application name as data.
const std::vector<std::array<std::uint8_t, 4>> kApduHeaders = {
    {0x00, 0xA4, 0x04, 0x00},  // SELECT by name
    {0x00, 0xB0, 0x95, 0x00},  // READ BINARY, short file 21 (user card)
    {0x00, 0xB0, 0x96, 0x00},  // READ BINARY, short file 22 (module card)
    {0x00, 0xC0, 0x00, 0x00},  // GET RESPONSE
    {0x00, 0xB2, 0x01, 0x0C},  // READ RECORD 1, short file 1
};
const std::vector<Bytes> kApduNames = {{0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01}, {0xF0, 0x59, 0x4B, 0x56, 0x52, 0x53}};

Bytes apduOf(const Call& call) { return apduFromCall(call, kApduHeaders, kApduNames); }

int cardReset(Context& c, const Call& call) {
    return bytesCall("ykSmartCardReset", roomFor(c, limit::kAtr),
                     [&](unsigned char* atr) { return ykSmartCardReset(c.handle, slotOf(call), atr, call.a[1]); });
}

int cardCommand(Context& c, const Call& call) {
    const Bytes apdu = apduOf(call);
    return bytesCall("ykSmartCardCommand", roomFor(c, limit::kApduAnswer), [&](unsigned char* response) {
        return ykSmartCardCommand(c.handle, slotOf(call), apdu.data(), static_cast<int>(apdu.size()), response);
    });
}

int cardCommandExt(Context& c, const Call& call) {
    const Bytes apdu = apduOf(call);
    return bytesCall("ykSmartCardCommand_EXT", roomFor(c, limit::kApduAnswer), [&](unsigned char* response) {
        return ykSmartCardCommand_EXT(c.handle, slotOf(call), apdu.data(), static_cast<int>(apdu.size()), response);
    });
}

int cardPowerDown(Context& c, const Call& call) { return ykSmartCardPowerDown(c.handle, slotOf(call)); }

// --- Memory cards: offset a[0..1] (up to a little past the SLE4428's 1024
// bytes), length a[2..3] (at most 511), 24Cxx chip type a[4] % 13 ---

int memoryOffset(const Call& call) { return call.u16(0) & 0x07FF; }
int memoryLength(const Call& call) { return call.u16(2) & 0x01FF; }

// A read into a buffer of exactly the length asked for.
template <typename Fn>
int memoryRead(const char* function, const Call& call, Fn&& fn) {
    const int length = memoryLength(call);
    return bytesCall(function, limit::requested(length),
                     [&](unsigned char* data) { return fn(memoryOffset(call), length, data); });
}

int read4442(Context& c, const Call& call) {
    return memoryRead("ykRead4442", call, [&](int o, int n, unsigned char* d) { return ykRead4442(c.handle, o, n, d); });
}

int pread4442(Context& c, const Call& call) {
    return memoryRead("ykPRead4442", call,
                      [&](int o, int n, unsigned char* d) { return ykPRead4442(c.handle, o, n, d); });
}

int verify4442(Context& c, const Call& call) { return ykVerifyPassword4442(c.handle, call.a); }

int counter4442(Context& c, const Call&) {
    return valueCall<int32_t>("ykGetErrorCounter4442",
                              [&](int32_t* counter) { return ykGetErrorCounter4442(c.handle, counter); });
}

int read4428(Context& c, const Call& call) {
    return memoryRead("ykRead4428", call, [&](int o, int n, unsigned char* d) { return ykRead4428(c.handle, o, n, d); });
}

int preadData4428(Context& c, const Call& call) {
    return memoryRead("ykPReadData4428", call,
                      [&](int o, int n, unsigned char* d) { return ykPReadData4428(c.handle, o, n, d); });
}

int counter4428(Context& c, const Call&) {
    return valueCall<int32_t>("ykGetErrorCounter4428",
                              [&](int32_t* counter) { return ykGetErrorCounter4428(c.handle, counter); });
}

int read24(Context& c, const Call& call) {
    return memoryRead("ykRead24CXX", call, [&](int o, int n, unsigned char* d) {
        return ykRead24CXX(c.handle, call.a[4] % 13, o, n, d);
    });
}

// --- Display and PIN pad ---

int lcdText(Context& c, const Call& call) {
    static const char* const kTexts[] = {"A", "Hello 中文", "请刷卡！", "\xE4\xB8\x82", "", "12:30 OK"};
    return ykLcdDispInfo(c.handle, call.a[0], call.a[1], kTexts[call.a[2] % (sizeof kTexts / sizeof kTexts[0])]);
}

// An enciphered entry under the active work key (no key text), or under
// a key of 8 or 16 bytes given as hex text.
int startEntry(Context& c, const Call& call) {
    static const char* const kKeys[] = {"", "0123456789ABCDEF", "00112233445566778899AABBCCDDEEFF"};
    return ykPassIn(c.handle, call.a[0], call.a[1], kKeys[call.a[2] % (sizeof kKeys / sizeof kKeys[0])]);
}

// Written whatever the result (asterisks while the entry runs); asterisks
// are not answer bytes, so the whole documented room is given.
int collectEntry(Context& c, const Call&) {
    return writtenTextCall("ykPassGet", limit::kPassGetText, true, false, [&](char* out) { return ykPassGet(c.handle, out); });
}

int cancelEntry(Context& c, const Call&) { return ykPassCancel(c.handle); }

int plainEntry(Context& c, const Call& call) {
    return textCall("ykPassGetInputExt", roomFor(c, limit::kPinText),
                    [&](char* out) { return ykPassGetInputExt(c.handle, call.a[0], call.a[1], call.a[2], out); });
}

// The tags are not answer bytes: the whole room. Written on success only,
// and the result is the status.
int magCard(Context& c, const Call& call) {
    return writtenTextCall("ykReadMagCard", limit::kMagCardText, false, true,
                           [&](char* text) { return ykReadMagCard(c.handle, call.a[0], text); });
}

}  // namespace

const Target& ykdpTarget() {
    static const Target target{
        "ykdp",
        Family::Ykdp,
        {
            {"ykDevGetHardwareVer", hardwareVersion},
            {"ykDevGetSerialNumber", serialNumber},
            {"ykDevGetRemark", remark},
            {"ykDevReadConfig", readConfig},
            {"ykGetCardStatus", cardStatus},
            {"ykDevBeep", beep},
            {"ykOpenCard", openCard},
            {"ykOpenCard_EXT", openCardExt},
            {"ykRequest", request},
            {"ykRats", rats},
            {"ykMifareAuth", mifareAuth},
            {"ykMifareRead", mifareRead},
            {"ykMifareReadVal", mifareReadVal},
            {"ykMifareIncrement", mifareIncrement},
            {"ykHalt", halt},
            {"ykSmartCardReset", cardReset},
            {"ykSmartCardCommand", cardCommand},
            {"ykSmartCardCommand_EXT", cardCommandExt},
            {"ykSmartCardPowerDown", cardPowerDown},
            {"ykRead4442", read4442},
            {"ykPRead4442", pread4442},
            {"ykVerifyPassword4442", verify4442},
            {"ykGetErrorCounter4442", counter4442},
            {"ykRead4428", read4428},
            {"ykPReadData4428", preadData4428},
            {"ykGetErrorCounter4428", counter4428},
            {"ykRead24CXX", read24},
            {"ykLcdDispInfo", lcdText},
            {"ykPassIn", startEntry},
            {"ykPassGet", collectEntry},
            {"ykPassCancel", cancelEntry},
            {"ykPassGetInputExt", plainEntry},
            {"ykReadMagCard", magCard},
        },
        {
            {"information", SimSetup::YkdpCards, kProbeFirst,
             {{"ykDevGetHardwareVer", {}},
              {"ykDevGetSerialNumber", {}},
              {"ykDevGetRemark", {}},
              {"ykGetCardStatus", {0}},
              {"ykGetCardStatus", {1}},
              {"ykDevBeep", {1, 2, 3}},
              {"ykDevBeep", {0, 0, 30}}}},
            // Within one chunk, across three (144 + 144 + 12 bytes), the
            // serial number's place, the memory's last bytes, and past them.
            {"configuration", SimSetup::YkdpCards, kProbeFirst,
             {{"ykDevReadConfig", {0x00, 0x00, 0x00, 0x40}},
              {"ykDevReadConfig", {0x00, 0x00, 0x01, 0x2C}},
              {"ykDevReadConfig", {0x01, 0x80, 0x00, 0x20}},
              {"ykDevReadConfig", {0x07, 0xC0, 0x00, 0x40}},
              {"ykDevReadConfig", {0x07, 0xF0, 0x00, 0x20}}}},
            // The card 12 34 56 78 with its transport keys; block 5 holds
            // the value 100.
            {"mifare", SimSetup::YkdpCards, kProbeFirst,
             {{"ykGetCardStatus", {1}},
              {"ykOpenCard", {0x52}},
              {"ykMifareAuth", {0, 1, 0xFF, 0xFF, 0xFF}},
              {"ykMifareRead", {4}},
              {"ykMifareReadVal", {5}},
              {"ykMifareIncrement", {5, 0, 0, 0, 7}},
              {"ykMifareReadVal", {5}},
              {"ykMifareReadVal", {4}},
              {"ykHalt", {}},
              {"ykOpenCard_EXT", {1}},
              {"ykRequest", {0x52}},
              {"ykRats", {}},
              {"ykMifareAuth", {1, 1, 0x12, 0x34, 0x56}},
              {"ykMifareRead", {6}}}},
            // Each activation meets another of the front end's refusals;
            // then a made-up 7-byte UID, a broken response frame, and a
            // failed authentication after which the card stays silent.
            {"front_end_faults", SimSetup::YkdpFaults, 0,
             {{"ykDevGetHardwareVer", {}},
              {"ykGetCardStatus", {0}},
              {"ykOpenCard", {0x52}},
              {"ykOpenCard", {0x52}},
              {"ykRequest", {0x52}},
              {"ykOpenCard_EXT", {0x52}},
              {"ykOpenCard", {0x52}},
              {"ykRats", {}},
              {"ykHalt", {}},
              {"ykOpenCard", {0x52}},
              {"ykMifareAuth", {0, 1, 0x00, 0x00, 0x00}},
              {"ykMifareRead", {4}}}},
            // The user card: SELECT answers 61 0E (GET RESPONSE follows),
            // READ BINARY with Le 00 answers 6C 1E (sent again with Le 1E);
            // the module card in slot 2; blocks to a card powered down.
            {"contact_seats", SimSetup::YkdpContact, kProbeFirst,
             {{"ykGetCardStatus", {0}},
              {"ykSmartCardReset", {0, 0}},
              {"ykSmartCardCommand", {0, 0, 0, 2, 0}},
              {"ykSmartCardCommand", {0, 1, 0, 1, 0}},
              {"ykSmartCardCommand_EXT", {0, 4, 0, 1, 0}},
              {"ykSmartCardReset", {2, 1}},
              {"ykSmartCardCommand_EXT", {2, 2, 6, 1, 0}},
              {"ykSmartCardCommand", {2, 0, 0, 2, 1}},
              {"ykSmartCardPowerDown", {2}},
              {"ykSmartCardCommand", {2, 2, 6, 1, 0}},
              {"ykSmartCardPowerDown", {0}},
              {"ykSmartCardCommand_EXT", {0, 1, 0, 1, 0}},
              {"ykSmartCardReset", {3, 0}},
              {"ykSmartCardReset", {7, 0}}}},
            // The whole card in chunks, the protection bits, the error
            // counter around a wrong and a right code, and a read past the
            // card's end.
            {"sle4442", SimSetup::YkdpMemory4442, kProbeFirst,
             {{"ykRead4442", {0, 0, 1, 0}},
              {"ykPRead4442", {0, 0, 0, 32}},
              {"ykGetErrorCounter4442", {}},
              {"ykVerifyPassword4442", {1, 2, 3}},
              {"ykGetErrorCounter4442", {}},
              {"ykVerifyPassword4442", {0xFF, 0xFF, 0xFF}},
              {"ykRead4442", {0, 0xF0, 0, 0x20}},
              {"ykRead4428", {0, 0, 0, 8}},
              {"ykGetErrorCounter4428", {}}}},
            {"sle4428", SimSetup::YkdpMemory4428, kProbeFirst,
             {{"ykRead4428", {0, 0, 1, 0x20}},
              {"ykPReadData4428", {0, 0, 0, 16}},
              {"ykRead4428", {3, 0xF0, 0, 16}},
              {"ykGetErrorCounter4428", {}},
              {"ykRead4442", {0, 0, 0, 8}},
              {"ykGetErrorCounter4442", {}},
              {"ykRead24CXX", {0, 0, 0, 16, 1}}}},
            // Within the chip, past its end (FF bytes), and chip types the
            // reader does not take.
            {"at24c02", SimSetup::YkdpMemory24C02, kProbeFirst,
             {{"ykRead24CXX", {0, 0, 0, 64, 1}},
              {"ykRead24CXX", {0, 0xF8, 0, 16, 2}},
              {"ykRead24CXX", {0, 0, 0, 8, 5}},
              {"ykRead24CXX", {0, 0, 0, 8, 9}},
              {"ykRead24CXX", {0, 0, 0, 8, 0}}}},
            // Texts on the display; an entry polled twice (keys pressed)
            // then finished, one cancelled, none running; entries with the
            // digits and a carriage return, and cancelled; two swipes, then
            // none.
            {"peripherals", SimSetup::YkdpPeripherals, kProbeFirst,
             {{"ykLcdDispInfo", {1, 1, 1}},
              {"ykLcdDispInfo", {4, 9, 2}},
              {"ykPassIn", {6, 0, 1}},
              {"ykPassGet", {}},
              {"ykPassGet", {}},
              {"ykPassGet", {}},
              {"ykPassIn", {6, 0, 2}},
              {"ykPassGet", {}},
              {"ykPassCancel", {}},
              {"ykPassGet", {}},
              {"ykPassGetInputExt", {20, 1, 0}},
              {"ykPassGetInputExt", {20, 1, 0}},
              {"ykReadMagCard", {10}},
              {"ykReadMagCard", {10}},
              {"ykReadMagCard", {10}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
