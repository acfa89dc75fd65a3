// Contactless cards: type A activation in one step and step by step, type
// B, and Mifare Classic sectors with value blocks.
#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// A Mifare key of 6 bytes: a[2] a[3] a[4] twice.
Bytes keyOf(const Call& call) { return {call.a[2], call.a[3], call.a[4], call.a[2], call.a[3], call.a[4]}; }

// Big-endian from a[1] to a[4], while a[0] stays the block number. For example, {6, 0, 0, 0, 100}
// gives 100 and {6, 0, 0, 0, 5} gives 5; a[1] = 1 with the rest 0 gives 16777216.
std::uint32_t valueOf(const Call& call) {
    return (static_cast<std::uint32_t>(call.a[1]) << 24) | (static_cast<std::uint32_t>(call.a[2]) << 16) |
           (static_cast<std::uint32_t>(call.a[3]) << 8) | call.a[4];
}

int openCard(Context& c, const Call& call) {
    // a[0] is passed through as the request mode, which is 0x52 in the scenarios. The serial room
    // comes from roomFor with the UID limit.
    return bytesCall("ykOpenCard", roomFor(c, limit::kUid),
                     [&](unsigned char* serial) { return ykOpenCard(c.handle, call.a[0], serial); });
}

int openCardDecimal(Context& c, const Call& call) {
    // The 64-bit serial goes to a single value holder, so there is no buffer to size.
    return valueCall<uint64_t>("ykOpenCardDecimal",
                               [&](uint64_t* serial) { return ykOpenCardDecimal(c.handle, call.a[0], serial); });
}

int openCardExt(Context& c, const Call& call) {
    const char* function = "ykOpenCard_EXT";
    OutBuffer serial(roomFor(c, limit::kUid));
    OutValue<uint16_t> atqa;
    OutValue<uint8_t> sak;
    // The three outputs are checked separately. The serial bytes are checked against the result
    // with checkBytesCount, and ATQA and SAK each by their own holder's check.
    const int rc = ykOpenCard_EXT(c.handle, call.a[0], serial.bytes(), atqa.ptr(), sak.ptr());
    checkBytesCount(serial, function, rc);
    atqa.check(function, rc);
    sak.check(function, rc);
    return rc;
}

// Nothing is written out, so only the result is returned.
int closeCard(Context& c, const Call&) { return ykCloseCard(c.handle); }

int request(Context& c, const Call& call) {
    return valueCall<uint16_t>("ykRequest", [&](uint16_t* atqa) { return ykRequest(c.handle, call.a[0], atqa); });
}

int anticoll(Context& c, const Call&) {
    return bytesCall("ykAnticoll", roomFor(c, limit::kUid), [&](unsigned char* serial) { return ykAnticoll(c.handle, serial); });
}

// A serial number of a[0] % 11 bytes, a[1] to a[4] repeated.
int select(Context& c, const Call& call) {
    // a[0] % 11 gives 0 to 10 bytes, so empty serials and lengths no card uses are also sent. The
    // serial cycles a[1] to a[4]. For example, a[0] = 4 with 12 34 56 78 gives 12 34 56 78, and
    // a[0] = 9 gives 12 34 56 78 12 34 56 78 12.
    Bytes uid(call.a[0] % 11);
    for (std::size_t i = 0; i < uid.size(); ++i) {
        uid[i] = call.a[1 + i % 4];
    }
    // uid is captured by reference; it stays alive because valueCall runs the lambda before select
    // returns.
    return valueCall<uint8_t>("ykSelect", [&](uint8_t* sak) {
        return ykSelect(c.handle, uid.data(), static_cast<int>(uid.size()), sak);
    });
}

int rats(Context& c, const Call&) {
    // The ATS is read into room sized by roomFor with the ATS limit.
    return bytesCall("ykRats", roomFor(c, limit::kAts), [&](unsigned char* ats) { return ykRats(c.handle, ats); });
}

int halt(Context& c, const Call&) { return ykHalt(c.handle); }

int requestTypeB(Context& c, const Call& call) {
    // a[0] to a[2] are passed as the three request parameters. The scenario repeats the request
    // with a middle value of 0 and then 8.
    return bytesStatusCall("ykRequestTypeB", roomFor(c, limit::kAtqb), [&](unsigned char* answer) {
        return ykRequestTypeB(c.handle, call.a[0], call.a[1], call.a[2], answer);
    });
}

int attribTypeB(Context& c, const Call& call) {
    // call.a itself is passed as the ATTRIB input, so the bytes the function reads come straight
    // from the call's arguments; the scenario gives {1, 2, 3, 4}.
    return bytesStatusCall("ykTypeBAttrib", roomFor(c, limit::kAttribAnswer),
                           [&](unsigned char* answer) { return ykTypeBAttrib(c.handle, call.a, answer); });
}

int haltTypeB(Context& c, const Call&) { return ykHaltTypeB(c.handle); }

int mifareAuth(Context& c, const Call& call) {
    // a[0] % 3 selects among three key-type values and a[1] is the block. With {0, 1, FF, FF, FF},
    // keyOf yields six FF bytes.
    const Bytes key = keyOf(call);
    return ykMifareAuth(c.handle, call.a[0] % 3, call.a[1], key.data());
}

int mifareAuthHex(Context& c, const Call& call) {
    const Bytes key = keyOf(call);
    // The same six-byte key is sent as hex text. The temporary string from hexText lives until the
    // full expression ends, so c_str() stays valid for the whole call.
    return ykMifareAuthHex(c.handle, call.a[0] % 3, call.a[1], hexText(key.data(), key.size()).c_str());
}

int mifareRead(Context& c, const Call& call) {
    // The room is the fixed block size, not roomFor, so it does not depend on the context.
    return bytesCall("ykMifareRead", limit::kMifareBlock,
                     [&](unsigned char* data) { return ykMifareRead(c.handle, call.a[0], data); });
}

int mifareWrite(Context& c, const Call& call) {
    // Byte i is a[1] + i, cut to 8 bits, so it wraps. For example, {5, 0x30} writes 30 to 3F to
    // block 5, and a[1] = 0xF8 gives F8 to FF and then 00 to 07.
    Bytes data(16);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(call.a[1] + i);
    }
    return ykMifareWrite(c.handle, call.a[0], data.data());
}

// Value-block calls take the block from a[0] and the 32-bit amount from valueOf.
int mifareInitVal(Context& c, const Call& call) { return ykMifareInitVal(c.handle, call.a[0], valueOf(call)); }

int mifareReadVal(Context& c, const Call& call) {
    // The value read back goes to a single uint32_t holder that valueCall checks.
    return valueCall<uint32_t>("ykMifareReadVal",
                               [&](uint32_t* value) { return ykMifareReadVal(c.handle, call.a[0], value); });
}

// The amount is valueOf(call); the mifare scenario adds 5 to block 6.
int mifareIncrement(Context& c, const Call& call) { return ykMifareIncrement(c.handle, call.a[0], valueOf(call)); }

// The mifare scenario subtracts 3 from block 6.
int mifareDecrement(Context& c, const Call& call) { return ykMifareDecrement(c.handle, call.a[0], valueOf(call)); }

// Restore and transfer take only the block number a[0].
int mifareRestore(Context& c, const Call& call) { return ykMifareRestore(c.handle, call.a[0]); }

int mifareTransfer(Context& c, const Call& call) { return ykMifareTransfer(c.handle, call.a[0]); }

}  // namespace

const Target& contactlessTarget() {
    // Built once and returned on every call. The mifare scenario sets block 6 to 100, adds 5 and
    // subtracts 3, reading the value between steps. It then restores block 6, transfers to block 7
    // and reads block 4 as a value. The activation scenario runs request, anticollision, select
    // and RATS by hand before halting.
    static const Target target{
        "contactless",
        {
            {"ykOpenCard", openCard},
            {"ykOpenCardDecimal", openCardDecimal},
            {"ykOpenCard_EXT", openCardExt},
            {"ykCloseCard", closeCard},
            {"ykRequest", request},
            {"ykAnticoll", anticoll},
            {"ykSelect", select},
            {"ykRats", rats},
            {"ykHalt", halt},
            {"ykRequestTypeB", requestTypeB},
            {"ykTypeBAttrib", attribTypeB},
            {"ykHaltTypeB", haltTypeB},
            {"ykMifareAuth", mifareAuth},
            {"ykMifareAuthHex", mifareAuthHex},
            {"ykMifareRead", mifareRead},
            {"ykMifareWrite", mifareWrite},
            {"ykMifareInitVal", mifareInitVal},
            {"ykMifareReadVal", mifareReadVal},
            {"ykMifareIncrement", mifareIncrement},
            {"ykMifareDecrement", mifareDecrement},
            {"ykMifareRestore", mifareRestore},
            {"ykMifareTransfer", mifareTransfer},
            {"ykDevSetTransferMode", setTransferMode},
        },
        {
            // The Mifare Classic 1K card 12 34 56 78 with its transport keys.
            {"mifare", SimSetup::Cards, kProbeFirst,
             {{"ykOpenCard", {0x52}},
              {"ykMifareAuth", {0, 1, 0xFF, 0xFF, 0xFF}},
              {"ykMifareRead", {4}},
              {"ykMifareWrite", {5, 0x30}},
              {"ykMifareRead", {5}},
              {"ykMifareInitVal", {6, 0, 0, 0, 100}},
              {"ykMifareReadVal", {6}},
              {"ykMifareIncrement", {6, 0, 0, 0, 5}},
              {"ykMifareDecrement", {6, 0, 0, 0, 3}},
              {"ykMifareReadVal", {6}},
              {"ykMifareRestore", {6}},
              {"ykMifareTransfer", {7}},
              {"ykMifareReadVal", {4}},
              {"ykHalt", {}}}},
            {"mifare_enciphered", SimSetup::Cards, kEncipheredFromStart,
             {{"ykOpenCard_EXT", {0x52}},
              {"ykMifareAuthHex", {0, 2, 0xFF, 0xFF, 0xFF}},
              {"ykMifareRead", {8}},
              {"ykMifareAuth", {0, 3, 0x12, 0x34, 0x56}}}},
            {"activation", SimSetup::Cards, 0,
             {{"ykRequest", {0x52}},
              {"ykAnticoll", {}},
              {"ykSelect", {4, 0x12, 0x34, 0x56, 0x78}},
              {"ykRats", {}},
              {"ykHalt", {}},
              {"ykRequest", {0x26}},
              {"ykOpenCardDecimal", {0x52}},
              {"ykCloseCard", {}}}},
            {"cpu_card_and_type_b", SimSetup::ContactlessCpu, kProbeFirst,
             {{"ykRequest", {0x26}},
              {"ykAnticoll", {}},
              {"ykSelect", {4, 0x08, 0x59, 0x4B, 0x56}},
              {"ykRats", {}},
              {"ykOpenCard_EXT", {0x52}},
              {"ykRequestTypeB", {0, 0, 0}},
              {"ykTypeBAttrib", {1, 2, 3, 4}},
              {"ykHaltTypeB", {}},
              {"ykRequestTypeB", {0, 0, 0}},
              {"ykRequestTypeB", {0, 8, 0}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
