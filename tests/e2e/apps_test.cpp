// Card applications end to end: social-security, health and bank cards
// read through the exported functions from the virtual reader's
// application card images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppCards.h"
#include "E2eSupport.h"
#include "ykReader.h"

namespace {

using e2e::VirtualReaderTest;
using ykvr::Bytes;
namespace cards = ykvr::appcards;
using cards::Generation;

// Command code the virtual reader counts; the slot-one test expects exactly one of it after
// reading a card in slot 1.
constexpr std::uint16_t kPowerDownSeat1 = 0xC132;

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Options of a card image with some fields set.
template <typename Options, typename Set>
Options with(Set set) {
    // Starts from default options and lets the lambda change only the fields a case is about, so
    // each table row states just its difference.
    Options o;
    set(o);
    return o;
}
using SsOptions = cards::SocialSecurityOptions;
using ModuleOptions = cards::SecurityModuleOptions;
using HealthOptions = cards::HealthOptions;
using BankOptions = cards::BankOptions;

// The four outputs of a social-security read, cleared as callers do.
struct SsOutputs {
    char cardNumber[256];
    char ssNumber[32];
    char name[64];
    // Starts at -1 so a failure that writes 0 can be told apart from an output that was never
    // touched.
    int sex = -1;
    // Zeroed buffers make EXPECT_STREQ against "" meaningful, and they let cardNumberBytes compare
    // bytes past the written text.
    SsOutputs() {
        std::memset(cardNumber, 0, sizeof cardNumber);
        std::memset(ssNumber, 0, sizeof ssNumber);
        std::memset(name, 0, sizeof name);
    }
    Bytes cardNumberBytes(std::size_t n) const { return Bytes(cardNumber, cardNumber + n); }
};

// Record 7 of the sample card: 9 characters and 3 zero bytes.
Bytes sampleCardNumber() {
    Bytes b = textBytes(cards::kSocialSecurityCardNumber);
    b.resize(12, 0);
    return b;
}

const std::string kNameHex = "B2E2CAD4";  // 测试 in GB2312

struct SocialSecurityTest : VirtualReaderTest {
    int read1(SsOutputs& o) { return ykReadSSCardInfo(h(), o.cardNumber, o.ssNumber, o.name, &o.sex); }
    int read2(SsOutputs& o) { return ykReadSSCardInfo2(h(), o.cardNumber, o.ssNumber, o.name, &o.sex); }
};

TEST_F(SocialSecurityTest, SecondGenerationCardWithBothFunctions) {
    const auto setup = cards::installSocialSecurity(vr(), Generation::Second, 0, with<SsOptions>([](auto& o) { o.sex = '2'; }));
    SsOutputs first;
    ASSERT_EQ(read1(first), 0);
    // The first function is checked for a zero byte after the 12 record bytes, so 13 bytes are
    // compared. It gives the name as raw GB2312 bytes plus a terminator, while the second gives
    // kNameHex text.
    EXPECT_EQ(first.cardNumberBytes(13), [] { Bytes b = sampleCardNumber(); b.push_back(0); return b; }());
    EXPECT_STREQ(first.ssNumber, cards::kSocialSecurityNumber.c_str());
    EXPECT_EQ(Bytes(first.name, first.name + 5), (Bytes{0xB2, 0xE2, 0xCA, 0xD4, 0x00}));
    EXPECT_EQ(first.sex, 2);

    SsOutputs second;
    ASSERT_EQ(read2(second), 0);
    EXPECT_EQ(second.cardNumberBytes(12), sampleCardNumber());
    EXPECT_STREQ(second.ssNumber, cards::kSocialSecurityNumber.c_str());
    EXPECT_STREQ(second.name, kNameHex.c_str());
    EXPECT_EQ(second.sex, 2);
    EXPECT_TRUE(setup.log->exchanges(cards::kSecurityModuleLabel).empty()) << "no module for a 2.0 card";
}

TEST_F(SocialSecurityTest, ThirdGenerationCardIsAuthenticatedWithTheModule) {
    const auto setup = cards::installSocialSecurity(vr(), Generation::Third);
    SsOutputs o;
    ASSERT_EQ(read2(o), 0);
    EXPECT_EQ(o.cardNumberBytes(12), sampleCardNumber());
    EXPECT_STREQ(o.name, kNameHex.c_str());
    EXPECT_EQ(o.sex, 1);

    // Level 3 with the card, city and province factors and the second
    // challenge, extended to 16 bytes for module variant 2.
    const auto preparations = setup.log->keyPreparations();
    ASSERT_EQ(preparations.size(), 1u);
    EXPECT_EQ(preparations[0].p1, 0x67);
    const Bytes atr = cards::socialSecurityAtr(Generation::Third);
    // The expected preparation data is 40 bytes: the ATR's last 8 bytes, two 8-byte factors, the
    // second challenge's first 8 response bytes, then 8 zeros.
    Bytes expected(atr.end() - 8, atr.end());
    for (const char* factor : {"999901sx", "990000sh"}) {
        const Bytes f = textBytes(factor);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    const auto challenges = setup.log->apdus(cards::kSocialSecurityLabel, 0x84);
    ASSERT_EQ(challenges.size(), 2u);
    const auto exchanges = setup.log->exchanges(cards::kSocialSecurityLabel);
    Bytes second;
    for (const auto& e : exchanges) {
        // Each 0x84 exchange overwrites second, so after the loop it holds the later of the two
        // challenges counted above.
        if (e.apdu.size() > 1 && e.apdu[1] == 0x84) second.assign(e.response.begin(), e.response.begin() + 8);
    }
    expected.insert(expected.end(), second.begin(), second.end());
    expected.resize(expected.size() + 8, 0);
    EXPECT_EQ(preparations[0].data, expected);
}

TEST_F(SocialSecurityTest, ThirdGenerationFailures) {
    struct Case {
        const char* what;
        ModuleOptions module;
        int expected;
        std::size_t preparations;
    };
    // The preparations column counts levels tried: accepting level 2 means level 3 then 2 (two),
    // and accepting level 0 means 3, 2, 1, 0 (four).
    const std::vector<Case> cases = {
        {"module accepts level 2", with<ModuleOptions>([](auto& o) { o.acceptLevel = 2; }), 0, 2},
        {"module accepts level 0", with<ModuleOptions>([](auto& o) { o.acceptLevel = 0; }), 0, 4},
        // Refusing every level: level 3, then levels 2, 1, 0 twice; the
        // module then has no key and gives no cryptogram.
        {"module refuses every level", with<ModuleOptions>([](auto& o) { o.refuseAll = true; }), -13, 7},
        {"module gives no cryptogram", with<ModuleOptions>([](auto& o) { o.noCryptogram = true; }), -13, 1},
        {"terminal of another region", with<ModuleOptions>([](auto& o) {
             // Unlike the first case, this expects -58 after one preparation, although level 2 is
             // accepted; the terminal number alone ends the read.
             o.terminalNumber = {0x11, 0x22, 0x33, 0, 0, 1};
             o.acceptLevel = 2;
         }), -58, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto setup = cards::installSocialSecurity(vr(), Generation::Third, 0, {}, c.module);
        SsOutputs o;
        EXPECT_EQ(read2(o), c.expected);
        EXPECT_EQ(setup.log->keyPreparations().size(), c.preparations);
        // A failed authenticated read is checked to leave sex at 0 and the name empty.
        if (c.expected < 0) {
            EXPECT_EQ(o.sex, 0);
            EXPECT_STREQ(o.name, "");
        }
    }
}

TEST_F(SocialSecurityTest, OutputsReadBeforeAFailureStay) {
    // The earlier-generation function does not authenticate: a 3.0 card
    // reads its card number, then refuses the holder records.
    cards::installSocialSecurity(vr(), Generation::Third);
    SsOutputs o;
    // The card number written before the refusal stays, while ssNumber is empty and sex is 0.
    EXPECT_EQ(read1(o), -69);
    EXPECT_EQ(o.cardNumberBytes(12), sampleCardNumber());
    EXPECT_STREQ(o.ssNumber, "");
    EXPECT_EQ(o.sex, 0);

    cards::installSocialSecurity(vr(), Generation::Second, 0, with<SsOptions>([](auto& o) { o.select = cards::SelectAnswer::NotFound; }));
    SsOutputs refused;
    EXPECT_EQ(read2(refused), -69);
    // With the directory not found, the first byte of the card number is still zero, so nothing
    // was written.
    EXPECT_EQ(refused.cardNumberBytes(1), Bytes{0});
}

TEST_F(SocialSecurityTest, CardVariants) {
    // 6C 0C to the card number: asked again with Le 0C.
    auto setup = cards::installSocialSecurity(vr(), Generation::Second, 0, with<SsOptions>([](auto& o) { o.cardNumberWrongLength = true; }));
    SsOutputs o;
    ASSERT_EQ(read2(o), 0);
    const auto reads = setup.log->apdus(cards::kSocialSecurityLabel, 0xB2);
    bool retried = false;
    // The retry is expected to repeat the record 7 read with Le 0x0C, the 12-byte length the
    // card's 6C 0C named.
    for (const Bytes& apdu : reads) retried |= apdu == Bytes{0x00, 0xB2, 0x07, 0x28, 0x0C};
    EXPECT_TRUE(retried);
    // This variant's card number is nine characters, with zeros after it.
    EXPECT_EQ(o.cardNumberBytes(11), (Bytes{'X', '9', '9', '9', '1', '2', '3', '4', '5', 0, 0}));

    // A short answer to reset: its bytes end the card factor behind zeros.
    setup = cards::installSocialSecurity(vr(), Generation::Third, 0, with<SsOptions>([](auto& o) { o.shortAtr = true; }));
    SsOutputs shortAtr;
    ASSERT_EQ(read2(shortAtr), 0);
    const auto preparations = setup.log->keyPreparations();
    ASSERT_EQ(preparations.size(), 1u);
    // The five short-ATR bytes sit right-aligned in the 8-byte card factor, behind three zero
    // bytes.
    EXPECT_EQ(Bytes(preparations[0].data.begin(), preparations[0].data.begin() + 8),
              (Bytes{0, 0, 0, 0x3B, 0x61, 0x00, 0x00, 0x53}));

    // A card answering the first SELECT with 90 00 works with module variant 1.
    setup = cards::installSocialSecurity(vr(), Generation::Third, 0, with<SsOptions>([](auto& o) {
                                             o.moduleVariant = 1;
                                             o.select = cards::SelectAnswer::Ok;
                                         }));
    SsOutputs direct;
    ASSERT_EQ(read2(direct), 0);
    ASSERT_EQ(setup.log->keyPreparations().size(), 1u);
    // 32 bytes = 8 card factor + two 8-byte region factors + 8-byte challenge, with none of the
    // zero padding variant 2 gets.
    EXPECT_EQ(setup.log->keyPreparations()[0].data.size(), 32u) << "8-byte challenge for variant 1";
}

TEST_F(SocialSecurityTest, CardInSlotOneWhenSlotZeroIsEmpty) {
    cards::installSocialSecurity(vr(), Generation::Second, 1);
    SsOutputs o;
    ASSERT_EQ(read2(o), 0);
    EXPECT_STREQ(o.ssNumber, cards::kSocialSecurityNumber.c_str());
    // After the read, seat 1 is checked to have been powered down exactly once.
    EXPECT_EQ(vr().count(kPowerDownSeat1), 1u);
}

TEST_F(VirtualReaderTest, ApplicationArgumentsAreCheckedFirst) {
    cards::installSocialSecurity(vr(), Generation::Second);
    char buf[64];
    int sex = 0;
    // A null output is -8 before any command reaches the reader, as the empty command log below
    // confirms.
    EXPECT_EQ(ykReadSSCardInfo(h(), buf, buf, buf, nullptr), -8);
    EXPECT_EQ(ykReadSSCardInfo2(h(), nullptr, buf, buf, &sex), -8);
    EXPECT_EQ(ykReadJKCardInfo(h(), nullptr), -8);
    EXPECT_EQ(SIReaderBankCard(h(), nullptr), -8);
    EXPECT_TRUE(vr().commands().empty());
    // An unknown handle gives -11 even with valid outputs.
    EXPECT_EQ(ykReadSSCardInfo(h() + 1000, buf, buf, buf, &sex), -11);
    EXPECT_EQ(SIReaderBankCard(h() + 1000, buf), -11);
}

TEST_F(VirtualReaderTest, HealthCardFields) {
    cards::installHealth(vr());
    char text[4096];
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(ykReadJKCardInfo(h(), text), static_cast<int>(cards::kHealthOutput.size()));
    EXPECT_EQ(std::string(text), cards::kHealthOutput);

    struct Case {
        const char* what;
        HealthOptions options;
        int expected;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"directory answered 90 00", with<HealthOptions>([](auto& o) { o.select = cards::SelectAnswer::Ok; }), static_cast<int>(cards::kHealthOutput.size()),
         cards::kHealthOutput},
        {"directory not found", with<HealthOptions>([](auto& o) { o.select = cards::SelectAnswer::NotFound; }), -69, ""},
        {"record 4 missing", with<HealthOptions>([](auto& o) { o.missingRecord = 4; }), -69, "ABCD||ZHANG SAN|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cards::installHealth(vr(), 1, c.options);
        std::memset(text, 0, sizeof text);
        EXPECT_EQ(ykReadJKCardInfo(h(), text), c.expected);
        EXPECT_EQ(std::string(text), c.written);
    }
}

TEST_F(VirtualReaderTest, BankCardNumbers) {
    struct Case {
        cards::BankKind kind;
        BankOptions options;
        unsigned seat;
        std::size_t recordReads;
    };
    using K = cards::BankKind;
    // recordReads counts READ RECORD (0xB2) APDUs. A wrong-length first answer adds one read:
    // Track2_19 goes from 1 to 2, and AccountElementOnly from 3 to 4.
    const std::vector<Case> cases = {
        {K::Track2_19, {}, 0, 1},
        {K::Track2_16, {}, 0, 1},
        {K::Track2InSecondRecord, {}, 0, 2},
        {K::AccountElementOnly, {}, 0, 3},
        {K::OddPosition5A0A, {}, 0, 3},
        {K::Track2_19, with<BankOptions>([](auto& o) { o.getResponseSelects = o.wrongLengthFirst = true; }), 0, 2},
        {K::AccountElementOnly, with<BankOptions>([](auto& o) { o.wrongLengthFirst = true; }), 0, 4},
        {K::Track2_16, {}, 1, 1},  // slot 0 cannot be reset: slot 1
    };
    for (const Case& c : cases) {
        const std::string number = cards::bankNumber(c.kind);
        SCOPED_TRACE(number.empty() ? "no number" : number);
        const auto setup = cards::installBank(vr(), c.kind, c.seat, c.options);
        char out[64];
        std::strcpy(out, "untouched");
        const int rc = SIReaderBankCard(h(), out);
        // A kind with no number expects -68 and an output buffer left as "untouched"; otherwise
        // the result is the number's length.
        if (number.empty()) {
            EXPECT_EQ(rc, -68);
            EXPECT_STREQ(out, "untouched");
        } else {
            EXPECT_EQ(rc, static_cast<int>(number.size()));
            EXPECT_STREQ(out, number.c_str());
        }
        EXPECT_EQ(setup.log->apdus(cards::kBankLabel, 0xB2).size(), c.recordReads);
    }
}

}  // namespace
