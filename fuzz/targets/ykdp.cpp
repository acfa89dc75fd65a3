// YKDP readers: their answer frames (55 status L data check) to the device
// commands, and the contactless front end's answers relayed inside command
// F0 (ACK, NACK and error frames, response frames with LEN, LCS and DCS),
// read by the type A activation and the Mifare Classic steps.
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
        },
    };
    return target;
}

}  // namespace yk::fuzz
