// Memory cards of ReaderDP against a scripted reader: SLE4442, SLE4428 and
// AT24Cxx commands on the wire, the card limits, chunks of 144 with their
// partial results, protection flags, counters and codes, the card-type
// probes, and the AT88SC102 segments, zones, codes and counters.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reader_dp/ReaderDP.h"
#include "support/ScriptedDpFixture.h"

using yk::Bytes;
using yk::test::YkdpAnswer;
using yk::test::YkdpRequest;

namespace {

// Drives ReaderDP's memory-card methods through ScriptedDpFixture and checks three things: the
// command code and data bytes of each request, which arguments are refused before anything is
// sent, and how answers become results and output bytes. MemoryFixture's answer function first
// hands out answers queued per command code. Without a queued answer it builds a read answer from
// the request itself, so most tests need no script. queue() feeds the first path, and reads()
// decodes the seven-byte requests back into code, segment, address and length. Tests compare
// sent() sizes taken before and after each call, so they rely on earlier calls' requests staying
// recorded.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes count up from seed and wrap at 256, so pattern(3, 0xFE) is FE FF 00. The default read
// answer uses the same rule, which lets expected data be rebuilt from an address.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
    return out;
}

// family, 00, segment, address16, then length16 or data.
Bytes cardData(std::uint8_t family, std::uint8_t segment, int address, const Bytes& rest) {
    // Example: cardData(0x79, 0, 0x10, length16(4)) gives 79 00 00 00 10 00 04. Seven bytes is the
    // size that reads() and the default answer treat as a read request.
    return cat({family, 0x00, segment, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)},
               rest);
}
// Big-endian 16-bit length: length16(300) is 01 2C.
Bytes length16(int n) { return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; }

// A card read as the reader sent it.
struct Read {
    // code is the command code. The other three are bytes 2, 3–4 and 5–6 of the request data, as
    // reads() decodes them.
    int code;
    int segment;
    int address;
    int length;
    bool operator==(const Read& o) const {
        return code == o.code && segment == o.segment && address == o.address && length == o.length;
    }
};

struct MemoryFixture : yk::test::ScriptedDpFixture {
    // Answers queued per command code; a read without one answers as many
    // bytes as asked for, counting up from the address; anything else
    // answers status 0 without data.
    std::map<int, std::deque<YkdpAnswer>> queued;

    MemoryFixture() {
        answer = [this](const YkdpRequest& r) -> std::optional<YkdpAnswer> {
            // A queued answer wins over the default and is used once, in order. An emptied queue
            // falls back to the default rather than failing.
            if (auto it = queued.find(r.code); it != queued.end() && !it->second.empty()) {
                YkdpAnswer a = it->second.front();
                it->second.pop_front();
                return a;
            }
            // Only these four codes count as reads. A read of length L at address A is answered
            // with pattern(L, low byte of A), so address 0x3FE with length 2 answers FE FF.
            const bool read = r.code == 0x61 || r.code == 0x6E || r.code == 0x74 || r.code == 0x67;
            // A read request whose data is not seven bytes long gets the empty status-0 answer
            // below.
            if (read && r.data.size() == 7) {
                const int address = (r.data[3] << 8) | r.data[4];
                return YkdpAnswer{0, pattern(static_cast<std::size_t>((r.data[5] << 8) | r.data[6]),
                                             static_cast<std::uint8_t>(address))};
            }
            return YkdpAnswer{};
        };
    }
    void queue(int code, YkdpAnswer a) { queued[code].push_back(std::move(a)); }
    // Keeps every request with seven data bytes, whatever its code, so a write of exactly two
    // bytes also appears here. Tests index the result by the order of their calls.
    std::vector<Read> reads() const {
        std::vector<Read> out;
        for (const YkdpRequest& r : sent())
            if (r.data.size() == 7)
                out.push_back({r.code, r.data[2], (r.data[3] << 8) | r.data[4], (r.data[5] << 8) | r.data[6]});
        return out;
    }
};

// One row of a table: a label for SCOPED_TRACE, the call on the reader, and the value it must
// return.
struct Call {
    const char* what;
    std::function<int(yk::reader::ReaderDP&)> call;
    int result;
};

}  // namespace

// --- Commands on the wire ----------------------------------------------------------

TEST_F(MemoryFixture, CommandsOnTheWire) {
    // out and count are shared by every case; only the request bytes are checked here, not what
    // the calls put into them.
    Bytes out;
    int count = 0;
    const Bytes code3 = {0x11, 0x22, 0x33};
    const Bytes code2 = {0x44, 0x55};
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
        Bytes data;
    };
    // Each case must send exactly one request. Byte 0 is 0x79 for 4442 calls, 0x77 for 4428 and
    // 0x72 for 102; for 24C the type picks it (type 11 gives 0x65, typed 1 gives 0x60, type 7
    // gives 0x66). PRead4442 always asks for 4 bytes. The 4428 code is read at 1022 and written at
    // 0x3FE. The 102 codes sit at 0x0A, 0x56 and 0x9C in segments 0, 1 and 2. Command102C079 sends
    // 00 for 0 and FF for 3.
    const std::vector<Case> cases = {
        {"4442 read", [&] { return reader.Read4442(0x10, 4, out); }, 0x61, cardData(0x79, 0, 0x10, length16(4))},
        {"4442 write", [&] { return reader.Write4442(0x20, {1, 2}); }, 0x60, cardData(0x79, 0, 0x20, {1, 2})},
        {"4442 protection read", [&] { return reader.PRead4442(0, 1, out); }, 0x74, cardData(0x79, 0, 0, length16(4))},
        {"4442 protection write", [&] { return reader.PWrite4442(3, {1}); }, 0x75, cardData(0x79, 0, 3, {1})},
        {"4442 verify", [&] { return reader.VerifyPassword4442(code3); }, 0x64, cardData(0x79, 0, 0, code3)},
        {"4442 change", [&] { return reader.ChangePassword4442(code3); }, 0x66, cardData(0x79, 0, 0, code3)},
        {"4442 counter", [&] { return reader.GetErrorCounter4442(count); }, 0x67, cardData(0x79, 0, 0, length16(4))},
        {"4428 read", [&] { return reader.Read4428(0x3F0, 2, out); }, 0x61, cardData(0x77, 0, 0x3F0, length16(2))},
        {"4428 write", [&] { return reader.Write4428(0x100, {9}); }, 0x60, cardData(0x77, 0, 0x100, {9})},
        {"4428 read with protection", [&] { return reader.PReadData4428(5, 3, out); }, 0x6E,
         cardData(0x77, 0, 5, length16(3))},
        {"4428 protect by comparison", [&] { return reader.PWrite4428(6, {7}); }, 0x6D, cardData(0x77, 0, 6, {7})},
        {"4428 write protected", [&] { return reader.PWriteData4428(8, {9}); }, 0x6F, cardData(0x77, 0, 8, {9})},
        {"4428 verify", [&] { return reader.VerifyPassword4428(code2); }, 0x64, cardData(0x77, 0, 0, code2)},
        {"4428 code read", [&] { return reader.ReadPassword4428(out); }, 0x61, cardData(0x77, 0, 1022, length16(2))},
        {"4428 code change", [&] { return reader.ChangePassword4428(code2); }, 0x60, cardData(0x77, 0, 0x3FE, code2)},
        {"4428 counter", [&] { return reader.GetErrorCounter4428(count); }, 0x67, cardData(0x77, 0, 0, length16(1))},
        {"24C32 read", [&] { return reader.Read24CXX(5, 3, out, 11); }, 0x61, cardData(0x65, 0, 5, length16(3))},
        {"24C01 typed read", [&] { return reader.Read24CXXTyped(5, 3, out, 1); }, 0x61, cardData(0x60, 0, 5, length16(3))},
        {"24C256 write", [&] { return reader.Write24CXX(0x7FFF, {1}, 7); }, 0x62, cardData(0x66, 0, 0x7FFF, {1})},
        {"102 verify code", [&] { return reader.VerifyPassword102(0, code2); }, 0x64, cardData(0x72, 0, 0x0A, code2)},
        {"102 verify erase key 1", [&] { return reader.VerifyPassword102(1, pattern(6)); }, 0x68,
         cardData(0x72, 1, 0x56, pattern(6))},
        {"102 verify erase key 2", [&] { return reader.VerifyPassword102(2, pattern(4)); }, 0x68,
         cardData(0x72, 2, 0x9C, pattern(4))},
        {"102 erase", [&] { return reader.Erase102(22, 4); }, 0x76, cardData(0x72, 1, 22, length16(4))},
        {"102 fuse clear", [&] { return reader.Command102C079(0); }, 0x80, cardData(0x72, 0, 0, {0x00})},
        {"102 fuse set", [&] { return reader.Command102C079(3); }, 0x80, cardData(0x72, 0, 0, {0xFF})},
        {"102 personalise", [&] { return reader.Command102C07A(2); }, 0x73, cardData(0x72, 0, 0xC2, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counting requests before the call proves the call made exactly one exchange and no
        // hidden second one.
        const std::size_t before = sent().size();
        EXPECT_GE(c.call(), 0);
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().code, c.code);
        EXPECT_EQ(sent().back().data, c.data);
    }
}

// --- Limits --------------------------------------------------------------------------

TEST_F(MemoryFixture, LimitsRefuseUnsent) {
    // out is shared by every refused call and must end empty, showing that no refused call writes
    // into its output.
    Bytes out;
    // Ranges past a card's end give -21 for the 4442, 4428 and 24C calls; negative values and
    // unknown 24C types or 102 zones give -8; codes or keys of the wrong size give -55. For the
    // 102, an end past 178 or odd erase bounds give -12, while a start at 179 or segment 3 gives
    // -21. The 4428 reads up to 1024 but writes only below 1021; the 24C01 holds 256 bytes and the
    // 24C02 holds 512.
    const std::vector<Call> refused = {
        {"4442 read of 300", [&](auto& r) { return r.Read4442(0, 300, out); }, -21},
        {"4442 read at 256", [&](auto& r) { return r.Read4442(256, 0, out); }, -21},
        {"4442 negative address", [&](auto& r) { return r.Read4442(-1, 1, out); }, -8},
        {"4442 negative length", [&](auto& r) { return r.Read4442(0, -1, out); }, -8},
        {"4442 write past the end", [&](auto& r) { return r.Write4442(255, {1, 2}); }, -21},
        {"4442 flags past 32", [&](auto& r) { return r.PRead4442(30, 3, out); }, -21},
        {"4442 protection write at 32", [&](auto& r) { return r.PWrite4442(32, {1}); }, -21},
        {"4442 code of 2", [&](auto& r) { return r.VerifyPassword4442({1, 2}); }, -55},
        {"4442 new code of 4", [&](auto& r) { return r.ChangePassword4442({1, 2, 3, 4}); }, -55},
        {"4428 read past 1024", [&](auto& r) { return r.Read4428(1023, 2, out); }, -21},
        {"4428 write of 2 at 1020", [&](auto& r) { return r.Write4428(1020, {1, 2}); }, -21},
        {"4428 write at 1021", [&](auto& r) { return r.Write4428(1021, {}); }, -21},
        {"4428 protected read at 1021", [&](auto& r) { return r.PReadData4428(1021, 0, out); }, -21},
        {"4428 protecting write past 1021", [&](auto& r) { return r.PWriteData4428(1000, Bytes(22)); }, -21},
        {"4428 code of 3", [&](auto& r) { return r.VerifyPassword4428({1, 2, 3}); }, -55},
        {"24C type 9", [&](auto& r) { return r.Read24CXX(0, 1, out, 9); }, -8},
        {"24C01 200 + 57", [&](auto& r) { return r.Read24CXX(200, 57, out, 1); }, -21},
        {"24C02 write past 512", [&](auto& r) { return r.Write24CXX(511, {1, 2}, 2); }, -21},
        {"24C type 0 write", [&](auto& r) { return r.Write24CXXTyped(0, {1}, 0); }, -8},
        {"102 end past 178", [&](auto& r) { return r.Read102(178, 1, out); }, -12},
        {"102 address 179", [&](auto& r) { return r.Read102(179, 0, out); }, -21},
        {"102 write past 178", [&](auto& r) { return r.Write102(170, Bytes(9)); }, -12},
        {"102 odd erase address", [&](auto& r) { return r.Erase102(11, 2); }, -12},
        {"102 odd erase length", [&](auto& r) { return r.Erase102(10, 3); }, -12},
        {"102 negative address", [&](auto& r) { return r.Read102(-2, 2, out); }, -8},
        {"102 zone 5 past its end", [&](auto& r) { return r.ReadZone102(5, 1, 2, out); }, -12},
        {"102 zone 6", [&](auto& r) { return r.ReadZone102(6, 0, 1, out); }, -8},
        {"102 zone 3 write past its end", [&](auto& r) { return r.WriteZone102(3, 60, Bytes(5)); }, -12},
        {"102 erase key 2 of 6 bytes", [&](auto& r) { return r.VerifyPassword102(2, Bytes(6)); }, -55},
        {"102 code of segment 3", [&](auto& r) { return r.VerifyPassword102(3, Bytes(2)); }, -21},
        {"102 change key 1 of 4 bytes", [&](auto& r) { return r.ChangePassword102(1, Bytes(4)); }, -55},
        {"102 key read into 3 bytes", [&](auto& r) { Bytes k(3); return r.ReadPassword102(1, k); }, -55},
        {"102 code read of segment 3", [&](auto& r) { return r.ReadPassword102(3, out); }, -21},
        {"102 zone flag of segment 0", [&](auto& r) { return r.Command102C07B(0); }, -21},
        {"102 zone flag of segment 3", [&](auto& r) { return r.Command102C07C(3); }, -21},
    };
    for (const Call& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(reader), c.result);
    }
    // No refused call reaches the port, so sent() is still empty after the whole table.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(out.empty());

    // The edges themselves are accepted.
    const std::vector<Call> accepted = {
        {"4442 read of 256", [&](auto& r) { return r.Read4442(0, 256, out); }, 256},
        {"4428 write of 1 at 1020", [&](auto& r) { return r.Write4428(1020, {1}); }, 0},
        {"4428 read at 1023", [&](auto& r) { Bytes b; return r.Read4428(1023, 1, b); }, 1},
        {"4442 flags 28 to 31", [&](auto& r) { Bytes f; return r.PRead4442(28, 4, f); }, 0},
        {"24C01 200 + 56", [&](auto& r) { Bytes b; return r.Read24CXX(200, 56, b, 1); }, 0},
        {"24C512 last byte", [&](auto& r) { return r.Write24CXX(65535, {1}, 8); }, 1},
        {"102 last byte", [&](auto& r) { Bytes b; return r.Read102(177, 1, b); }, 0},
        {"102 zone 5 whole", [&](auto& r) { Bytes b; return r.ReadZone102(5, 0, 2, b); }, 0},
    };
    // Successful results differ by method: Read4442 and Read4428 return the output's size (256 and
    // 1 here) and Write24CXX the bytes written, while Write4428, PRead4442, Read24CXX and the 102
    // reads return 0.
    for (const Call& c : accepted) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(reader), c.result);
    }
}

// --- Chunks and partial results ------------------------------------------------------

TEST_F(MemoryFixture, ReadsGoInChunksOf144) {
    Bytes data = {0xEE};
    EXPECT_EQ(reader.Read4442(0, 256, data), 257);  // the output's size
    // 256 bytes go as two chunks: 144 at address 0, then 112 at address 144.
    EXPECT_EQ(reads(), (std::vector<Read>{{0x61, 0, 0, 144}, {0x61, 0, 144, 112}}));
    EXPECT_EQ(data, cat({0xEE}, pattern(256)));

    struct Case {
        const char* what;
        std::function<int(Bytes&)> read;
        std::vector<YkdpAnswer> answers;  // first and second chunk
        int result;
        std::size_t kept;
    };
    // Answers are queued on both 0x61 and 0x6E, so each case works whichever read code its method
    // uses. Read4442 keeps a good first chunk and returns its 144 bytes. Read4428 stops at a short
    // chunk (144 + 10 = 154 of 300 asked). A chunk longer than asked fails with -55, and Read24CXX
    // discards everything on any failing chunk.
    const std::vector<Case> cases = {
        {"4442: second chunk fails, first kept", [&](Bytes& d) { return reader.Read4442(0, 200, d); },
         {{0, pattern(144)}, {0x8A, {}}}, 144, 144},
        {"4442: first chunk fails", [&](Bytes& d) { return reader.Read4442(0, 200, d); }, {{0x8A, {}}}, -55, 0},
        {"4428: a short chunk ends the read", [&](Bytes& d) { return reader.Read4428(100, 300, d); },
         {{0, pattern(144)}, {0, pattern(10)}}, 154, 154},
        {"4428: a chunk longer than asked", [&](Bytes& d) { return reader.PReadData4428(0, 10, d); },
         {{0, pattern(11)}}, -55, 0},
        {"24C: a failing chunk keeps nothing", [&](Bytes& d) { return reader.Read24CXX(0, 200, d, 1); },
         {{0, pattern(144)}, {0x8A, {}}}, -55, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const YkdpAnswer& a : c.answers) {
            queue(0x61, a);
            queue(0x6E, a);
        }
        Bytes d;
        EXPECT_EQ(c.read(d), c.result);
        EXPECT_EQ(d.size(), c.kept);
        // Answers left over would otherwise be handed to the next case's first request.
        queued.clear();
    }
    Bytes none;
    // A zero-length read returns 0.
    EXPECT_EQ(reader.Read4442(10, 0, none), 0);
}

TEST_F(MemoryFixture, WritesGoInChunksOf144) {
    // 300 bytes are cut into 144, 144 and 12, sent at addresses 0, 144 and 288.
    const Bytes data = pattern(300);
    EXPECT_EQ(reader.Write4428(0, data), 0);
    ASSERT_EQ(sent().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = i * 144;
        const std::size_t n = std::min<std::size_t>(144, 300 - at);
        EXPECT_EQ(sent()[i].data, cardData(0x77, 0, static_cast<int>(at), Bytes(data.begin() + at, data.begin() + at + n)));
    }
    // For the same 300 bytes, Write24CXX returns the count written while Write4428 returned 0.
    EXPECT_EQ(reader.Write24CXX(0, data, 3), 300);

    struct Case {
        const char* what;
        std::function<int()> write;
        int code;
        std::vector<YkdpAnswer> answers;
        int result;
    };
    // An empty answer {} is status 0 and counts as a good chunk. Write4442 returns the 144 bytes
    // written before a failure, or -55 if the first chunk fails. Write24CXX returns 288 after two
    // good chunks.
    const std::vector<Case> cases = {
        {"4442: second chunk fails", [&] { return reader.Write4442(0, pattern(200)); }, 0x60, {{}, {0x8A, {}}}, 144},
        {"4442: first chunk fails", [&] { return reader.Write4442(0, pattern(200)); }, 0x60, {{0x8A, {}}}, -55},
        {"24C: third chunk fails", [&] { return reader.Write24CXX(0, data, 3); }, 0x62, {{}, {}, {0x8A, {}}}, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const YkdpAnswer& a : c.answers) queue(c.code, a);
        EXPECT_EQ(c.write(), c.result);
        queued.clear();
    }
    const std::size_t before = sent().size();
    // Empty writes return 0 and send nothing.
    EXPECT_EQ(reader.Write4442(5, {}), 0);
    EXPECT_EQ(reader.Write24CXX(5, {}, 1), 0);
    EXPECT_EQ(sent().size(), before);
}

TEST_F(MemoryFixture, ClosedPort) {
    // With the port closed nothing is sent: the 4442 and 4428 calls give -3, while Read24CXX gives
    // -1.
    port->setOpen(false);
    Bytes out;
    EXPECT_EQ(reader.Read4442(0, 1, out), -3);
    EXPECT_EQ(reader.Write4428(0, {1}), -3);
    EXPECT_EQ(reader.Read24CXX(0, 1, out, 1), -1);
    EXPECT_TRUE(sent().empty());
}

// --- Flags, codes and counters ---------------------------------------------------------

TEST_F(MemoryFixture, ProtectionFlags) {
    // The four flag bytes are read most significant bit first. 0xF0 sets positions 0–3 and clears
    // 4–7, and 0x05 in byte 3 sets positions 29 and 31.
    const Bytes memory = {0xF0, 0x00, 0x00, 0x05};
    struct Case {
        int position;
        int count;
        Bytes flags;
    };
    // Position 3 with count 2 takes bits 3 and 4 of 0xF0, which are 1 and then 0.
    for (const Case& c : {Case{0, 8, {1, 1, 1, 1, 0, 0, 0, 0}}, Case{28, 4, {0, 1, 0, 1}}, Case{3, 2, {1, 0}}}) {
        SCOPED_TRACE(c.position);
        queue(0x74, {0, memory});
        // Flags are appended after the 0x09 already in the output.
        Bytes flags = {0x09};
        EXPECT_EQ(reader.PRead4442(c.position, c.count, flags), 0);
        EXPECT_EQ(flags, cat({0x09}, c.flags));
    }
    // A three-byte answer instead of four fails with -55 and adds nothing.
    queue(0x74, {0, {0xF0, 0x00, 0x00}});
    Bytes flags;
    EXPECT_EQ(reader.PRead4442(0, 8, flags), -55);
    EXPECT_TRUE(flags.empty());
}

TEST_F(MemoryFixture, CountersAndCodeReads) {
    struct Case {
        const char* what;
        std::function<int(int&)> read;
        int code;
        YkdpAnswer answer;
        int result;
        int count;
    };
    // 0x07, with three set bits, gives 3, and 0xFF gives 8. The 102 attempt byte 0xB5 gives 3. A
    // 16-byte erase counter ending 81 FF gives 10, while 15 bytes fail. Every failure leaves count
    // at the -1 set before the call.
    const std::vector<Case> cases = {
        {"4442 counter 07", [&](int& n) { return reader.GetErrorCounter4442(n); }, 0x67, {0, {0x07, 0x11, 0x22, 0x33}}, 0, 3},
        {"4442 counter empty", [&](int& n) { return reader.GetErrorCounter4442(n); }, 0x67, {0, {}}, -55, -1},
        {"4428 counter FF", [&](int& n) { return reader.GetErrorCounter4428(n); }, 0x67, {0, {0xFF}}, 0, 8},
        {"4428 counter empty", [&](int& n) { return reader.GetErrorCounter4428(n); }, 0x67, {0, {}}, -55, -1},
        {"102 attempts B5", [&](int& n) { return reader.GetErrorCounter102(n); }, 0x61, {0, {0xB5}}, 0, 3},
        {"102 attempts empty", [&](int& n) { return reader.GetErrorCounter102(n); }, 0x61, {0, {}}, -55, -1},
        {"102 erase counter", [&](int& n) { return reader.GetEraseCounter102(n); }, 0x61,
         {0, cat(Bytes(14, 0x00), {0x81, 0xFF})}, 0, 10},
        {"102 erase counter of 15", [&](int& n) { return reader.GetEraseCounter102(n); }, 0x61, {0, Bytes(15, 0xFF)}, -55, -1},
        {"counter status", [&](int& n) { return reader.GetErrorCounter4442(n); }, 0x67, {0x8A, {}}, -55, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue(c.code, c.answer);
        int count = -1;
        EXPECT_EQ(c.read(count), c.result);
        EXPECT_EQ(count, c.count);
    }
    // Each counter case before these sends one seven-byte read. Index 4 is therefore the attempt
    // byte, read at segment 0 address 12, and index 6 the erase counter, read as 16 bytes at
    // segment 2 address 160.
    EXPECT_EQ(reads()[4], (Read{0x61, 0, 12, 1}));
    EXPECT_EQ(reads()[6], (Read{0x61, 2, 160, 16}));

    // Security codes read back.
    Bytes code;
    // ReadPassword4442 asks 4 bytes with code 0x65 yet accepts a three-byte answer; a four-byte
    // answer fails with -55.
    queue(0x65, {0, {1, 2, 3}});
    EXPECT_EQ(reader.ReadPassword4442(code), 0);
    EXPECT_EQ(code, (Bytes{1, 2, 3}));
    EXPECT_EQ(reads().back(), (Read{0x65, 0, 0, 4}));
    queue(0x65, {0, {1, 2, 3, 4}});
    EXPECT_EQ(reader.ReadPassword4442(code), -55);
    // ReadPassword4428 returns the code length 2. With nothing queued, the default read at 0x3FE
    // gives FE FF.
    EXPECT_EQ(reader.ReadPassword4428(code), 2);
    EXPECT_EQ(code, pattern(2, 0xFE));
    struct Key {
        std::uint8_t segment;
        Read read;
    };
    // Each key is read from its own segment: segment 0 has two bytes at 10, segment 1 six at 86,
    // segment 2 four at 156.
    for (const Key& k : {Key{0, {0x61, 0, 10, 2}}, Key{1, {0x61, 1, 86, 6}}, Key{2, {0x61, 2, 156, 4}}}) {
        SCOPED_TRACE(static_cast<int>(k.segment));
        Bytes out;
        EXPECT_EQ(reader.ReadPassword102(k.segment, out), 0);
        EXPECT_EQ(reads().back(), k.read);
        EXPECT_EQ(out, pattern(static_cast<std::size_t>(k.read.length), static_cast<std::uint8_t>(k.read.address)));
    }
    // A six-byte buffer is filled with the key at 86, whereas a three-byte buffer was refused with
    // -55.
    Bytes sized(6);
    EXPECT_EQ(reader.ReadPassword102(1, sized), 0);  // already the key's size
    EXPECT_EQ(sized, pattern(6, 86));
}

// --- Card-type probes ---------------------------------------------------------------------

TEST_F(MemoryFixture, CheckCardTypeRunsTheProbes) {
    struct Case {
        const char* what;
        std::vector<YkdpAnswer> reads;  // answers to the probes' reads, in order
        int result;
        std::vector<int> codes;
    };
    // Each probe sends a 0xB3 power cycle and then a 0x61 read. The header 92 23 10 91 returns 31
    // after one probe. Otherwise the 4442 probe follows, and its answer A0 15 returns 21. When
    // both probes fail, one more 0xB3 is sent and the result is -28.
    const std::vector<Case> cases = {
        {"SLE4428 header", {{0, {0x92, 0x23, 0x10, 0x91}}}, 31, {0xB3, 0x61}},
        {"SLE4442 answer", {{0, {0x00, 0x00, 0x00, 0x00}}, {0, {0xA0, 0x15}}}, 21, {0xB3, 0x61, 0xB3, 0x61}},
        {"SLE4442 other first byte", {{0, {0x92, 0x23, 0x10, 0x90}}, {0, {0x82, 0x15}}}, -28,
         {0xB3, 0x61, 0xB3, 0x61, 0xB3}},
        {"no card", {{0x86, {}}, {0x86, {}}}, -28, {0xB3, 0x61, 0xB3, 0x61, 0xB3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const YkdpAnswer& a : c.reads) queue(0x61, a);
        const std::size_t before = sent().size();
        EXPECT_EQ(reader.CheckCardType(), c.result);
        // device->codes() includes the 0xB3 requests; only the codes after the pre-call count are
        // compared.
        const std::vector<int> all = device->codes();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.codes);
        queued.clear();
    }
    // probes[0] is the first case's 4-byte read at 0 with family 0x77 (sent()[1]). probes[2] is
    // the second case's 2-byte read at 6 with family 0x79 (sent()[5], after B3, 61, B3). These
    // indices hold because reads() leaves out the 0xB3 requests.
    const std::vector<Read> probes = reads();
    EXPECT_EQ(probes[0], (Read{0x61, 0, 0, 4}));
    EXPECT_EQ(sent()[1].data[0], 0x77);
    EXPECT_EQ(probes[2], (Read{0x61, 0, 6, 2}));
    EXPECT_EQ(sent()[5].data[0], 0x79);

    // A power cycle the reader refuses ends the identification at once.
    queue(0xB3, {0x8C, {}});
    const std::size_t before = sent().size();
    EXPECT_EQ(reader.CheckCardType(), -6);
    EXPECT_EQ(sent().size(), before + 1);

    // The probes on their own.
    struct Probe {
        std::function<int()> probe;
        YkdpAnswer read;
        int result;
    };
    // Probe4428 with a three-byte header returns -40. Probe4442 returns 0 for 81 15, -26 for 88
    // 16, and -55 when its read fails.
    for (const Probe& p : {Probe{[&] { return reader.Probe4428(); }, {0, {0x92, 0x23, 0x10}}, -40},
                           Probe{[&] { return reader.Probe4442(); }, {0, {0x81, 0x15}}, 0},
                           Probe{[&] { return reader.Probe4442(); }, {0, {0x88, 0x16}}, -26},
                           Probe{[&] { return reader.Probe4442(); }, {0x8A, {}}, -55}}) {
        queue(0x61, p.read);
        EXPECT_EQ(p.probe(), p.result);
    }
}

// --- AT88SC102 ------------------------------------------------------------------------------

TEST_F(MemoryFixture, Read102SplitsAtSegments) {
    struct Case {
        int address;
        int length;
        std::vector<Read> reads;
    };
    // Segments span 0–21, 22–91 and 92–177, and a range is split into one read per segment it
    // touches. For example, 10 + 100 becomes 12 bytes at 10, 70 at 22 and 18 at 92.
    const std::vector<Case> cases = {
        {10, 100, {{0x61, 0, 10, 12}, {0x61, 1, 22, 70}, {0x61, 2, 92, 18}}},
        {0, 22, {{0x61, 0, 0, 22}}},
        {20, 4, {{0x61, 0, 20, 2}, {0x61, 1, 22, 2}}},
        {91, 2, {{0x61, 1, 91, 1}, {0x61, 2, 92, 1}}},
        {100, 78, {{0x61, 2, 100, 78}}},
        {0, 178, {{0x61, 0, 0, 22}, {0x61, 1, 22, 70}, {0x61, 2, 92, 86}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::size_t before = reads().size();
        Bytes data = {0xEE};
        EXPECT_EQ(reader.Read102(c.address, c.length, data), 0);
        const std::vector<Read> all = reads();
        EXPECT_EQ(std::vector<Read>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.reads);
        // The answers, in address order, after what the output held.
        EXPECT_EQ(data, cat({0xEE}, pattern(static_cast<std::size_t>(c.length), static_cast<std::uint8_t>(c.address))));
    }
    // Zone 4 from its start is one read of addresses 92 to 155.
    Bytes zone;
    EXPECT_EQ(reader.ReadZone102(4, 0, 64, zone), 0);
    EXPECT_EQ(reads().back(), (Read{0x61, 2, 92, 64}));

    // A failing segment ends the read with nothing kept; so does an answer
    // of the wrong size.
    for (const YkdpAnswer& bad : {YkdpAnswer{0x8A, {}}, YkdpAnswer{0, pattern(69)}}) {
        // The first segment's 12 bytes are answered correctly, but the second segment fails or
        // answers 69 of 70 bytes. The read stops there with -55 after two requests and discards
        // the good first part.
        queue(0x61, {0, pattern(12, 10)});
        queue(0x61, bad);
        const std::size_t before = sent().size();
        Bytes data;
        EXPECT_EQ(reader.Read102(10, 100, data), -55);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(sent().size(), before + 2);
        queued.clear();
    }
}

TEST_F(MemoryFixture, Write102AndEraseSplitAtSegments) {
    // 30 bytes from 80 cross the boundary at 92: 12 go to segment 1 at 80 and 18 to segment 2 at
    // 92.
    const Bytes data = pattern(30, 0x40);
    EXPECT_EQ(reader.Write102(80, data), 0);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].code, 0x60);
    EXPECT_EQ(sent()[0].data, cardData(0x72, 1, 80, Bytes(data.begin(), data.begin() + 12)));
    EXPECT_EQ(sent()[1].data, cardData(0x72, 2, 92, Bytes(data.begin() + 12, data.end())));

    // Zone 1 offset 6 lands on address 8 of segment 0.
    EXPECT_EQ(reader.WriteZone102(1, 6, {0xA1, 0xA2}), 0);
    EXPECT_EQ(sent().back().data, cardData(0x72, 0, 8, {0xA1, 0xA2}));

    // The 4-byte erase at 20 splits the same way: 2 bytes at 20 in segment 0, then 2 at 22 in
    // segment 1, both with code 0x76.
    EXPECT_EQ(reader.Erase102(20, 4), 0);
    EXPECT_EQ(reads().back(), (Read{0x76, 1, 22, 2}));
    EXPECT_EQ(reads()[reads().size() - 2], (Read{0x76, 0, 20, 2}));
}

TEST_F(MemoryFixture, CodeChangeErasesFirst) {
    struct Case {
        std::uint8_t segment;
        Bytes code;
        int address;
    };
    // Each change first erases the code's bytes with 0x76 and then writes the new code with 0x66,
    // both at the code's address in its own segment.
    for (const Case& c : {Case{0, {0x12, 0x34}, 10}, Case{1, pattern(6), 86}, Case{2, pattern(4), 156}}) {
        SCOPED_TRACE(static_cast<int>(c.segment));
        const std::size_t before = sent().size();
        EXPECT_EQ(reader.ChangePassword102(c.segment, c.code), 0);
        ASSERT_EQ(sent().size(), before + 2);
        EXPECT_EQ(sent()[before].code, 0x76);
        EXPECT_EQ(sent()[before].data, cardData(0x72, c.segment, c.address, length16(static_cast<int>(c.code.size()))));
        EXPECT_EQ(sent()[before + 1].code, 0x66);
        EXPECT_EQ(sent()[before + 1].data, cardData(0x72, c.segment, c.address, c.code));
    }
    // When the erase fails, -55 is returned and the write is never sent.
    queue(0x76, {0x8A, {}});
    const std::size_t before = sent().size();
    EXPECT_EQ(reader.ChangePassword102(0, {0x12, 0x34}), -55);
    EXPECT_EQ(sent().size(), before + 1);
}

TEST_F(MemoryFixture, ZoneFlagsClearTheirBit) {
    struct Case {
        const char* what;
        std::function<int()> call;
        Bytes first;       // first byte of the segment as read
        int address;
        Bytes written;     // empty: nothing written back
    };
    // C07B clears bit 7 of a segment's first byte (C1 becomes 41) and C07C clears bit 6 (FF
    // becomes BF). When the bit is already clear, only the read is sent. Segment 1 starts at 22
    // and segment 2 at 92.
    const std::vector<Case> cases = {
        {"C07B segment 1, bit 7 set", [&] { return reader.Command102C07B(1); }, {0xC1}, 22, {0x41}},
        {"C07B segment 2, bit 7 clear", [&] { return reader.Command102C07B(2); }, {0x7F}, 92, {}},
        {"C07C segment 2, bit 6 set", [&] { return reader.Command102C07C(2); }, {0xFF}, 92, {0xBF}},
        {"C07C segment 1, bit 6 clear", [&] { return reader.Command102C07C(1); }, {0x80}, 22, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue(0x61, {0, c.first});
        const std::size_t before = sent().size();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(sent().size(), before + (c.written.empty() ? 1 : 2));
        // The first request is always a one-byte read at the segment start; its segment is derived
        // from that address.
        EXPECT_EQ(sent()[before].data, cardData(0x72, static_cast<std::uint8_t>(c.address == 22 ? 1 : 2), c.address, length16(1)));
        if (!c.written.empty()) {
            EXPECT_EQ(sent().back().code, 0x60);
            EXPECT_EQ(sent().back().data, cardData(0x72, static_cast<std::uint8_t>(c.address == 22 ? 1 : 2), c.address, c.written));
        }
    }
    // An empty answer to that read fails with -55.
    queue(0x61, {0, {}});
    EXPECT_EQ(reader.Command102C07B(1), -55);
}
