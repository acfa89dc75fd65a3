// Identity cards end to end: the exported ykIDCard functions against the
// virtual reader's identity module on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "IdCardModule.h"
#include "PtyReader.h"
#include "ykReader.h"

namespace {

using ykvr::Bytes;
using ykvr::IdCardModule;

using e2e::hexUtf16;

struct Card {
    std::string name, sex, nation, birth, address, number, department, expireDay, passNumber, policeNumber,
        certType;
};

Card current() {
    return {ykIDCardQueryName(),       ykIDCardQuerySex(),        ykIDCardQueryNation(),
            ykIDCardQueryBirth(),      ykIDCardQueryAddress(),    ykIDCardQueryNumber(),
            ykIDCardQueryDepartment(), ykIDCardQueryExpireDay(),  ykIDCardQueryPassNumber(),
            ykIDCardQueryPoliceNumber(), ykIDCardQueryCertType()};
}

void expectCard(const Card& got, const Card& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.sex, want.sex);
    EXPECT_EQ(got.nation, want.nation);
    EXPECT_EQ(got.birth, want.birth);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.department, want.department);
    EXPECT_EQ(got.expireDay, want.expireDay);
    EXPECT_EQ(got.passNumber, want.passNumber);
    EXPECT_EQ(got.policeNumber, want.policeNumber);
    EXPECT_EQ(got.certType, want.certType);
}

// The sample cards of the virtual reader, as the library must decode them.
const Card kResident{"205F094E",
                     "1",
                     "01",
                     "19900101",
                     hexUtf16(u"\u793A\u4F8B\u7701\u6837\u672C\u5E02\u6D4B\u8BD5\u8DEF1\u53F7", 70),
                     "999999199001010016",
                     hexUtf16(u"\u6837\u672C\u5E02\u516C\u5B89\u5C40", 30),
                     "2015010120350101",
                     "",
                     "",
                     " "};
const Card kForeigner{"41004E004E004100",  // "ANNA", cut at the space
                      "2",
                      "CAN",
                      "19850315",
                      "",
                      "CAN999850315021",
                      "\xB9\xAB\xB0\xB2\xB2\xBF/Ministry of Public Security",
                      "2020010120300101",
                      "",
                      "",
                      "I"};
const Card kPermit{"4E67DB56",
                   "1",
                   "",
                   "19920202",
                   hexUtf16(u"\u793A\u4F8B\u533A\u6837\u672C\u8857" u"8\u53F7", 70),
                   "999999199202020021",
                   hexUtf16(u"\u6837\u672C\u5E02\u516C\u5B89\u5C40", 30),
                   "2019010120240101",
                   "480039003900300030003000300030003100",
                   "30003700",
                   "J"};

// The virtual reader with its identity module, opened as the current device.
class IdCardE2E : public ::testing::Test {
protected:
    // Order matters here: the module is added before ykDevOpen so the reader can answer from the
    // first command, and the log is cleared after the open so that tests count only the commands
    // their own calls cause. A failing ASSERT in SetUp stops the test before its body runs.
    void SetUp() override {
        pty = std::make_unique<ykvr::PtyReader>();
        module = std::make_shared<IdCardModule>();
        vr().addModule(module);
        ASSERT_EQ(ykDevOpen(pty->path().c_str(), e2e::kAnswerDriven, &handle), 0);
        vr().clearLog();
    }
    void TearDown() override {
        // handle stays 0 when the open failed, so the close is skipped then. The pseudo-terminal
        // is reset only after the close, so the reader still exists while the library closes its
        // handle.
        if (handle != 0) ykDevClose(static_cast<int64_t>(handle));
        pty.reset();
    }
    // Gives the tests the virtual reader behind the pseudo-terminal, for reading its command log
    // and injecting faults.
    ykvr::VirtualReader& vr() { return pty->reader(); }

    // One pass as an application makes it.
    int pass() {
        // Clearing first means the fields checked after a pass can only come from this pass's
        // read. A negative request result ends the pass early. The select result is ignored, and
        // the read result becomes the result of the pass.
        ykIDCardClearData();
        const int request = ykIDCardRequest();
        if (request < 0) return request;
        ykIDCardSelect();
        return ykIDCardRead();
    }

    // Owns the reader for the fixture's lifetime. The module is shared with the reader, which was
    // given it by addModule, so tests can change the card state through this pointer.
    std::unique_ptr<ykvr::PtyReader> pty;
    std::shared_ptr<IdCardModule> module;
    uint64_t handle = 0;
};

}  // namespace

// Four passes: the module hands out its three sample cards in turn and starts again with the first
// after the third. The photo stays empty on every pass.
TEST_F(IdCardE2E, ReadsTheSampleCardsInTurn) {
    EXPECT_EQ(ykIDCardOpen(), 0);
    const Card* expected[] = {&kResident, &kForeigner, &kPermit, &kResident};
    for (const Card* want : expected) {
        // Labels failures with the expected card type: " ", "I", "J" and then " " again.
        SCOPED_TRACE(want->certType);
        ASSERT_EQ(pass(), 0);
        expectCard(current(), *want);
        EXPECT_STREQ(ykIDCardQueryPic(), "");
    }
    EXPECT_EQ(ykIDCardClose(), 0);
    std::vector<std::uint16_t> codes;
    for (const auto& c : vr().commands()) codes.push_back(c.code);
    const std::vector<std::uint16_t> onePass{0xC168, 0xC169, 0xC16A};
    // 12 commands is 4 passes × 3, so ykIDCardOpen and ykIDCardClose add no commands to the log.
    ASSERT_EQ(codes.size(), 12u);
    // i % 3 picks the step within a pass: for example, i = 7 gives onePass[1] = 0xC169, the select
    // of the third pass.
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], onePass[i % 3]);
    for (const auto& c : vr().commands()) EXPECT_TRUE(c.data.empty());
}

// Reads the first sample card directly with ykIDCardRead, without request or select, then runs
// each fault against a reader that already holds that card.
TEST_F(IdCardE2E, FailedReadsKeepThePreviousCard) {
    ASSERT_EQ(ykIDCardRead(), 0);  // the resident card
    expectCard(current(), kResident);

    // Answers with a well-formed module frame around a given payload.
    auto answerWith = [](std::vector<int> lengths, std::size_t body) {
        Bytes p;
        for (int n : lengths) {
            // High byte first: 1024 becomes 0x04 then 0x00.
            p.push_back(static_cast<std::uint8_t>(n >> 8));
            p.push_back(static_cast<std::uint8_t>(n));
        }
        p.resize(p.size() + body, 0x31);
        return IdCardModule::moduleAnswer(p);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int rc;
    };
    const std::vector<Case> cases = {
        {"lengths one byte over", [&] { vr().failCode(0xC16A, 0, answerWith({256, 1024}, 1279)); }, -63},
        {"lengths one byte under", [&] { vr().failCode(0xC16A, 0, answerWith({256, 1024}, 1281)); }, -63},
        {"text record of 255 bytes", [&] { vr().failCode(0xC16A, 0, answerWith({255, 1024}, 1279)); }, -63},
        {"answer of 11 bytes", [&] { vr().failCode(0xC16A, 0, Bytes(11, 0x31)); }, -63},
        {"card does not answer", [&] { module->setState(IdCardModule::CardState::Unreadable); }, -64},
        {"no card", [&] { module->setState(IdCardModule::CardState::NoCard); }, -28},
        {"module status", [&] { vr().failCode(0xC16A, 0x8000); }, -23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // After each case, clearFaults and the reset to Present stop the arranged fault from
        // reaching the next case.
        c.arrange();
        EXPECT_EQ(ykIDCardRead(), c.rc);
        // A failed read leaves every stored field as the resident card, whatever the error code.
        expectCard(current(), kResident);
        vr().clearFaults();
        module->setState(IdCardModule::CardState::Present);
    }
    // 8 reads = the first read plus one per case, so the read command goes out even when the
    // library then rejects the answer or finds no card.
    EXPECT_EQ(vr().count(0xC16A), cases.size() + 1);

    // Clearing empties everything but the card type.
    EXPECT_EQ(ykIDCardClearData(), 0);
    // A default Card has every field empty, so only certType needs setting to match what the clear
    // keeps.
    Card cleared;
    cleared.certType = " ";
    expectCard(current(), cleared);
    EXPECT_STREQ(ykIDCardQueryPic(), "");
    // The next read replaces the type too (the module moved on).
    ASSERT_EQ(ykIDCardRead(), 0);
    expectCard(current(), kForeigner);
}

// A failed ykDevOpen leaves no current device. The identity calls then return -11, send nothing
// and keep the stored card.
TEST_F(IdCardE2E, NoCurrentDeviceGivesInvalidHandle) {
    ASSERT_EQ(ykIDCardRead(), 0);
    const std::size_t sent = vr().commands().size();

    uint64_t other = 77;
    ASSERT_LT(ykDevOpen("/nonexistent/yk-reader", "115200", &other), 0);
    // The failed open leaves no current device although ours is still open.
    EXPECT_EQ(ykIDCardRequest(), -11);
    EXPECT_EQ(ykIDCardSelect(), -11);
    EXPECT_EQ(ykIDCardRead(), -11);
    expectCard(current(), kResident);
    EXPECT_EQ(vr().commands().size(), sent);

    // The reader that was current and then closed.
    uint64_t again = 0;
    // A second handle on the same pseudo-terminal becomes current. Closing it leaves no current
    // device, even though the fixture's handle is still open until TearDown.
    ASSERT_EQ(ykDevOpen(pty->path().c_str(), "115200", &again), 0);
    ASSERT_EQ(ykDevClose(static_cast<int64_t>(again)), 0);
    EXPECT_EQ(ykIDCardRead(), -11);
    EXPECT_EQ(ykIDCardRequest(), -11);
    expectCard(current(), kResident);
}

// Each of these entry points returns a fixed result: -23, 0, or nothing for the void photo
// getters. None of them sends a command, changes the stored card or writes to the buffers it is
// given.
TEST_F(IdCardE2E, FixedResultEntryPointsTouchNothing) {
    ASSERT_EQ(ykIDCardRead(), 0);
    const std::size_t sent = vr().commands().size();
    // These starting values are checked at the end, which shows that no call wrote through its
    // output pointers; this includes ykIDCardGetErrorText, which returns 0.
    char buffer[64] = "unchanged";
    unsigned char bytes[4] = {1, 2, 3, 4};
    int length = 9;
    EXPECT_EQ(ykIDCardReadSamA(buffer), -23);
    EXPECT_EQ(ykIDCardReadNoSame(), -23);
    EXPECT_EQ(ykIDCardReadAll(), -23);
    EXPECT_EQ(ykIDCardReadAllNoSame(), -23);
    EXPECT_EQ(ykIDCardReadAppendMsg(buffer), -23);
    EXPECT_EQ(ykIDCardQueryFingerprintFile("/tmp/yk-finger"), -23);
    EXPECT_EQ(iReadIDCard(), -23);
    EXPECT_EQ(ykIDCardQueryPhotoFile("/tmp/yk-photo.bmp"), 0);
    EXPECT_EQ(ykIDCardGetErrorText(-28, buffer), 0);
    iGetPhotobuf(bytes, &length);
    iGetPhotobufbmp(bytes, &length);
    iGetPhotobufjpg(bytes, &length);
    iGetPhotobuffilebmp("/tmp/yk-photo.bmp");
    iGetPhotobuffilejpg("/tmp/yk-photo.jpg");
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(length, 9);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(vr().commands().size(), sent);
    expectCard(current(), kResident);
}
