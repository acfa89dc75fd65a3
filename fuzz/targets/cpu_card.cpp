// Processor cards: reset answers in their four forms, APDU answers with the
// 61xx / 6Cxx follow-up loop of the _EXT functions, power down, and the
// physical identifier of the card on the contactless seat.
#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// Seat 0 to 5, and 6 which no seat has.
int slotOf(const Call& call) { return call.a[0] % 7; }

// APDUs of the calls (see apduFromCall): these headers, and the user
// card's application name or the master file as data.
const std::vector<std::array<std::uint8_t, 4>> kApduHeaders = {
    {0x00, 0xA4, 0x04, 0x00},  // SELECT by name
    {0x00, 0xB0, 0x95, 0x00},  // READ BINARY, short file 21
    {0x00, 0x84, 0x00, 0x00},  // GET CHALLENGE
    {0x00, 0xC0, 0x00, 0x00},  // GET RESPONSE
    {0x00, 0xB2, 0x01, 0x0C},  // READ RECORD 1, short file 1
    {0x00, 0xB0, 0x96, 0x00},  // READ BINARY, short file 22
    {0x00, 0x36, 0x00, 0x00},  // the identifier command
};
// Data choices for the built APDUs: a six-byte application name, and the two-byte master file
// identifier 3F 00.
const std::vector<Bytes> kApduNames = {{0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01}, {0x3F, 0x00}};

// Binds the fixed header and data tables, so every APDU-sending call builds from the same choices.
Bytes apduOf(const Call& call) { return apduFromCall(call, kApduHeaders, kApduNames); }

int reset(Context& c, const Call& call) {
    // The seat comes from slotOf, so 6 reaches no seat. a[1] is passed unchanged as the last
    // argument, and the ATR room comes from roomFor with the ATR limit.
    return bytesCall("ykSmartCardReset", roomFor(c, limit::kAtr),
                     [&](unsigned char* atr) { return ykSmartCardReset(c.handle, slotOf(call), atr, call.a[1]); });
}

int resetHex(Context& c, const Call& call) {
    // The hex forms size their room with limit::hexText of the binary limit, so the text room
    // follows the binary answer's limit.
    return textCall("ykSmartCardReset_HEX", roomFor(c, limit::hexText(limit::kAtr)),
                    [&](char* atr) { return ykSmartCardReset_HEX(c.handle, slotOf(call), atr, call.a[1]); });
}

int resetExt(Context& c, const Call& call) {
    // The _EXT reset uses the reset-answer limit rather than the ATR limit. The sam_seats scenario
    // passes 0x99 as its last argument.
    return bytesCall("ykSmartCardReset_EXT", roomFor(c, limit::kResetAnswer), [&](unsigned char* answer) {
        return ykSmartCardReset_EXT(c.handle, slotOf(call), answer, call.a[1]);
    });
}

int resetHexExt(Context& c, const Call& call) {
    return textCall("ykSmartCardReset_HEXEXT", roomFor(c, limit::hexText(limit::kResetAnswer)), [&](char* answer) {
        return ykSmartCardReset_HEXEXT(c.handle, slotOf(call), answer, call.a[1]);
    });
}

int command(Context& c, const Call& call) {
    // The APDU is built before the lambda, so its storage outlives the call. Its size is passed as
    // int.
    const Bytes apdu = apduOf(call);
    return bytesCall("ykSmartCardCommand", roomFor(c, limit::kApduAnswer), [&](unsigned char* response) {
        return ykSmartCardCommand(c.handle, slotOf(call), apdu.data(), static_cast<int>(apdu.size()), response);
    });
}

int commandHex(Context& c, const Call& call) {
    const Bytes apdu = apduOf(call);
    // The hex text is built outside the lambda, so c_str() points at storage that lives through
    // the call.
    const std::string text = hexText(apdu.data(), apdu.size());
    return textCall("ykSmartCardCommand_HEX", roomFor(c, limit::hexText(limit::kApduAnswer)), [&](char* response) {
        return ykSmartCardCommand_HEX(c.handle, slotOf(call), text.c_str(), response);
    });
}

int commandExt(Context& c, const Call& call) {
    const Bytes apdu = apduOf(call);
    // The inputs and room match ykSmartCardCommand; only the entry point differs, and it is the
    // one that runs the 61xx / 6Cxx follow-up.
    return bytesCall("ykSmartCardCommand_EXT", roomFor(c, limit::kApduAnswer), [&](unsigned char* response) {
        return ykSmartCardCommand_EXT(c.handle, slotOf(call), apdu.data(), static_cast<int>(apdu.size()), response);
    });
}

int commandHexExt(Context& c, const Call& call) {
    const Bytes apdu = apduOf(call);
    // The hex APDU is built the same way as in commandHex, with the response room taken from the
    // hex form of the APDU answer limit.
    const std::string text = hexText(apdu.data(), apdu.size());
    return textCall("ykSmartCardCommand_HEXEXT", roomFor(c, limit::hexText(limit::kApduAnswer)), [&](char* response) {
        return ykSmartCardCommand_HEXEXT(c.handle, slotOf(call), text.c_str(), response);
    });
}

// Powers down the seat chosen by slotOf. The contact_card scenario sends a hex command again after
// power down.
int powerDown(Context& c, const Call& call) { return ykSmartCardPowerDown(c.handle, slotOf(call)); }

// Uses the same shared physical-UID helper as the identity-card target.
int physicalUid(Context& c, const Call&) { return physicalUidCall(c); }

}  // namespace

const Target& cpuCardTarget() {
    // In every step, a[0] picks the seat. sam_seats resets seat 6, which has no seat behind it,
    // and seat 5, and exchanges a command on seat 3. The enciphered scenario sets its flag from
    // the start and runs two _EXT commands.
    static const Target target{
        "cpu_card",
        {
            {"ykSmartCardReset", reset},
            {"ykSmartCardReset_HEX", resetHex},
            {"ykSmartCardReset_EXT", resetExt},
            {"ykSmartCardReset_HEXEXT", resetHexExt},
            {"ykSmartCardCommand", command},
            {"ykSmartCardCommand_HEX", commandHex},
            {"ykSmartCardCommand_EXT", commandExt},
            {"ykSmartCardCommand_HEXEXT", commandHexExt},
            {"ykSmartCardPowerDown", powerDown},
            {"ykIDCardPhysicalUid", physicalUid},
            {"ykDevSetTransferMode", setTransferMode},
        },
        {
            // SELECT by name answers 61 0E; READ BINARY with Le 00 answers 6C 1E.
            {"contact_card", SimSetup::Cards, kProbeFirst,
             {{"ykSmartCardReset", {0, 0}},
              {"ykSmartCardCommand", {0, 0, 0, 2, 0}},
              {"ykSmartCardCommand_EXT", {0, 0, 0, 2, 0}},
              {"ykSmartCardCommand_HEXEXT", {0, 1, 0, 1, 0}},
              {"ykSmartCardCommand_HEX", {0, 2, 8, 1, 0}},
              {"ykSmartCardPowerDown", {0}},
              {"ykSmartCardCommand_HEX", {0, 2, 8, 1, 0}}}},
            {"sam_seats", SimSetup::Cards, 0,
             {{"ykSmartCardReset_HEX", {3, 0}},
              {"ykSmartCardReset_EXT", {3, 0x99}},
              {"ykSmartCardReset_HEXEXT", {3, 1}},
              {"ykSmartCardCommand", {3, 5, 6, 1, 0}},
              {"ykSmartCardReset", {6, 0}},
              {"ykSmartCardReset", {5, 0}},
              {"ykSmartCardPowerDown", {3}}}},
            {"enciphered", SimSetup::Cards, kEncipheredFromStart,
             {{"ykSmartCardReset", {0, 0}},
              {"ykSmartCardCommand_EXT", {0, 0, 0, 2, 0}},
              {"ykSmartCardCommand_EXT", {0, 1, 0, 1, 0}}}},
            {"physical_uid", SimSetup::ContactlessCpu, 0, {{"ykIDCardPhysicalUid", {}}}},
            {"physical_uid_no_card", SimSetup::Cards, 0, {{"ykIDCardPhysicalUid", {}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
