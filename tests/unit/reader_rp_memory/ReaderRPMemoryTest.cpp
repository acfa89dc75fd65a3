// Memory-card operations and card-type detection of ReaderRP against a
// scripted YKRP device: exact commands, chunking, range checks that send
// nothing, answer checks, and the probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader_rp/ReaderRP.h"
#include "support/ScriptedRpFixture.h"

using yk::Bytes;
using yk::reader::ReaderRP;
using yk::test::ScriptedPort;
using yk::test::YkrpAnswer;
using yk::test::YkrpRequest;
using yk::test::YkrpScript;

namespace {

using Answer = std::optional<YkrpAnswer>;

// Tests drive ReaderRP's memory-card commands through a scripted port whose `answer` callback
// plays the card; each test then compares the requests recorded in `sent()` with expected codes
// and payloads, and checks return values and output buffers. The helpers build big-endian 16-bit
// fields and an address-derived byte pattern, so a chunk sent to the wrong place shows up as wrong
// bytes. MemoryFixture installs patternDevice as the default card, and Card24 models a 24Cxx card
// whose writes stick only below `kept`; Card24 drives Probe24CXX and CheckCardType. kFailStatus is
// the status every scripted failure carries, and kFailCode is the result the reader is expected to
// report for it.
constexpr std::uint16_t kFailStatus = 0x8000;  // mapped to -23
// Expected from any operation whose only or first command was answered with kFailStatus, including
// chunked reads and writes that fail on their first piece.
constexpr int kFailCode = -23;

// `a` is taken by value so the result can be built in place without touching the caller's buffer;
// nested calls assemble multi-field payloads.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian, high byte first; the casts keep only the low 16 bits, e.g. u16(522) gives {0x02,
// 0x0A}.
Bytes u16(int v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// Reads a big-endian 16-bit field at `at`; `at()` throws std::out_of_range on a payload too short
// for the field rather than reading past it.
int u16at(const Bytes& d, std::size_t at) { return (d.at(at) << 8) | d.at(at + 1); }

// Content of every scripted card address: distinct per address, so a
// misplaced piece shows.
std::uint8_t pattern(int address) { return static_cast<std::uint8_t>(address * 7 + (address >> 8)); }

// Expected content of [address, address + length); both the fake cards and the expectations use
// it, so they agree byte for byte. A length of 0 or less gives an empty buffer.
Bytes patternRange(int address, int length) {
    Bytes out;
    for (int i = 0; i < length; ++i) out.push_back(pattern(address + i));
    return out;
}

// Configuration block fed to port->applyConfig; only the big-endian maxData at bytes 2–3 varies,
// and the tests rely only on its effect on chunk size.
Bytes configBlock(int maxData) {
    return cat(cat({0x0B, 0xB8}, u16(maxData)), {0x04, 0x00, 0x04, 0x00, 0, 0, 1, 0, 0, 0, 0, 0});
}

// Address and length of a read command (the typed 24Cxx read has the type
// byte first).
int addressOf(const YkrpRequest& r) { return u16at(r.data, r.code == 0xC062 || r.code == 0xC063 ? 1 : 0); }
// The typed codes put the type byte first, so the length sits at bytes 3–4 instead of 2–3; e.g.
// {0x06, 0x10, 0x00, 0x00, 0x02} gives length 2.
int lengthOf(const YkrpRequest& r) { return u16at(r.data, r.code == 0xC062 || r.code == 0xC063 ? 3 : 2); }

// The read codes patternDevice answers with data; 0xC062 (typed read) is included but 0xC063
// (typed write) is not, so typed writes get the empty answer.
bool isChunkedRead(int code) {
    return code == 0xC050 || code == 0xC052 || code == 0xC060 || code == 0xC062 || code == 0xC0A0;
}

// A card that answers every read with the pattern for the requested range
// and accepts every other command without data.
Answer patternDevice(const YkrpRequest& r) {
    // Answers with exactly the requested number of bytes from the requested address, so chunks
    // reassemble into patternRange of the whole range.
    if (isChunkedRead(r.code)) return YkrpAnswer{0, patternRange(addressOf(r), lengthOf(r))};
    // Every other command gets an empty answer, which the writes and plain commands in these tests
    // accept as success.
    return YkrpAnswer{};
}

// Inherits reader, port, answer and sent() from ScriptedRpFixture; each test starts with
// patternDevice and may replace `answer` at any point, the new callback taking effect for the next
// command.
struct MemoryFixture : yk::test::ScriptedRpFixture {
    MemoryFixture() { answer = patternDevice; }
    // Can be called mid-test; operations after the call split by the new limit, as
    // ChunksCarryTheirAbsoluteAddress does between its cases.
    void setMaxData(int maxData) { port->applyConfig(configBlock(maxData)); }
};

// One labelled operation and the result it must return, for table-driven checks with
// expectResultsSendingNothing.
struct Call {
    const char* what;
    std::function<int()> call;
    int expected;
};

// Compares each result and confirms sent() did not grow, so a rejection must happen before any
// command is built. Output buffers are not checked here; callers compare them after the loop.
void expectResultsSendingNothing(MemoryFixture& f, const std::vector<Call>& cases) {
    for (const Call& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = f.sent().size();
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(f.sent().size(), before);
    }
}

}  // namespace

// --- Commands on the wire ----------------------------------------------------------

TEST_F(MemoryFixture, OneCommandPerOperation) {
    // Answers that satisfy every operation's answer check.
    answer = [](const YkrpRequest& r) -> Answer {
        switch (r.code) {
        // PRead4442 needs a four-byte answer to expand into protection bits.
        case 0xC042: return YkrpAnswer{0, {0, 0, 0, 0}};
        // ReadPassword4442 needs exactly three bytes.
        case 0xC046: return YkrpAnswer{0, {1, 2, 3}};
        // ReadPassword4428 needs exactly two bytes.
        case 0xC056: return YkrpAnswer{0, {1, 2}};
        case 0xC048: case 0xC058: case 0xC076: case 0xC077: case 0xC084: case 0xC088:
        case 0xC08A: case 0xC092: case 0xC096: case 0xC098: case 0xC0A6:
            // The one-byte counters and queries need at least one byte; every other command,
            // including the plain reads, gets an empty answer, which those reads accept as a short
            // answer.
            return YkrpAnswer{0, {5}};
        default: return YkrpAnswer{};
        }
    };
    // Shared outputs reused by every case; `out` is cleared before each call so chunked reads,
    // which append, start from nothing.
    Bytes out;
    int counter = 0;
    std::uint8_t value = 0;
    const Bytes ab{0xAA, 0xBB};
    // Expected code and exact payload for one call; the layout is usually a 16-bit address, a
    // 16-bit length and the data, with type, zone or selector bytes where a command needs them.
    struct Sent {
        const char* what;
        std::function<int()> call;
        int code;
        Bytes data;
    };
    // Worked layouts: Read4442(0x0102, 0x10) sends {0x01, 0x02, 0x00, 0x10}; Write24CXXTyped puts
    // the type 8 before address 0xFFFE; Read1604 puts the zone after the length; Write1604 puts
    // the zone between the length and the data; MemoryWriteC081 sends a byte, then the 16-bit
    // length, then the data, with no address.
    const std::vector<Sent> cases = {
        {"Read4442", [&] { return reader.Read4442(0x0102, 0x10, out); }, 0xC040, {0x01, 0x02, 0x00, 0x10}},
        {"Write4442", [&] { return reader.Write4442(0x20, ab); }, 0xC041, {0x00, 0x20, 0x00, 0x02, 0xAA, 0xBB}},
        {"PRead4442", [&] { return reader.PRead4442(3, 5, out); }, 0xC042, {0x00, 0x03, 0x00, 0x05}},
        {"PWrite4442", [&] { return reader.PWrite4442(3, {0x01}); }, 0xC043, {0x00, 0x03, 0x00, 0x01, 0x01}},
        {"VerifyPassword4442", [&] { return reader.VerifyPassword4442({0xFF, 0xFE, 0xFD}); }, 0xC045, {0xFF, 0xFE, 0xFD}},
        {"ReadPassword4442", [&] { return reader.ReadPassword4442(out); }, 0xC046, {}},
        {"ChangePassword4442", [&] { return reader.ChangePassword4442({1, 2, 3}); }, 0xC047, {1, 2, 3}},
        {"GetErrorCounter4442", [&] { return reader.GetErrorCounter4442(counter); }, 0xC048, {}},
        {"Read4428", [&] { return reader.Read4428(0x3F0, 16, out); }, 0xC050, {0x03, 0xF0, 0x00, 0x10}},
        {"Write4428", [&] { return reader.Write4428(0x3FE, ab); }, 0xC051, {0x03, 0xFE, 0x00, 0x02, 0xAA, 0xBB}},
        {"PReadData4428", [&] { return reader.PReadData4428(1, 2, out); }, 0xC052, {0x00, 0x01, 0x00, 0x02}},
        {"PWrite4428", [&] { return reader.PWrite4428(2, ab); }, 0xC053, {0x00, 0x02, 0x00, 0x02, 0xAA, 0xBB}},
        {"PWriteData4428", [&] { return reader.PWriteData4428(3, ab); }, 0xC054, {0x00, 0x03, 0x00, 0x02, 0xAA, 0xBB}},
        {"VerifyPassword4428", [&] { return reader.VerifyPassword4428(ab); }, 0xC055, ab},
        {"ReadPassword4428", [&] { return reader.ReadPassword4428(out); }, 0xC056, {}},
        {"ChangePassword4428", [&] { return reader.ChangePassword4428(ab); }, 0xC057, ab},
        {"GetErrorCounter4428", [&] { return reader.GetErrorCounter4428(counter); }, 0xC058, {}},
        {"Read24CXX", [&] { return reader.Read24CXX(0x100, 4, out, 5); }, 0xC060, {0x01, 0x00, 0x00, 0x04}},
        {"Write24CXX", [&] { return reader.Write24CXX(0xFFE, ab, 5); }, 0xC061, {0x0F, 0xFE, 0x00, 0x02, 0xAA, 0xBB}},
        {"Read24CXXTyped", [&] { return reader.Read24CXXTyped(0x1000, 2, out, 6); }, 0xC062, {0x06, 0x10, 0x00, 0x00, 0x02}},
        {"Write24CXXTyped", [&] { return reader.Write24CXXTyped(0xFFFE, ab, 8); }, 0xC063,
         {0x08, 0xFF, 0xFE, 0x00, 0x02, 0xAA, 0xBB}},
        {"Read102", [&] { return reader.Read102(10, 4, out); }, 0xC070, {0x00, 0x0A, 0x00, 0x04}},
        {"Write102", [&] { return reader.Write102(176, ab); }, 0xC071, {0x00, 0xB0, 0x00, 0x02, 0xAA, 0xBB}},
        {"Erase102", [&] { return reader.Erase102(0, 178); }, 0xC072, {0x00, 0x00, 0x00, 0xB2}},
        {"ReadPassword102", [&] { return reader.ReadPassword102(3, out); }, 0xC073, {0x03}},
        {"VerifyPassword102 type 0", [&] { return reader.VerifyPassword102(0, {0x11, 0x22}); }, 0xC074, {0x00, 0x11, 0x22}},
        {"VerifyPassword102 type 1", [&] { return reader.VerifyPassword102(1, {1, 2, 3, 4, 5, 6}); }, 0xC074,
         {0x01, 1, 2, 3, 4, 5, 6}},
        {"ChangePassword102 type 2", [&] { return reader.ChangePassword102(2, {1, 2, 3, 4}); }, 0xC075, {0x02, 1, 2, 3, 4}},
        {"GetEraseCounter102", [&] { return reader.GetEraseCounter102(counter); }, 0xC076, {}},
        {"GetErrorCounter102", [&] { return reader.GetErrorCounter102(counter); }, 0xC077, {}},
        {"ReadZone102", [&] { return reader.ReadZone102(3, 5, 8, out); }, 0xC078, {0x00, 0x03, 0x05, 0x08}},
        {"WriteZone102", [&] { return reader.WriteZone102(4, 2, ab); }, 0xC078, {0x01, 0x04, 0x02, 0x02, 0xAA, 0xBB}},
        {"Command102C079", [&] { return reader.Command102C079(1); }, 0xC079, {0x01}},
        {"Command102C07A", [&] { return reader.Command102C07A(2); }, 0xC07A, {0x02}},
        {"Command102C07B", [&] { return reader.Command102C07B(1); }, 0xC07B, {0x01}},
        {"Command102C07C", [&] { return reader.Command102C07C(2); }, 0xC07C, {0x02}},
        {"C080", [&] { return reader.MemoryReadC080(0x07, 0x1234, out); }, 0xC080, {0x07, 0x12, 0x34}},
        {"C081", [&] { return reader.MemoryWriteC081(0x07, ab); }, 0xC081, {0x07, 0x00, 0x02, 0xAA, 0xBB}},
        {"C082", [&] { return reader.MemoryReadC082(1, 2, out); }, 0xC082, {0x01, 0x02}},
        {"C083", [&] { return reader.MemoryWriteC083(5, {0xAA}); }, 0xC083, {0x05, 0x01, 0xAA}},
        {"C084", [&] { return reader.MemoryQueryC084(value); }, 0xC084, {}},
        {"C085", [&] { return reader.MemoryCommandC085(); }, 0xC085, {}},
        {"C086", [&] { return reader.MemoryWriteC086(1, 2, {0xAA}); }, 0xC086, {0x01, 0x02, 0xAA}},
        {"C087", [&] { return reader.MemoryReadC087(out); }, 0xC087, {}},
        {"C088", [&] { return reader.MemoryQueryC088(1, 2, value); }, 0xC088, {0x01, 0x02}},
        {"C089", [&] { return reader.MemoryCommandC089(3, 4); }, 0xC089, {0x03, 0x04}},
        {"C08A", [&] { return reader.MemoryQueryC08A(5, value); }, 0xC08A, {0x05}},
        {"C08B", [&] { return reader.MemoryWriteC08B(1, 2, ab); }, 0xC08B, {0x01, 0x02, 0xAA, 0xBB}},
        {"C08C", [&] { return reader.MemoryCommandC08C(9); }, 0xC08C, {0x09}},
        {"C090", [&] { return reader.MemoryReadC090(1, 2, 3, out); }, 0xC090, {0x01, 0x02, 0x03}},
        {"C091", [&] { return reader.MemoryWriteC091(1, 2, {0xEE}); }, 0xC091, {0x01, 0x02, 0x01, 0xEE}},
        {"C092", [&] { return reader.MemoryQueryC092(value); }, 0xC092, {}},
        {"C093", [&] { return reader.MemoryCommandC093(7); }, 0xC093, {0x07}},
        {"C094", [&] { return reader.MemoryWriteC094(1, 2, {}); }, 0xC094, {0x01, 0x02}},
        {"C095", [&] { return reader.MemoryReadC095(out); }, 0xC095, {}},
        {"C096", [&] { return reader.MemoryQueryC096(1, 2, value); }, 0xC096, {0x01, 0x02}},
        {"C097", [&] { return reader.MemoryCommandC097(1, 2); }, 0xC097, {0x01, 0x02}},
        {"C098", [&] { return reader.MemoryQueryC098(4, value); }, 0xC098, {0x04}},
        {"C099", [&] { return reader.MemoryWriteC099(1, 2, {0x0F}); }, 0xC099, {0x01, 0x02, 0x0F}},
        {"Read1604Raw", [&] { return reader.Read1604Raw(0x7FE, 2, out); }, 0xC0A0, {0x07, 0xFE, 0x00, 0x02}},
        {"Write1604Raw", [&] { return reader.Write1604Raw(0, ab); }, 0xC0A1, {0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}},
        {"Erase1604", [&] { return reader.Erase1604(0x7FF, 1); }, 0xC0A2, {0x07, 0xFF, 0x00, 0x01}},
        {"ReadPassword1604", [&] { return reader.ReadPassword1604(1, 2, out); }, 0xC0A3, {0x01, 0x02}},
        {"VerifyPassword1604", [&] { return reader.VerifyPassword1604(1, 2, ab); }, 0xC0A4, {0x01, 0x02, 0xAA, 0xBB}},
        {"ChangePassword1604", [&] { return reader.ChangePassword1604(3, 4, {0xCC}); }, 0xC0A5, {0x03, 0x04, 0xCC}},
        {"GetErrorCounter1604", [&] { return reader.GetErrorCounter1604(1, 2, counter); }, 0xC0A6, {0x01, 0x02}},
        {"Read1604", [&] { return reader.Read1604(2, 0x100, 0x10, out); }, 0xC0A7, {0x01, 0x00, 0x00, 0x10, 0x02}},
        {"Write1604", [&] { return reader.Write1604(4, 0x7FE, ab); }, 0xC0A8, {0x07, 0xFE, 0x00, 0x02, 0x04, 0xAA, 0xBB}},
        {"FakeFuse1604", [&] { return reader.FakeFuse1604(1); }, 0xC0A9, {0x01}},
        {"Personalize1604", [&] { return reader.Personalize1604(); }, 0xC0AA, {}},
        {"ClearRead1604", [&] { return reader.ClearRead1604(2); }, 0xC0AB, {0x02}},
        {"ClearProtect1604", [&] { return reader.ClearProtect1604(3); }, 0xC0AC, {0x03}},
    };
    // Every operation must go out as exactly one request, even chunked ones whose ranges here fit
    // one piece.
    for (const Sent& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = sent().size();
        out.clear();
        // GE rather than EQ, because some successes are positive, such as the password reads
        // returning their length.
        EXPECT_GE(c.call(), 0);
        // ASSERT ends the test on a count mismatch, so `sent().back()` is never compared against
        // an earlier case's request.
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().code, c.code);
        EXPECT_EQ(sent().back().data, c.data);
    }
}

// --- Checks that send nothing ------------------------------------------------------

TEST_F(MemoryFixture, RangeTypeAndArgumentChecksSendNothing) {
    // `data` starts as {1, 2} and is compared after the loop, proving refused reads leave it
    // alone; chunked reads of length 0 return 2 because they report the buffer's total size
    // without sending.
    Bytes data{1, 2};
    // The -12 results come from lengths of 256 that do not fit a one-byte length field
    // (WriteZone102, C083, C091), unlike the -21 of out-of-range offsets and 16-bit overflows such
    // as 0x10000.
    const std::vector<Call> cases = {
        // SLE4428: area 1024.
        {"4428 read 1000+30", [&] { return reader.Read4428(1000, 30, data); }, -21},
        {"4428 write of 3000", [&] { return reader.Write4428(0, Bytes(3000)); }, -21},
        {"4428 read at 1024", [&] { return reader.PReadData4428(1024, 0, data); }, -21},
        {"4428 negative address", [&] { return reader.PWrite4428(-1, {1}); }, -21},
        {"4428 negative length", [&] { return reader.Read4428(0, -1, data); }, -21},
        {"4428 write 1023+2", [&] { return reader.PWriteData4428(1023, {1, 2}); }, -21},
        // 24Cxx: type, then range, then (untyped) capacity.
        {"24Cxx type 9", [&] { return reader.Read24CXX(0, 1, data, 9); }, -8},
        {"24Cxx type 0", [&] { return reader.Write24CXXTyped(0, {1}, 0); }, -8},
        {"24Cxx type 6 length 16", [&] { return reader.Read24CXX(0, 16, data, 6); }, -21},
        {"24Cxx type 6 write", [&] { return reader.Write24CXX(0, {1}, 6); }, -21},
        {"24Cxx type 5 at 4090 + 10", [&] { return reader.Read24CXX(4090, 10, data, 5); }, -21},
        {"24Cxx type 1 write 250 + 7", [&] { return reader.Write24CXX(250, Bytes(7), 1); }, -21},
        {"24Cxx type 11 typed at 8192", [&] { return reader.Read24CXXTyped(8192, 0, data, 11); }, -21},
        {"24Cxx type 6 length 0", [&] { return reader.Read24CXX(0, 0, data, 6); }, 2},
        {"24Cxx type 6 empty write", [&] { return reader.Write24CXX(0, {}, 6); }, 0},
        // Length 0 sends nothing.
        {"4428 read of 0", [&] { return reader.Read4428(5, 0, data); }, 2},
        {"4428 write of 0", [&] { return reader.Write4428(5, {}); }, 0},
        {"1604 raw read of 0", [&] { return reader.Read1604Raw(2047, 0, data); }, 2},
        // 102-type: area 178; code types and lengths; command arguments.
        {"Read102 177+2", [&] { return reader.Read102(177, 2, data); }, -21},
        {"Write102 at 178", [&] { return reader.Write102(178, {1}); }, -21},
        {"Erase102 0+179", [&] { return reader.Erase102(0, 179); }, -21},
        {"VerifyPassword102 type 1 with 4 bytes", [&] { return reader.VerifyPassword102(1, {1, 2, 3, 4}); }, -8},
        {"VerifyPassword102 type 3", [&] { return reader.VerifyPassword102(3, {1, 2}); }, -8},
        {"ChangePassword102 type 0 with 6 bytes", [&] { return reader.ChangePassword102(0, Bytes(6)); }, -8},
        {"ChangePassword102 type 2 with 2 bytes", [&] { return reader.ChangePassword102(2, Bytes(2)); }, -8},
        {"C079(2)", [&] { return reader.Command102C079(2); }, -8},
        {"C07A(3)", [&] { return reader.Command102C07A(3); }, -8},
        {"C07B(0)", [&] { return reader.Command102C07B(0); }, -8},
        {"C07B(3)", [&] { return reader.Command102C07B(3); }, -8},
        {"C07C(0)", [&] { return reader.Command102C07C(0); }, -8},
        {"ReadZone102 length 256", [&] { return reader.ReadZone102(1, 0, 256, data); }, -21},
        {"WriteZone102 offset 256", [&] { return reader.WriteZone102(1, 256, {1}); }, -21},
        {"WriteZone102 of 256", [&] { return reader.WriteZone102(1, 0, Bytes(256)); }, -12},
        // 1604-type: area 2048, zones 1 to 4.
        {"Read1604Raw 2047+2", [&] { return reader.Read1604Raw(2047, 2, data); }, -21},
        {"Write1604Raw 2000+49", [&] { return reader.Write1604Raw(2000, Bytes(49)); }, -21},
        {"Erase1604 at 2048", [&] { return reader.Erase1604(2048, 0); }, -21},
        {"Read1604 zone 0", [&] { return reader.Read1604(0, 0, 1, data); }, -21},
        {"Read1604 zone 5", [&] { return reader.Read1604(5, 0, 1, data); }, -21},
        {"Write1604 2047+2", [&] { return reader.Write1604(1, 2047, {1, 2}); }, -21},
        // SLE4442: protection bits 0..32; 16-bit fields elsewhere.
        {"PRead4442(31, 2)", [&] { return reader.PRead4442(31, 2, data); }, -21},
        {"PRead4442(32, 0)", [&] { return reader.PRead4442(32, 0, data); }, -21},
        {"PRead4442(-1, 1)", [&] { return reader.PRead4442(-1, 1, data); }, -21},
        {"PRead4442(0, -1)", [&] { return reader.PRead4442(0, -1, data); }, -21},
        {"Read4442 at 0x10000", [&] { return reader.Read4442(0x10000, 1, data); }, -21},
        {"Read4442 length 0x10000", [&] { return reader.Read4442(0, 0x10000, data); }, -21},
        {"Read4442 negative length", [&] { return reader.Read4442(0, -1, data); }, -21},
        {"Write4442 negative address", [&] { return reader.Write4442(-1, {1}); }, -21},
        {"PWrite4442 of 65536", [&] { return reader.PWrite4442(0, Bytes(0x10000)); }, -21},
        // Generic commands: 16-bit and one-byte length fields.
        {"C080 at 0x10000", [&] { return reader.MemoryReadC080(1, 0x10000, data); }, -21},
        {"C081 of 65536", [&] { return reader.MemoryWriteC081(1, Bytes(0x10000)); }, -21},
        {"C083 of 256", [&] { return reader.MemoryWriteC083(1, Bytes(256)); }, -12},
        {"C091 of 256", [&] { return reader.MemoryWriteC091(1, 2, Bytes(256)); }, -12},
    };
    // The port itself also recorded no writes, not just the fixture's request log.
    expectResultsSendingNothing(*this, cases);
    EXPECT_TRUE(port->writes().empty());
    // Neither refused calls nor length-0 reads changed the caller's bytes.
    EXPECT_EQ(data, (Bytes{1, 2}));

    // The largest carried values still go out.
    EXPECT_EQ(reader.MemoryWriteC083(1, Bytes(255)), 0);
    // 255 is the largest one-byte length; it goes out as 0xFF right after the leading byte 1.
    EXPECT_EQ(sent().back().data.at(1), 0xFF);
    // Read4442 is not chunked, so a length of 0 at the top 16-bit address is still sent, and the
    // result is 0 rather than a buffer size.
    EXPECT_EQ(reader.Read4442(0xFFFF, 0, data), 0);
    EXPECT_EQ(sent().back().data, (Bytes{0xFF, 0xFF, 0x00, 0x00}));
}

// With the port closed, chunked operations that pass their checks return -3, even length-0 reads
// that would otherwise return without sending; range and type failures still report -21 and -8, so
// those checks run first.
TEST_F(MemoryFixture, ChunkedOperationsNeedAnOpenPortAfterTheRangeCheck) {
    // Stays closed for the whole test.
    port->setOpen(false);
    Bytes data{9};
    const std::vector<Call> cases = {
        {"4428 read", [&] { return reader.Read4428(0, 4, data); }, -3},
        {"4428 read of 0", [&] { return reader.Read4428(0, 0, data); }, -3},
        {"4428 write", [&] { return reader.PWriteData4428(0, {1}); }, -3},
        {"24Cxx type 6 length 0", [&] { return reader.Read24CXX(0, 0, data, 6); }, -3},
        {"24Cxx typed write", [&] { return reader.Write24CXXTyped(0, {1}, 7); }, -3},
        {"1604 raw read", [&] { return reader.Read1604Raw(0, 2, data); }, -3},
        {"range before port", [&] { return reader.Read4428(1000, 30, data); }, -21},
        {"type before port", [&] { return reader.Write24CXX(0, {1}, 9); }, -8},
    };
    expectResultsSendingNothing(*this, cases);
    // The closed-port results left the caller's byte alone.
    EXPECT_EQ(data, Bytes{9});
    // The reader never tries to open the port by itself.
    EXPECT_EQ(port->count("open"), 0);
}

// --- Chunked transfers -------------------------------------------------------------

TEST_F(MemoryFixture, ChunksCarryTheirAbsoluteAddress) {
    // The announced limit and the chunk size expected from it.
    struct Case {
        int maxData;
        int chunk;
    };
    // The port's limit, capped at 1024; no limit at all falls back to 512.
    for (const Case& c : {Case{512, 512}, Case{2048, 1024}, Case{0, 512}, Case{300, 300}}) {
        SCOPED_TRACE(c.maxData);
        // 2048 bytes with a 300-byte chunk need seven pieces, the last carrying 2048 - 1800 = 248.
        setMaxData(c.maxData);
        const std::size_t before = sent().size();
        Bytes data{0xEE};
        // `data` starts with 0xEE, so 2049 shows the read appends and returns the buffer's total
        // size.
        EXPECT_EQ(reader.Read1604Raw(0, 2048, data), 2049);
        EXPECT_EQ(data, cat({0xEE}, patternRange(0, 2048)));
        // Ceiling division: 2048 / 512 = 4, 2048 / 1024 = 2, and 2048 / 300 rounds up to 7.
        const std::size_t pieces = (2048 + c.chunk - 1) / c.chunk;
        ASSERT_EQ(sent().size(), before + pieces);
        for (std::size_t i = 0; i < pieces; ++i) {
            const int at = static_cast<int>(i) * c.chunk;
            // Each piece carries its absolute start address i * chunk, and the last piece asks
            // only for what is left.
            EXPECT_EQ(sent()[before + i].data, cat(u16(at), u16(std::min(c.chunk, 2048 - at))));
        }
    }

    setMaxData(512);
    // Only the first 1014 bytes are written, so 10 + 1014 ends exactly at the 4428's 1024
    // addresses.
    const Bytes payload = patternRange(100, 1100);
    const std::size_t before = sent().size();
    // Writes return 0 on full success, not a byte count.
    EXPECT_EQ(reader.Write4428(10, Bytes(payload.begin(), payload.begin() + 1014)), 0);
    ASSERT_EQ(sent().size(), before + 2);
    EXPECT_EQ(sent()[before].code, 0xC051);
    // Split as 512 bytes at 10, then 502 bytes at 10 + 512 = 522, each with its own address and
    // length.
    EXPECT_EQ(sent()[before].data, cat(cat(u16(10), u16(512)), Bytes(payload.begin(), payload.begin() + 512)));
    EXPECT_EQ(sent()[before + 1].data,
              cat(cat(u16(522), u16(502)), Bytes(payload.begin() + 512, payload.begin() + 1014)));
}

// No write sends more data in one command than the reader announced: writes
// that carry their address are split, writes beyond what the card holds and
// unsplittable commands too large for one command are refused.
TEST_F(MemoryFixture, WritesAreBoundedByTheAnnouncedCommandSize) {
    // The limit counts data bytes only; the header in front of them is allowed on top, as the
    // ASSERT_LE below checks.
    setMaxData(100);
    struct Split {
        const char* what;
        std::function<int(const Bytes&)> write;
        int code;
        int address;
        int length;
        std::size_t lead;  // bytes before the data in each command
    };
    // `lead` matches the headers in OneCommandPerOperation: 4 bytes for address and length (and
    // WriteZone102's four one-byte fields), 5 for Write1604, whose zone byte follows the length.
    // Write4442's 250 bytes at 6 end exactly at 256.
    const std::vector<Split> splits = {
        {"Write4442", [&](const Bytes& d) { return reader.Write4442(6, d); }, 0xC041, 6, 250, 4},
        {"PWrite4442", [&](const Bytes& d) { return reader.PWrite4442(0, d); }, 0xC043, 0, 32, 4},
        {"Write102", [&](const Bytes& d) { return reader.Write102(8, d); }, 0xC071, 8, 170, 4},
        {"Write1604", [&](const Bytes& d) { return reader.Write1604(2, 48, d); }, 0xC0A8, 48, 2000, 5},
        {"WriteZone102", [&](const Bytes& d) { return reader.WriteZone102(1, 10, d); }, 0xC078, 10, 150, 4},
    };
    for (const Split& c : splits) {
        SCOPED_TRACE(c.what);
        const std::size_t before = sent().size();
        const Bytes payload = patternRange(0, c.length);
        EXPECT_EQ(c.write(payload), 0);
        // Ceiling division by the limit of 100: 250 gives 3 pieces, 32 gives 1, 2000 gives 20.
        const std::size_t pieces = (static_cast<std::size_t>(c.length) + 99) / 100;
        ASSERT_EQ(sent().size(), before + pieces);
        Bytes joined;
        for (std::size_t i = 0; i < pieces; ++i) {
            const YkrpRequest& r = sent()[before + i];
            EXPECT_EQ(r.code, c.code);
            ASSERT_LE(r.data.size(), 100 + c.lead);
            // Stripping the headers and joining must give back the payload, so the pieces are in
            // order, with no gaps and no overlap.
            joined.insert(joined.end(), r.data.begin() + static_cast<long>(c.lead), r.data.end());
        }
        EXPECT_EQ(joined, payload);
    }

    const Bytes big(101, 0x5A);
    // The first three would exceed the card or a field even when split (250 + 7, 30 + 3 past 32
    // protection bytes, zone offset 200 + 101); the generic commands carry no address and cannot
    // be split at all.
    const std::vector<Call> refused = {
        {"4442 past the card's end", [&] { return reader.Write4442(250, Bytes(7, 1)); }, -21},
        {"4442 protection past 32 bytes", [&] { return reader.PWrite4442(30, Bytes(3, 1)); }, -21},
        {"102 zone offsets past a byte", [&] { return reader.WriteZone102(1, 200, Bytes(101, 1)); }, -21},
        {"C081", [&] { return reader.MemoryWriteC081(1, big); }, -21},
        {"C083", [&] { return reader.MemoryWriteC083(1, big); }, -21},
        {"C086", [&] { return reader.MemoryWriteC086(1, 2, big); }, -21},
        {"C08B", [&] { return reader.MemoryWriteC08B(1, 2, big); }, -21},
        {"C091", [&] { return reader.MemoryWriteC091(1, 2, big); }, -21},
        {"C094", [&] { return reader.MemoryWriteC094(1, 2, big); }, -21},
        {"C099", [&] { return reader.MemoryWriteC099(1, 2, big); }, -21},
    };
    expectResultsSendingNothing(*this, refused);
    EXPECT_EQ(reader.MemoryWriteC086(1, 2, Bytes(100, 1)), 0);  // exactly one command's worth
}

// Two commands at 0x0000 and 0x0200 of 0x0200 each; the result 1024 equals the buffer size,
// because `data` starts empty.
TEST_F(MemoryFixture, Read4428Of1024WithMaxData512SendsTwoCommands) {
    setMaxData(512);
    Bytes data;
    EXPECT_EQ(reader.Read4428(0, 1024, data), 1024);
    EXPECT_EQ(data, patternRange(0, 1024));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].code, 0xC050);
    EXPECT_EQ(sent()[0].data, (Bytes{0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(sent()[1].data, (Bytes{0x02, 0x00, 0x02, 0x00}));
}

// Every chunk repeats the type byte; the read 0x3C00 + 2048 splits at 0x4000, and the 1500-byte
// write splits into 1024 at 0xF000 and 476 (0x01DC) at 0xF400.
TEST_F(MemoryFixture, TypedTwentyFourCxxCarriesTheTypeInEveryChunk) {
    setMaxData(1024);
    Bytes data;
    EXPECT_EQ(reader.Read24CXXTyped(0x3C00, 2048, data, 7), 2048);
    EXPECT_EQ(data, patternRange(0x3C00, 2048));
    const Bytes payload = patternRange(0, 1500);
    EXPECT_EQ(reader.Write24CXXTyped(0xF000, payload, 8), 0);
    // Four in total, so the fixture's log starts empty in each test.
    ASSERT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[0].data, (Bytes{0x07, 0x3C, 0x00, 0x04, 0x00}));
    EXPECT_EQ(sent()[1].data, (Bytes{0x07, 0x40, 0x00, 0x04, 0x00}));
    EXPECT_EQ(sent()[2].code, 0xC063);
    EXPECT_EQ(sent()[2].data, cat({0x08, 0xF0, 0x00, 0x04, 0x00}, Bytes(payload.begin(), payload.begin() + 1024)));
    EXPECT_EQ(sent()[3].data, cat({0x08, 0xF4, 0x00, 0x01, 0xDC}, Bytes(payload.begin() + 1024, payload.end())));
}

// 1024 bytes with a 256-byte limit make four commands; `failingCommand` chooses which one gets
// kFailStatus.
TEST_F(MemoryFixture, PartialResultsWhenALaterChunkFails) {
    setMaxData(256);
    struct Case {
        const char* what;
        int failingCommand;  // 1-based
        std::size_t initial;
        int expected;
    };
    // With the third command failing, two chunks (512 bytes) are kept and the result is the
    // buffer's size, 517 when five bytes were already there; with the first failing, the fail code
    // comes back even if the buffer held bytes.
    const std::vector<Case> reads = {
        {"third chunk fails", 3, 0, 512},
        {"third chunk fails, bytes before", 3, 5, 517},
        {"first chunk fails", 1, 0, kFailCode},
        {"first chunk fails, bytes before", 1, 5, kFailCode},  // earlier bytes are not a success
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.what);
        // The init-captured counter lives in this lambda's copy, so assigning a new callback
        // restarts the count; `c` is copied because the loop variable changes.
        answer = [n = 0, c](const YkrpRequest& r) mutable -> Answer {
            if (++n == c.failingCommand) return YkrpAnswer{kFailStatus, {}};
            return patternDevice(r);
        };
        Bytes data(c.initial, 0xEE);
        EXPECT_EQ(reader.PReadData4428(0, 1024, data), c.expected);
        // Only the chunks before the failing one are appended, and bytes already in the buffer
        // survive.
        EXPECT_EQ(data, cat(Bytes(c.initial, 0xEE), patternRange(0, 256 * (c.failingCommand - 1))));
    }
    // Write1604Raw of 1024 with a 256-byte limit makes four pieces; a later failure returns the
    // bytes already accepted (256 after one piece, 768 after three), and a first-piece failure
    // returns the fail code.
    const std::vector<std::pair<int, int>> writes = {{2, 256}, {4, 768}, {1, kFailCode}};
    for (const auto& [failing, expected] : writes) {
        SCOPED_TRACE(failing);
        const std::size_t before = sent().size();
        answer = [n = 0, failing = failing](const YkrpRequest&) mutable -> Answer {
            return ++n == failing ? YkrpAnswer{kFailStatus, {}} : YkrpAnswer{};
        };
        EXPECT_EQ(reader.Write1604Raw(0, Bytes(1024, 0x5A)), expected);
        // No piece is sent after the failing one.
        EXPECT_EQ(sent().size(), before + static_cast<std::size_t>(failing));  // nothing after the failure
    }
}

TEST_F(MemoryFixture, ShortAnswersEndAReadAndLongAnswersAreRefused) {
    setMaxData(512);
    struct Case {
        const char* what;
        std::vector<int> answerLengths;  // per command; the pattern for the requested address
        int expected;
        std::size_t commands;
    };
    // A first answer of 100 is shorter than the 512 asked for and ends the read with no second
    // command; an over-long first answer gives -55 and keeps nothing; an over-long second answer
    // is dropped and the first 512 bytes stand as the result.
    const std::vector<Case> cases = {
        {"short first answer ends the read", {100}, 100, 1},
        {"empty second answer ends the read", {512, 0}, 512, 2},
        {"short last answer", {512, 511}, 1023, 2},
        {"long first answer", {513}, -55, 1},
        {"long second answer keeps the first", {512, 600}, 512, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `at()` throws if the reader sends more commands than the case lists, which fails the
        // case.
        answer = [n = std::size_t{0}, c](const YkrpRequest& r) mutable -> Answer {
            const int length = c.answerLengths.at(n++);
            return YkrpAnswer{0, patternRange(addressOf(r), length)};
        };
        const std::size_t before = sent().size();
        Bytes data;
        // Type 3 with 1024 bytes at 0 passes the range check, so every result here comes from the
        // answers.
        EXPECT_EQ(reader.Read24CXX(0, 1024, data, 3), c.expected);
        EXPECT_EQ(sent().size(), before + c.commands);
        // A negative result means nothing was appended.
        const int kept = c.expected < 0 ? 0 : c.expected;
        EXPECT_EQ(data, patternRange(0, kept));
    }

    // Reads of a requested length that are not chunked refuse longer answers
    // and keep the caller's bytes.
    answer = [](const YkrpRequest&) -> Answer { return YkrpAnswer{0, {1, 2, 3}}; };
    Bytes data{0x77};
    // Each asks for 2 bytes and gets 3. Read4428 is chunked, but a single-chunk read with an
    // over-long first answer follows the same rule.
    const std::vector<Call> longAnswers = {
        {"Read4442", [&] { return reader.Read4442(0, 2, data); }, -55},
        {"Read102", [&] { return reader.Read102(0, 2, data); }, -55},
        {"ReadZone102", [&] { return reader.ReadZone102(1, 0, 2, data); }, -55},
        {"Read1604", [&] { return reader.Read1604(1, 0, 2, data); }, -55},
        {"Read4428", [&] { return reader.Read4428(0, 2, data); }, -55},
    };
    for (const Call& c : longAnswers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(data, Bytes{0x77});
    }
    // A shorter or exact answer replaces the caller's bytes; the result is 0.
    EXPECT_EQ(reader.Read4442(0, 3, data), 0);
    EXPECT_EQ(data, (Bytes{1, 2, 3}));
    EXPECT_EQ(reader.Read1604(4, 0, 8, data), 0);
    EXPECT_EQ(data, (Bytes{1, 2, 3}));
}

// --- Answer decoding ---------------------------------------------------------------

TEST_F(MemoryFixture, ProtectionBitsExpandMostSignificantBitFirst) {
    // A four-byte answer read as a 32-bit stream, most significant bit first, and the slice
    // [position, position + count) expanded to one 0 or 1 per byte.
    struct Case {
        Bytes answer;
        int position;
        int count;
        int expected;
        Bytes flags;
    };
    // E.g. {0x01, 0x80} at position 7: bit 7 is the last bit of byte 0 (1), bit 8 the first of
    // byte 1 (1), bit 9 is 0. Count 0 yields an empty result; answers of 3 or 5 bytes give -12 and
    // leave the flags alone.
    const std::vector<Case> cases = {
        {{0x00, 0x00, 0x00, 0x03}, 30, 2, 0, {1, 1}},
        {{0x00, 0x00, 0x00, 0x02}, 30, 2, 0, {1, 0}},
        {{0xF0, 0x00, 0x00, 0x00}, 0, 8, 0, {1, 1, 1, 1, 0, 0, 0, 0}},
        {{0x01, 0x80, 0x00, 0x00}, 7, 3, 0, {1, 1, 0}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 0, {}},
        {{0xFF, 0xFF, 0xFF}, 0, 1, -12, {0x77}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 1, -12, {0x77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answer) + " " + std::to_string(c.position));
        // `c` is captured by reference, which holds because each call finishes inside its loop
        // iteration.
        answer = [&c](const YkrpRequest&) -> Answer { return YkrpAnswer{0, c.answer}; };
        Bytes flags{0x77};
        EXPECT_EQ(reader.PRead4442(c.position, c.count, flags), c.expected);
        // On success the flags replace the caller's 0x77; on failure they stay as they were.
        EXPECT_EQ(flags, c.flags);
    }
    Bytes all;
    answer = [](const YkrpRequest&) -> Answer { return YkrpAnswer{0, {0xA5, 0x0F, 0x80, 0x01}}; };
    EXPECT_EQ(reader.PRead4442(0, 32, all), 0);
    // 0xA5 expands to 1,0,1,0,0,1,0,1, then 0x0F, 0x80 and 0x01 in turn.
    EXPECT_EQ(all, (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                          1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(MemoryFixture, PasswordReadsNeedTheirExactLength) {
    struct Case {
        bool is4442;
        Bytes answer;
        int expected;
    };
    // SLE4442 needs exactly 3 bytes, SLE4428 exactly 2; success returns that length, and anything
    // else, including an empty answer, returns -12.
    const std::vector<Case> cases = {
        {true, {1, 2, 3}, 3}, {true, {1, 2}, -12}, {true, {1, 2, 3, 4}, -12}, {true, {}, -12},
        {false, {1, 2}, 2},   {false, {1}, -12},   {false, {1, 2, 3}, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answer));
        answer = [&c](const YkrpRequest&) -> Answer { return YkrpAnswer{0, c.answer}; };
        Bytes password{0x77};
        EXPECT_EQ(c.is4442 ? reader.ReadPassword4442(password) : reader.ReadPassword4428(password), c.expected);
        // The password is stored only on success; on failure the caller's byte stays.
        EXPECT_EQ(password, c.expected > 0 ? c.answer : Bytes{0x77});
    }
}

TEST_F(MemoryFixture, OneByteAnswers) {
    // Sentinels that no successful call here writes, so any write through the wrong output shows.
    int counter = -1;
    std::uint8_t value = 0x77;
    const std::vector<Call> oneByte = {
        {"GetErrorCounter4442", [&] { return reader.GetErrorCounter4442(counter); }, 0},
        {"GetErrorCounter4428", [&] { return reader.GetErrorCounter4428(counter); }, 0},
        {"GetEraseCounter102", [&] { return reader.GetEraseCounter102(counter); }, 0},
        {"GetErrorCounter102", [&] { return reader.GetErrorCounter102(counter); }, 0},
        {"GetErrorCounter1604", [&] { return reader.GetErrorCounter1604(1, 2, counter); }, 0},
        {"C084", [&] { return reader.MemoryQueryC084(value); }, 0},
        {"C088", [&] { return reader.MemoryQueryC088(1, 2, value); }, 0},
        {"C08A", [&] { return reader.MemoryQueryC08A(1, value); }, 0},
        {"C092", [&] { return reader.MemoryQueryC092(value); }, 0},
        {"C096", [&] { return reader.MemoryQueryC096(1, 2, value); }, 0},
        {"C098", [&] { return reader.MemoryQueryC098(1, value); }, 0},
    };
    // No data at all: a format error, outputs untouched.
    answer = [](const YkrpRequest&) -> Answer { return YkrpAnswer{}; };
    for (const Call& c : oneByte) {
        SCOPED_TRACE(c.what);
        // An empty answer gives -55 for every counter and query, and neither output changes.
        EXPECT_EQ(c.call(), -55);
        EXPECT_EQ(counter, -1);
        EXPECT_EQ(value, 0x77);
    }
    // The first byte counts, unsigned; C096 counts its 1 bits.
    answer = [](const YkrpRequest&) -> Answer { return YkrpAnswer{0, {0xB5, 0xFF}}; };
    for (const Call& c : oneByte) {
        SCOPED_TRACE(c.what);
        counter = -1;
        value = 0x77;
        EXPECT_EQ(c.call(), 0);
        // Starts-with test: rfind at position 0 matches only a prefix.
        const bool isCounter = std::string(c.what).rfind("Get", 0) == 0;
        const bool isC096 = std::string(c.what) == "C096";
        EXPECT_EQ(counter, isCounter ? 0xB5 : -1);
        // Counters write only `counter`, queries only `value`.
        EXPECT_EQ(value, isCounter ? 0x77 : (isC096 ? 5 : 0xB5));
    }
}

// --- Card-type detection -----------------------------------------------------------

namespace {

// A 24Cxx card of 4096 addresses of which only the first `kept` keep what is
// written (writes above are dropped, reads there return the old content).
struct Card24 {
    // Default 4096: every write sticks.
    int kept = 4096;
    // Starts with the same pattern as patternDevice, so a probe that restores every byte leaves
    // memory equal to patternRange(0, 4096).
    Bytes memory = patternRange(0, 4096);

    // Reads return the stored bytes; a write lands only if its start address is below `kept`, yet
    // answers success either way, so the probe learns of a dropped write only by reading it back.
    // All other codes fail.
    Answer operator()(const YkrpRequest& r) {
        if (r.code == 0xC060) {
            const int at = u16at(r.data, 0);
            const int n = u16at(r.data, 2);
            return YkrpAnswer{0, Bytes(memory.begin() + at, memory.begin() + at + n)};
        }
        if (r.code == 0xC061) {
            const int at = u16at(r.data, 0);
            if (at < kept) {
                std::copy(r.data.begin() + 4, r.data.end(), memory.begin() + at);
            }
            return YkrpAnswer{};
        }
        return YkrpAnswer{kFailStatus, {}};
    }
};

// Expected one-byte probe frames; the checks compare only their code and data.
YkrpRequest read24(int at) { return {0xC060, 0, cat(u16(at), u16(1))}; }
YkrpRequest write24(int at, std::uint8_t v) { return {0xC061, 0, cat(cat(u16(at), u16(1)), {v})}; }

}  // namespace

TEST_F(MemoryFixture, Probe24CXXSequenceRestoresEveryByte) {
    // Shared so that every copy of the callback inside `answer` uses one card, and the test can
    // inspect its memory afterwards.
    auto card = std::make_shared<Card24>();
    card->memory[2047] = 0x10;
    card->memory[1023] = 0x11;  // the marker steps past both: 0x12
    const Bytes original = card->memory;
    answer = [card](const YkrpRequest& r) { return (*card)(r); };
    // Six saved-byte reads from 2047 down to 15, then a trial at 15 and one at 2047, each a marker
    // write, a read-back and a restore; on a full card the marker sticks at 2047, giving 5.
    EXPECT_EQ(reader.Probe24CXX(), 5);
    const std::vector<YkrpRequest> expected = {
        read24(2047), read24(1023), read24(511), read24(255), read24(127), read24(15),
        write24(15, 0x12), read24(15), write24(15, pattern(15)),
        write24(2047, 0x12), read24(2047), write24(2047, 0x10),
    };
    ASSERT_EQ(sent().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent()[i].code, expected[i].code);
        EXPECT_EQ(sent()[i].data, expected[i].data);
    }
    // Every probed byte has its saved value again.
    EXPECT_EQ(card->memory, original);

    // A card of 128 bytes runs every step, the last with the small type.
    card = std::make_shared<Card24>();
    card->kept = 128;
    answer = [card](const YkrpRequest& r) { return (*card)(r); };
    const std::size_t before = sent().size();
    EXPECT_EQ(reader.Probe24CXX(), 1);
    std::vector<YkrpRequest> full = {read24(2047), read24(1023), read24(511), read24(255), read24(127), read24(15)};
    const std::uint8_t m = static_cast<std::uint8_t>(pattern(2047) + 1);
    // A card keeping 128 bytes drops the marker at 2047, 1023, 511 and 255, so all six trials run,
    // and only the last, at 127, sticks, giving 1. The expected marker is one past the byte saved
    // at 2047.
    for (int at : {15, 2047, 1023, 511, 255, 127}) {
        full.push_back(write24(at, m));
        full.push_back(read24(at));
        full.push_back(write24(at, pattern(at)));
    }
    ASSERT_EQ(sent().size(), before + full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent()[before + i].code, full[i].code);
        EXPECT_EQ(sent()[before + i].data, full[i].data);
    }
    // All probed addresses are restored, including those where the marker was dropped.
    EXPECT_EQ(card->memory, patternRange(0, 4096));
}

TEST_F(MemoryFixture, Probe24CXXMarkerSkipsSavedBytesInOrder) {
    struct Case {
        std::vector<std::pair<int, std::uint8_t>> saved;
        std::uint8_t marker;
    };
    // The marker starts one past the byte at 2047 and is stepped once past each later saved byte
    // it equals, in one pass: 0x20 + 1 = 0x21 meets 511's 0x21 and becomes 0x22, and 1023's 0x22
    // is not checked again. 0xFF wraps to 0x00.
    const std::vector<Case> cases = {
        {{{2047, 0x10}, {1023, 0x11}}, 0x12},
        {{{2047, 0xFF}, {1023, 0x00}, {511, 0x00}}, 0x01},  // wraps, then skips 0x00 once
        {{{2047, 0x20}, {1023, 0x22}, {511, 0x21}}, 0x22},  // one pass: 0x22 at 1023 is not met again
        {{{2047, 0x30}, {1023, 0x31}, {511, 0x32}, {255, 0x33}, {127, 0x34}, {15, 0x35}}, 0x36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.marker));
        auto card = std::make_shared<Card24>();
        card->kept = 0;  // keeps nothing: the probe ends after the first trial
        for (const auto& [at, v] : c.saved) card->memory[static_cast<std::size_t>(at)] = v;
        answer = [card](const YkrpRequest& r) { return (*card)(r); };
        const std::size_t before = sent().size();
        // Six reads plus the write, read-back and restore at 15 make nine commands; the seventh
        // carries the marker.
        EXPECT_EQ(reader.Probe24CXX(), -65);
        ASSERT_EQ(sent().size(), before + 9);
        EXPECT_EQ(sent()[before + 6].data, write24(15, c.marker).data);
    }
}

TEST_F(MemoryFixture, Probe24CXXCapacityClasses) {
    struct Case {
        int kept;
        int expected;
    };
    // 1024 drops the marker at 2047 but keeps it at 1023, giving 4; a card keeping only 64 still
    // yields 2; keeping nothing fails the first trial at 15 and gives -65.
    const std::vector<Case> cases = {
        {4096, 5}, {2048, 5}, {1024, 4}, {512, 3}, {256, 2}, {128, 1}, {64, 2}, {0, -65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        auto card = std::make_shared<Card24>();
        card->kept = c.kept;
        answer = [card](const YkrpRequest& r) { return (*card)(r); };
        EXPECT_EQ(reader.Probe24CXX(), c.expected);
        // Memory is restored in every case, including the failed one.
        EXPECT_EQ(card->memory, patternRange(0, 4096));
    }
    auto card = std::make_shared<Card24>();
    card->kept = 512;
    answer = [card](const YkrpRequest& r) { return (*card)(r); };
    // With 512 kept, class 3 gives 0 and class 4 gives -23; changing `kept` on the same card needs
    // no new callback, because the lambda holds the shared card.
    EXPECT_EQ(reader.Is24CXXClass3(), 0);
    EXPECT_EQ(reader.Is24CXXClass4(), -23);
    card->kept = 128;
    EXPECT_EQ(reader.Is24CXXClass1(), 0);
}

TEST_F(MemoryFixture, Probe24CXXStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        int failingCommand;
        std::uint16_t status;  // 0: success without the byte
        int expected;
    };
    // Counting the commands: 3 is the saved read at 511, 2 the one at 1023, 7 the marker write at
    // 15, and 12 the final restore at 2047, whose failure is reported even though the size was
    // already found.
    const std::vector<Case> cases = {
        {"third saved read fails", 3, kFailStatus, kFailCode},
        {"saved read without a byte", 2, 0, -55},
        {"marker write fails", 7, 0x0209, -57},
        {"restore write fails", 12, kFailStatus, kFailCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto card = std::make_shared<Card24>();
        // Copies the card pointer and the case, and counts commands in its own counter, so each
        // case starts counting from 1.
        answer = [card, c, n = 0](const YkrpRequest& r) mutable -> Answer {
            if (++n == c.failingCommand) return YkrpAnswer{c.status, {}};
            return (*card)(r);
        };
        const std::size_t before = sent().size();
        EXPECT_EQ(reader.Probe24CXX(), c.expected);
        // The probe sends nothing after the failing command.
        EXPECT_EQ(sent().size(), before + static_cast<std::size_t>(c.failingCommand));
    }
}

TEST_F(MemoryFixture, CheckCardTypeFirstMatchDecides) {
    // The order CheckCardType tries; the first probe whose answer matches decides, and the later
    // ones are never sent.
    const std::vector<int> memoryProbes = {0xC070, 0xC0A0, 0xC087, 0xC095, 0xC050, 0xC040};
    struct Case {
        const char* what;
        std::vector<std::pair<int, Bytes>> answers;  // codes not listed fail
        int expected;
        std::size_t probesRun;  // of the six memory probes
    };
    // For example, the 102-type answer wins after one probe even though the C040 answer would
    // match; C050 with three bytes is no match but with four gives 31; a three-byte C070 answer is
    // no match, so all six probes run.
    const std::vector<Case> cases = {
        {"102-type", {{0xC070, {0x71, 0x55}}, {0xC040, {0xA0, 0x15}}}, 51, 1},
        {"102-type 77 57", {{0xC070, {0x77, 0x57}}}, 51, 1},
        {"1604-type after a 102 mismatch", {{0xC070, {0x00, 0x00}}, {0xC0A0, {0x69, 0x04}}}, 52, 2},
        {"1604 needs both bytes", {{0xC0A0, {0x16, 0x3B}}, {0xC087, {0x2C, 0xAA, 0x55, 0xA0, 0x01}}}, 13, 3},
        {"C095", {{0xC087, {0x2C, 0xAA, 0x55}}, {0xC095, {0x2C, 0xAA, 0x55, 0xA1}}}, 54, 4},
        {"SLE4428", {{0xC050, {0x92, 0x23, 0x10, 0x91}}}, 31, 5},
        {"SLE4442", {{0xC050, {0x92, 0x23, 0x10}}, {0xC040, {0xA0, 0x15}}}, 21, 6},
        {"SLE4442 81 15", {{0xC040, {0x81, 0x15}}}, 21, 6},
        {"102 answer too long is no match", {{0xC070, {0x71, 0x55, 0x00}}, {0xC040, {0x88, 0x15}}}, 21, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Listed codes answer with their data at status 0; every other command gets kFailStatus.
        answer = [&c](const YkrpRequest& r) -> Answer {
            for (const auto& [code, data] : c.answers) {
                if (code == r.code) return YkrpAnswer{0, data};
            }
            return YkrpAnswer{kFailStatus, {}};
        };
        const std::size_t before = sent().size();
        EXPECT_EQ(reader.CheckCardType(), c.expected);
        ASSERT_EQ(sent().size(), before + c.probesRun);
        // Only the probes up to the deciding one are sent, and always in the listed order.
        for (std::size_t i = 0; i < c.probesRun; ++i) EXPECT_EQ(sent()[before + i].code, memoryProbes[i]);
    }
    // The probes' exact reads.
    const std::size_t n = sent().size();
    EXPECT_EQ(sent()[n - 6].data, (Bytes{0x00, 0x00, 0x00, 0x02}));  // 102: 2 bytes at 0
    EXPECT_EQ(sent()[n - 5].data, (Bytes{0x00, 0x00, 0x00, 0x02}));  // 1604 raw: 2 bytes at 0
    // C087 sends no data.
    EXPECT_TRUE(sent()[n - 4].data.empty());
    // C095 sends no data either.
    EXPECT_TRUE(sent()[n - 3].data.empty());
    EXPECT_EQ(sent()[n - 2].data, (Bytes{0x00, 0x00, 0x00, 0x04}));  // 4428: 4 bytes at 0
    EXPECT_EQ(sent()[n - 1].data, (Bytes{0x00, 0x06, 0x00, 0x02}));  // 4442: 2 bytes at 6
}

TEST_F(MemoryFixture, CheckCardTypeFallsBackTo24CxxAndProcessorCards) {
    struct Case {
        const char* what;
        int kept24;            // -1: the 24Cxx commands fail
        std::optional<Bytes> reset;  // nullopt: the reset fails
        int expected;
        bool poweredDown;
    };
    // When no memory probe matches, the 24Cxx probe follows; a 1024-byte card gives 4 with no
    // reset. Otherwise the reset's first answer byte decides: 0 gives 255, 1 gives 256, 2 or an
    // empty answer gives -26, and a failed reset gives -26 without powering down.
    const std::vector<Case> cases = {
        {"24Cxx of 1024 bytes", 1024, Bytes{0x00}, 4, false},
        {"24Cxx keeping nothing goes on to the reset", 0, Bytes{0x01, 0x3B}, 256, true},
        {"reset answer 0", -1, Bytes{0x00, 0x02, 0x11, 0x00}, 255, true},
        {"reset answer 1", -1, Bytes{0x01}, 256, true},
        {"reset answer 2", -1, Bytes{0x02}, -26, true},
        {"empty reset answer", -1, Bytes{}, -26, true},
        {"reset fails", -1, std::nullopt, -26, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto card = std::make_shared<Card24>();
        card->kept = c.kept24;
        // 24Cxx commands go to the card, or fail at once when `kept` is -1; C030 answers with the
        // case's reset bytes or fails; all else fails. `c` is captured by reference for the call
        // inside this iteration.
        answer = [card, &c](const YkrpRequest& r) -> Answer {
            if (r.code == 0xC060 || r.code == 0xC061) {
                return card->kept < 0 ? YkrpAnswer{kFailStatus, {}} : (*card)(r);
            }
            if (r.code == 0xC030) return c.reset ? YkrpAnswer{0, *c.reset} : YkrpAnswer{kFailStatus, {}};
            return YkrpAnswer{kFailStatus, {}};
        };
        const std::size_t before = sent().size();
        EXPECT_EQ(reader.CheckCardType(), c.expected);
        std::vector<int> codes;
        for (std::size_t i = before; i < sent().size(); ++i) codes.push_back(sent()[i].code);
        ASSERT_GE(codes.size(), 7u);
        EXPECT_EQ(codes[6], 0xC060);  // the capacity probe follows the six memory probes
        // Every case except a successful 24Cxx probe goes on to one reset.
        const bool reset = c.expected != 4;
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xC030), reset ? 1 : 0);
        if (reset) {
            const auto at = std::find(codes.begin(), codes.end(), 0xC030) - codes.begin();
            EXPECT_EQ(sent()[before + static_cast<std::size_t>(at)].data, Bytes{0x00});  // seat 0, parameter 0
        }
        // After a reset that answered, C032 is sent once, as the last command; a failed reset
        // sends no C032.
        EXPECT_EQ(codes.back() == 0xC032, c.poweredDown);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xC032), c.poweredDown ? 1 : 0);
    }
}
