// Device answers: version, serial number, remark (enciphered), the
// configuration memory, card status, and the device commands that answer
// nothing but a status.
#include <cstring>

#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// Configuration memory: offset and length from the argument bytes.
int configOffset(const Call& call) { return call.u16(0); }
// The mask caps the length at 8191 (0x1FFF), so a u16 of 0xFFFF asks for 8191 bytes.
int configLength(const Call& call) { return call.u16(2) & 0x1FFF; }

int hardwareVersion(Context& c, const Call&) {
    // Text room is sized by roomFor from the version-text limit.
    return textCall("ykDevGetHardwareVer", roomFor(c, limit::kVersionText),
                    [&](char* text) { return ykDevGetHardwareVer(c.handle, text); });
}

int serialNumber(Context& c, const Call&) {
    // Text room is sized by roomFor from the serial-number text limit.
    return textCall("ykDevGetSerialNumber", roomFor(c, limit::kSerialNumberText),
                    [&](char* text) { return ykDevGetSerialNumber(c.handle, text); });
}

int remark(Context& c, const Call&) {
    // The remark read through the real handle; cachedRemark reads it again through another handle.
    return textCall("ykDevGetRemark", roomFor(c, limit::kRemarkText), [&](char* text) { return ykDevGetRemark(c.handle, text); });
}

// A handle no reader carries: the last remark read, with result 0.
int cachedRemark(Context& c, const Call&) {
    // c.handle + 1 reaches no reader, so the result comes from the last remark read. The output is
    // checked as bytes with status by checkBytesStatus, and a non-negative result must also leave
    // a NUL.
    OutBuffer out(roomFor(c, limit::kRemarkText));
    const int rc = ykDevGetRemark(c.handle + 1, out.text());
    checkBytesStatus(out, "ykDevGetRemark (cached)", rc);
    if (rc >= 0) {
        const std::size_t length = strnlen(out.text(), out.room());
        // strnlen returning the full room means no NUL was found within the buffer.
        if (length == out.room()) {
            outputFault("ykDevGetRemark (cached)", "left its text without a NUL", length, out.room(), rc);
        }
    }
    return rc;
}

int readConfig(Context& c, const Call& call) {
    const int length = configLength(call);
    // The room equals exactly the length asked for, so a length of 0 gives an empty buffer. The
    // same length goes to the read.
    return bytesCall("ykDevReadConfig", static_cast<std::size_t>(length), [&](unsigned char* data) {
        return ykDevReadConfig(c.handle, configOffset(call), length, data);
    });
}

int writeConfig(Context& c, const Call& call) {
    // length bytes, all equal to a[4]. For example, {0x00, 0x10, 0x00, 0x08, 0x5A} fills the block
    // with 0x5A. The offset comes from u16(0), and the size is cast to int.
    const Bytes data(static_cast<std::size_t>(configLength(call)), call.a[4]);
    return ykDevWriteConfig(c.handle, configOffset(call), static_cast<int>(data.size()), data.data());
}

int cardStatus(Context& c, const Call& call) {
    // a[0] is passed through; the information scenario asks with 0 and with 2.
    return valueCall<int>("ykGetCardStatus", [&](int* status) { return ykGetCardStatus(c.handle, call.a[0], status); });
}

// Beep and LED settings pass the argument bytes through unchanged.
int beep(Context& c, const Call& call) { return ykDevBeep(c.handle, call.a[0], call.a[1], call.a[2]); }

int led(Context& c, const Call& call) { return ykDevLed(c.handle, call.a[0], call.a[1], call.a[2], call.a[3]); }

int setBaud(Context& c, const Call& call) {
    // The rates the reader takes, and one it does not.
    static const int kRates[] = {1200, 2400, 4800, 9600, 38400, 57600, 115200, 19200};
    // a[0] % 8 picks the rate. The baud_rates steps 3, 7 and 6 pick 9600, 19200 and 115200.
    return ykDevSetBaud(c.handle, kRates[call.a[0] % (sizeof kRates / sizeof kRates[0])]);
}

// a[0] is passed through as the RF setting; the information scenario sends 0x81.
int rfControl(Context& c, const Call& call) { return ykDevRFControl(c.handle, call.a[0]); }

// Nothing is written out; only the result is returned.
int closeCard(Context& c, const Call&) { return ykCloseCard(c.handle); }

}  // namespace

const Target& deviceTarget() {
    // The cached_remark scenario reads a remark through the real handle first, so the cached read
    // has a last remark to answer, and then closes the card. The configuration scenario writes
    // eight bytes and reads several offsets and lengths.
    static const Target target{
        "device",
        {
            {"ykDevGetHardwareVer", hardwareVersion},
            {"ykDevGetSerialNumber", serialNumber},
            {"ykDevGetRemark", remark},
            {"ykDevGetRemark/cached", cachedRemark},
            {"ykDevReadConfig", readConfig},
            {"ykDevWriteConfig", writeConfig},
            {"ykGetCardStatus", cardStatus},
            {"ykDevBeep", beep},
            {"ykDevLed", led},
            {"ykDevSetBaud", setBaud},
            {"ykDevSetTransferMode", setTransferMode},
            {"ykDevRFControl", rfControl},
            {"ykCloseCard", closeCard},
        },
        {
            {"information", SimSetup::Device, kProbeFirst,
             {{"ykDevGetHardwareVer", {}},
              {"ykDevGetSerialNumber", {}},
              {"ykDevGetRemark", {}},
              {"ykGetCardStatus", {0}},
              {"ykGetCardStatus", {2}},
              {"ykDevBeep", {1, 2, 3}},
              {"ykDevLed", {1, 0, 1, 0}},
              {"ykDevRFControl", {0x81}}}},
            {"configuration", SimSetup::Device, kProbeFirst,
             {{"ykDevReadConfig", {0x00, 0x00, 0x00, 0x40}},
              {"ykDevWriteConfig", {0x00, 0x10, 0x00, 0x08, 0x5A}},
              {"ykDevReadConfig", {0x00, 0x00, 0x02, 0x58}},
              {"ykDevReadConfig", {0x03, 0xE8, 0x00, 0x18}},
              {"ykDevReadConfig", {0x03, 0xF0, 0x00, 0x20}}}},
            {"enciphered", SimSetup::Device, kProbeFirst | kEncipheredFromStart,
             {{"ykDevGetHardwareVer", {}},
              {"ykDevGetSerialNumber", {}},
              {"ykDevGetRemark", {}},
              {"ykDevReadConfig", {0x00, 0x00, 0x00, 0x20}},
              {"ykGetCardStatus", {0}},
              {"ykDevSetTransferMode", {0}},
              {"ykDevGetHardwareVer", {}}}},
            {"cached_remark", SimSetup::Device, 0,
             {{"ykDevGetRemark", {}}, {"ykDevGetRemark/cached", {}}, {"ykCloseCard", {}}}},
            {"baud_rates", SimSetup::Device, kProbeFirst,
             {{"ykDevSetBaud", {3}}, {"ykDevSetBaud", {7}}, {"ykDevSetBaud", {6}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
