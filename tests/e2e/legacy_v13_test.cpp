// The legacy-style yk_ic_, ic_KeyPad and sxsmk_ functions end to end: the
// argument shaping they do on YKRP readers (seen in the virtual reader's
// command log) and the YKDP reader's own entries they reach instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "MifareClassic.h"
#include "PinPadModule.h"
#include "YkdpReader.h"
#include "e2e/E2eSupport.h"
#include "ykReader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// YKRP command codes.
constexpr std::uint16_t kAuthLoadedKey = 0xC150;
constexpr std::uint16_t kLoadKey = 0xC151;
constexpr std::uint16_t kMasterKey = 0x0095;
constexpr std::uint16_t kWorkKey = 0x0096;
constexpr std::uint16_t kResetSeat0 = 0xC030;  // + 0x100 per seat

const Bytes kUid{0x12, 0x34, 0x56, 0x78};
// Eight bytes, so yk_ic_InstallKbKey sends 08 as the key length before them.
const Bytes kKey(8, 0x11);

class LegacyV13 : public e2e::VirtualReaderTest {
protected:
    // Adds both card modules and a PIN pad, then places a card with kUid in the field.
    void configure(ykvr::VirtualReader& v) override {
        v.addModule(seats);
        v.addModule(field);
        v.addModule(std::make_shared<ykvr::PinPadModule>());
        field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, kUid));
    }

    std::shared_ptr<ykvr::CpuCardModule> seats = std::make_shared<ykvr::CpuCardModule>();
    std::shared_ptr<ykvr::ContactlessModule> field = std::make_shared<ykvr::ContactlessModule>();
};

}  // namespace

TEST_F(LegacyV13, AuthenticationModeChoosesTheKey) {
    uint64_t number = 0;
    ASSERT_EQ(yk_ic_Card(h(), 0, &number), 0);
    EXPECT_EQ(number, 0x78563412u) << "serial number, least significant byte first";

    // Only key B of sector 1 is loaded (mode 4); key A stays missing.
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Mode 4 loads key B into sector 1, and the load command's first two data bytes are 01 01.
    ASSERT_EQ(yk_ic_LoadKey(h(), 4, 1, key), 0);
    const auto loads = vr().commands(kLoadKey);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(Bytes(loads[0].data.begin(), loads[0].data.begin() + 2), (Bytes{0x01, 0x01}));

    struct Case {
        int mode;
        std::uint8_t keyType;
        bool authenticates;
    };
    // Modes 3 and 0 send key type 0, while 4 and 0x104 send key type 1. Every attempt reaches the
    // reader once, and only key B succeeds, since key A is not loaded yet.
    for (const Case& c : {Case{4, 1, true}, Case{0x104, 1, true}, Case{3, 0, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(c.mode);
        vr().clearLog();
        const int rc = yk_ic_Authentication(h(), c.mode, 1);
        const auto auths = vr().commands(kAuthLoadedKey);
        ASSERT_EQ(auths.size(), 1u);
        EXPECT_EQ(auths[0].data.at(0), c.keyType);
        if (c.authenticates) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_LT(rc, 0);
        }
    }

    // With key A loaded as well (modes 0 to 3), mode 3 authenticates and
    // the sector can be written and read back.
    ASSERT_EQ(yk_ic_LoadKey(h(), 2, 1, key), 0);
    ASSERT_EQ(yk_ic_Authentication(h(), 3, 1), 0);
    Bytes block(16);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(0xA0 + i);
    // Block 4 lies in sector 1, the sector just authenticated.
    ASSERT_EQ(yk_ic_WriteMifare(h(), 4, block.data()), 0);
    unsigned char back[16] = {};
    ASSERT_EQ(yk_ic_ReadMifare(h(), 4, back), 0);
    EXPECT_EQ(Bytes(back, back + 16), block);
}

TEST_F(LegacyV13, InstallKbKeyKindChoosesTheKeySlot) {
    struct Case {
        int kind;
        std::uint16_t code;
        Bytes indexes;  // the data bytes before the key length
    };
    // The data is the index bytes, then the key length, then the key. Kind 0 loads the master key
    // with 00, kind 1 the work key with 00 00 and kind 2 with 00 01, and kind 7 is sent like kind
    // 2. For example, kind 2 sends 00 01 08 followed by eight 11 bytes.
    const std::vector<Case> cases = {
        {0, kMasterKey, {0x00}},
        {1, kWorkKey, {0x00, 0x00}},
        {2, kWorkKey, {0x00, 0x01}},
        {7, kWorkKey, {0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        vr().clearLog();
        EXPECT_EQ(yk_ic_InstallKbKey(h(), c.kind, static_cast<int>(kKey.size()), kKey.data()), 0);
        // One command per install, and it carries the expected code.
        ASSERT_EQ(vr().commands().size(), 1u);
        const auto sent = vr().commands(c.code);
        ASSERT_EQ(sent.size(), 1u);
        Bytes expected = c.indexes;
        expected.push_back(static_cast<unsigned char>(kKey.size()));
        expected.insert(expected.end(), kKey.begin(), kKey.end());
        EXPECT_EQ(sent[0].data, expected);
    }
}

TEST_F(LegacyV13, SxsmkResetSlotMapping) {
    // Each pair is an sxsmk slot and the seat it reaches. Slot 0 keeps seat 0, while slots 1, 2, 4
    // and 5 go to seats 2, 3, 5 and 1. 0x10002 counts by its low 16 bits as 2. The reset code is
    // 0xC030 plus 0x100 per seat.
    const std::vector<std::pair<int, int>> slots = {{5, 1}, {2, 3}, {0, 0}, {1, 2}, {4, 5}, {0x10002, 3}};
    for (const auto& [slot, seat] : slots) {
        SCOPED_TRACE(slot);
        vr().clearLog();
        // length starts at -1, so a call that never writes it fails the size check.
        int16_t length = -1;
        unsigned char atr[33] = {};
        const int rc = sxsmk_reset(h(), slot, 0, &length, atr);
        ASSERT_EQ(vr().commands().size(), 1u);
        EXPECT_EQ(vr().commands(static_cast<std::uint16_t>(kResetSeat0 + 0x100 * seat)).size(), 1u);
        // Only the seat 0 reset has its answer checked: the user card's ATR, with length set to
        // its size.
        if (seat == 0) {
            ASSERT_EQ(rc, 0);
            const Bytes expected = ykvr::IsoCard::userCard().atr();
            ASSERT_EQ(length, static_cast<int16_t>(expected.size()));
            EXPECT_EQ(Bytes(atr, atr + length), expected);
        }
    }
}

TEST_F(LegacyV13, YkdpOnlyFunctionsRefuseOtherReaders) {
    unsigned char out[64] = {};
    int16_t length = 0;
    const unsigned char data[8] = {};
    // Both answer -23 on this YKRP reader and send nothing; a handle 1000 past the open one
    // answers -11.
    EXPECT_EQ(yk_ic_CreatMacData(h(), 8, data, out), -23);
    EXPECT_EQ(sxsmk_getDes(h(), 0, 0, 0, 8, data, &length, out), -23);
    EXPECT_TRUE(vr().commands().empty());
    EXPECT_EQ(yk_ic_Authentication(h() + 1000, 4, 1), -11);
    EXPECT_EQ(sxsmk_reset(h() + 1000, 0, 0, &length, out), -11);
}

// The YKDP reader runs its own entries: the log of the virtual YKDP reader
// shows the command of each, with the caller's parameter bytes.
TEST(LegacyV13Ykdp, EntriesOfTheYkdpReader) {
    ykvr::YkdpPtyReader pty;
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), 0);
    const int64_t h = static_cast<int64_t>(handle);
    // Every entry's data starts with these five bytes, followed by the caller's parameters in
    // order: yk_ic_Authentication(h, 4, 1) sends 80 00 00 00 00 04 01 under code 0x52.
    const Bytes header{0x80, 0x00, 0x00, 0x00, 0x00};
    auto withHeader = [&](Bytes tail) {
        Bytes d = header;
        d.insert(d.end(), tail.begin(), tail.end());
        return d;
    };
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[300] = {};
    int16_t length = 0;

    struct Case {
        const char* name;
        std::function<void()> call;
        std::uint8_t code;
        Bytes sent;
    };
    // CreatMacData sends the length 8 as 00 08 before the data, and InstallKbKey sends it as one
    // byte 08. sxsmk_getDes sends its three parameters and the data without the length.
    const std::vector<Case> cases = {
        {"yk_ic_Authentication", [&] { yk_ic_Authentication(h, 4, 1); }, 0x52, withHeader({0x04, 0x01})},
        {"yk_ic_InstallKbKey", [&] { yk_ic_InstallKbKey(h, 2, 8, data); }, 0x55,
         withHeader({0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"yk_ic_LcdClrScrn", [&] { yk_ic_LcdClrScrn(h, 3); }, 0x53, withHeader({0x03})},
        {"yk_ic_CreatMacData", [&] { yk_ic_CreatMacData(h, 8, data, out); }, 0x56,
         withHeader({0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"sxsmk_getDes", [&] { sxsmk_getDes(h, 1, 2, 3, 8, data, &length, out); }, 0x46,
         withHeader({0x01, 0x02, 0x03, 1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so commands(code) finds only this call's command.
        pty.reader().clearLog();
        c.call();
        const auto sent = pty.reader().commands(c.code);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].data, c.sent);
    }

    // sxsmk_reset slot 2 resets the reader's slot 3: security-module seat 2.
    pty.reader().insertCpuCard(2, ykvr::IsoCard::samCard(2));
    pty.reader().clearLog();
    ASSERT_EQ(sxsmk_reset(h, 2, 0, &length, out), 0);
    // Code 0x20 with first byte 0x22 addresses seat index 2, and the ATR returned is that of
    // samCard(2) inserted there.
    const auto resets = pty.reader().commands(0x20);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].data.at(0), 0x22);
    EXPECT_EQ(Bytes(out, out + length), ykvr::IsoCard::samCard(2).atr());
    ykDevClose(h);
}
