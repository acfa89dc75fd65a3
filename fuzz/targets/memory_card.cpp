// Contact memory cards: SLE4442, SLE4428 and 24Cxx reads (in pieces of the
// device's transfer size, which the probe's answer sets), protection
// memory, security codes and error counters.
#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// Offset a[0..1], length a[2..3] (at most 8191), data bytes a[4].
int offsetOf(const Call& call) { return call.u16(0); }
// The 0x1FFF mask keeps only the low 13 bits, so any length above 8191 wraps: 0x2010 becomes 16
// and 0xFFFF becomes 8191.
int lengthOf(const Call& call) { return call.u16(2) & 0x1FFF; }
// Every byte of the buffer is a[4], and its size is lengthOf, so a length of 0 gives an empty
// buffer. The 24Cxx write cannot use this, because there a[4] is the chip type.
Bytes dataOf(const Call& call) { return Bytes(static_cast<std::size_t>(lengthOf(call)), call.a[4]); }

// A read into a buffer of exactly the length asked for.
template <typename Fn>
int memoryRead(const char* function, const Call& call, Fn&& fn) {
    // The length is computed once and used both for the buffer's size and as the count handed to
    // the export. This way the buffer is exactly as large as the read asked for.
    const int length = lengthOf(call);
    // The lambda passes the offset, the length and the buffer pointer to fn. The handlers below
    // forward them to the export with the handle captured from the context.
    return bytesCall(function, static_cast<std::size_t>(length),
                     [&](unsigned char* data) { return fn(offsetOf(call), length, data); });
}

// --- SLE4442 ---

int read4442(Context& c, const Call& call) {
    // The length comes from a[2..3], so the seed {0, 0, 1, 0} asks for one whole card read in one
    // call.
    return memoryRead("ykRead4442", call, [&](int o, int n, unsigned char* d) { return ykRead4442(c.handle, o, n, d); });
}

// Writes go to the device with no output buffer, so the handler's result is the export's status as
// it stands.
int write4442(Context& c, const Call& call) {
    const Bytes data = dataOf(call);
    // data.size() always equals lengthOf(call), so the count and the buffer agree even for a zero
    // length.
    return ykWrite4442(c.handle, offsetOf(call), static_cast<int>(data.size()), data.data());
}

// This read goes through the same exact-length buffer as the main memory read.
int pread4442(Context& c, const Call& call) {
    return memoryRead("ykPRead4442", call,
                      [&](int o, int n, unsigned char* d) { return ykPRead4442(c.handle, o, n, d); });
}

// Uses the same pattern as write4442: a run of a[4] bytes at offset a[0..1].
int pwrite4442(Context& c, const Call& call) {
    const Bytes data = dataOf(call);
    return ykPWrite4442(c.handle, offsetOf(call), static_cast<int>(data.size()), data.data());
}

// The call's argument bytes themselves are handed over as the code. The seeds give three bytes for
// this card.
int verify4442(Context& c, const Call& call) { return ykVerifyPassword4442(c.handle, call.a); }

// The arguments are ignored, and the buffer has the fixed room limit::kPassword4442 rather than a
// room taken from the context.
int readPassword4442(Context& c, const Call&) {
    return bytesStatusCall("ykReadPassword4442", limit::kPassword4442,
                           [&](unsigned char* code) { return ykReadPassword4442(c.handle, code); });
}

// The new code is the argument bytes, as in verify4442.
int change4442(Context& c, const Call& call) { return ykChangePassword4442(c.handle, call.a); }

// Reads a single int32_t through valueCall. There is no buffer length to choose.
int counter4442(Context& c, const Call&) {
    return valueCall<int32_t>("ykGetErrorCounter4442",
                              [&](int32_t* counter) { return ykGetErrorCounter4442(c.handle, counter); });
}

// --- SLE4428 ---

int read4428(Context& c, const Call& call) {
    // The seed {0, 0, 4, 0} asks for a length of 0x0400 in one call.
    return memoryRead("ykRead4428", call, [&](int o, int n, unsigned char* d) { return ykRead4428(c.handle, o, n, d); });
}

// The SLE4428 write follows the same shape as the SLE4442 one: a run of a[4] bytes at offset
// a[0..1].
int write4428(Context& c, const Call& call) {
    const Bytes data = dataOf(call);
    return ykWrite4428(c.handle, offsetOf(call), static_cast<int>(data.size()), data.data());
}

// This is the SLE4428 counterpart of pread4442, with the same exact-length buffer.
int preadData4428(Context& c, const Call& call) {
    return memoryRead("ykPReadData4428", call,
                      [&](int o, int n, unsigned char* d) { return ykPReadData4428(c.handle, o, n, d); });
}

// Writes a run of a[4] bytes at offset a[0..1], the same layout as write4428.
int pwrite4428(Context& c, const Call& call) {
    const Bytes data = dataOf(call);
    return ykPWrite4428(c.handle, offsetOf(call), static_cast<int>(data.size()), data.data());
}

// This shares dataOf with the other writes. In the sle4428 scenario it repeats the offset and fill
// byte of an earlier write.
int pwriteData4428(Context& c, const Call& call) {
    const Bytes data = dataOf(call);
    return ykPWriteData4428(c.handle, offsetOf(call), static_cast<int>(data.size()), data.data());
}

// The seeds give two argument bytes as the code for this card.
int verify4428(Context& c, const Call& call) { return ykVerifyPassword4428(c.handle, call.a); }

// As with the SLE4442, the room here is the fixed limit::kPassword4428 and the arguments are not
// read.
int readPassword4428(Context& c, const Call&) {
    return bytesStatusCall("ykReadPassword4428", limit::kPassword4428,
                           [&](unsigned char* code) { return ykReadPassword4428(c.handle, code); });
}

// The new code is again the argument bytes themselves.
int change4428(Context& c, const Call& call) { return ykChangePassword4428(c.handle, call.a); }

// Reads a single int32_t counter, the same way counter4442 does.
int counter4428(Context& c, const Call&) {
    return valueCall<int32_t>("ykGetErrorCounter4428",
                              [&](int32_t* counter) { return ykGetErrorCounter4428(c.handle, counter); });
}

// --- 24Cxx: chip type a[4] % 13 (1 to 5 valid, 6 to 8 and 11 too large) ---

int chipTypeOf(const Call& call) { return call.a[4] % 13; }

// The chip type is recomputed from a[4] % 13, so a[4] = 13 gives type 0 and a[4] = 8 gives 8. Both
// reach the export unchanged.
int read24(Context& c, const Call& call) {
    return memoryRead("ykRead24CXX", call, [&](int o, int n, unsigned char* d) {
        return ykRead24CXX(c.handle, chipTypeOf(call), o, n, d);
    });
}

// The fill byte is a[1] ^ 0x5A, since a[4] holds the chip type. The seed {7, 0xF0, 0, 16, 4}
// writes sixteen 0xAA bytes to chip type 4.
int write24(Context& c, const Call& call) {
    const Bytes data(static_cast<std::size_t>(lengthOf(call)), static_cast<std::uint8_t>(call.a[1] ^ 0x5A));
    return ykWrite24CXX(c.handle, chipTypeOf(call), offsetOf(call), static_cast<int>(data.size()), data.data());
}

}  // namespace

// The target is built once, on the first call, and the same reference is returned afterwards. It
// holds the name, the table from export names to handlers, and scenarios that each give a
// simulated setup, flags and a call list.
const Target& memoryCardTarget() {
    static const Target target{
        "memory_card",
        {
            {"ykRead4442", read4442},
            {"ykWrite4442", write4442},
            {"ykPRead4442", pread4442},
            {"ykPWrite4442", pwrite4442},
            {"ykVerifyPassword4442", verify4442},
            {"ykReadPassword4442", readPassword4442},
            {"ykChangePassword4442", change4442},
            {"ykGetErrorCounter4442", counter4442},
            {"ykRead4428", read4428},
            {"ykWrite4428", write4428},
            {"ykPReadData4428", preadData4428},
            {"ykPWrite4428", pwrite4428},
            {"ykPWriteData4428", pwriteData4428},
            {"ykVerifyPassword4428", verify4428},
            {"ykReadPassword4428", readPassword4428},
            {"ykChangePassword4428", change4428},
            {"ykGetErrorCounter4428", counter4428},
            {"ykRead24CXX", read24},
            {"ykWrite24CXX", write24},
            {"ykDevSetTransferMode", setTransferMode},
        },
        {
            {"sle4442", SimSetup::Memory4442, kProbeFirst,
             {{"ykRead4442", {0, 0, 1, 0}},
              {"ykPRead4442", {0, 0, 0, 32}},
              {"ykGetErrorCounter4442", {}},
              {"ykVerifyPassword4442", {0xFF, 0xFF, 0xFF}},
              {"ykReadPassword4442", {}},
              {"ykWrite4442", {0, 32, 0, 16, 0x11}},
              {"ykRead4442", {0, 32, 0, 16}},
              {"ykPWrite4442", {0, 8, 0, 4, 0x59}},
              {"ykChangePassword4442", {0xFF, 0xFF, 0xFF}},
              {"ykVerifyPassword4442", {1, 2, 3}},
              {"ykGetErrorCounter4442", {}}}},
            {"sle4428", SimSetup::Memory4428, kProbeFirst,
             {{"ykRead4428", {0, 0, 4, 0}},
              {"ykPReadData4428", {0, 0, 0, 16}},
              {"ykVerifyPassword4428", {0xFF, 0xFF}},
              {"ykWrite4428", {0, 100, 0, 20, 0x22}},
              {"ykPWrite4428", {0, 200, 0, 2, 0x33}},
              {"ykPWriteData4428", {0, 100, 0, 4, 0x22}},
              {"ykReadPassword4428", {}},
              {"ykGetErrorCounter4428", {}},
              {"ykChangePassword4428", {0xFF, 0xFF}}}},
            {"sle4428_enciphered", SimSetup::Memory4428, kEncipheredFromStart,
             {{"ykRead4428", {0, 0, 0, 64}}, {"ykGetErrorCounter4428", {}}, {"ykReadPassword4428", {}}}},
            {"at24c02", SimSetup::Memory24C02, kProbeFirst,
             {{"ykRead24CXX", {0, 0, 1, 0, 1}},
              {"ykWrite24CXX", {0, 16, 0, 8, 1}},
              {"ykRead24CXX", {0, 16, 0, 8, 1}},
              {"ykRead24CXX", {0, 0, 0, 8, 8}}}},
            {"at24c16", SimSetup::Memory24C16, 0,
             {{"ykRead24CXX", {0, 0, 8, 0, 4}}, {"ykWrite24CXX", {7, 0xF0, 0, 16, 4}}}},
            {"not_a_memory_card", SimSetup::Cards, 0,
             {{"ykRead4442", {0, 0, 0, 16}}, {"ykGetErrorCounter4442", {}}, {"ykRead4428", {0, 0, 0, 16}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
