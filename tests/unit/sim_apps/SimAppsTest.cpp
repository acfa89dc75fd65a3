// The virtual reader's application cards: social-security cards with the
// security module's authentication, the health card and the bank cards,
// driven APDU by APDU (through the reader's frames where seats matter).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AppCards.h"
#include "Cipher.h"
#include "ContactlessCard.h"
#include "CpuCard.h"
#include "unit/sim/SimTestUtil.h"

namespace ac = ykvr::appcards;
using simtest::cat;
using simtest::hx;
using simtest::text;
using ykvr::Bytes;
using ykvr::IsoCard;

namespace {

// Status word 90 00, appended to every successful card answer.
const Bytes kOk{0x90, 0x00};

// Uppercase hex with no separators. Tests compare through it so that a failure prints readable
// bytes.
std::string hexText(const Bytes& b) {
    std::string s;
    char t[3];
    for (auto v : b) {
        // The 3-byte buffer holds exactly two digits plus the terminator.
        std::snprintf(t, sizeof t, "%02X", v);
        s += t;
    }
    return s;
}

// Copies n bytes starting at `from`; the caller must keep from + n within b, since nothing is
// checked.
Bytes part(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Uses EXPECT instead of ASSERT so it can return a value inside expressions; a failed encryption
// is recorded, and whatever `out` holds is returned.
Bytes des(const Bytes& key, const Bytes& in) {
    Bytes out;
    EXPECT_TRUE(ykvr::desEcbEncrypt(key, in, out));
    return out;
}

// A reader driven through its frames.
struct Rig {
    ykvr::VirtualReader vr;
    // Incremented before each frame, so the first command uses sequence 1; as a uint8_t it wraps
    // after 255.
    std::uint8_t seq = 0;

    // Builds the request frame, feeds it to the reader and parses the concatenated answer bytes.
    simtest::Answer command(std::uint16_t code, const Bytes& data) { return simtest::ask(vr, code, ++seq, data); }
    Bytes reset(unsigned seat) {
        const auto a = command(ykvr::code::seatCommand(seat, ykvr::code::kSeatReset), {0x00});
        EXPECT_EQ(a.status, 0x0000) << "seat " << seat;
        return a.data;
    }
    // Reader status 0 only means the exchange was carried; the card's own status word is the last
    // two bytes of the returned data.
    Bytes apdu(unsigned seat, const Bytes& apdu) {
        const auto a = command(ykvr::code::seatCommand(seat, ykvr::code::kSeatApdu), apdu);
        EXPECT_TRUE(a.wellFormed);
        EXPECT_EQ(a.status, 0x0000) << "seat " << seat;
        return a.data;
    }
    // 61 xx, then GET RESPONSE: the data (90 00 checked and dropped).
    Bytes fetch(unsigned seat, const Bytes& command) {
        // The command must answer exactly 61 xx. Otherwise a failure is recorded and empty data is
        // returned.
        const Bytes first = apdu(seat, command);
        if (first.size() != 2 || first[0] != 0x61) {
            ADD_FAILURE() << "expected 61 xx, got " << hexText(first);
            return {};
        }
        // GET RESPONSE with Le = xx must return xx data bytes followed by 90 00.
        const Bytes rest = apdu(seat, Bytes{0x00, 0xC0, 0x00, 0x00, first[1]});
        EXPECT_EQ(rest.size(), first[1] + 2u);
        EXPECT_EQ(part(rest, rest.size() - 2, 2), kOk);
        return part(rest, 0, rest.size() - 2);
    }
};

// SELECT by name with the 15-byte DF name. Byte 7 of this APDU is the third byte of the name,
// which later tests swap for a module digit.
Bytes ssSelect() { return cat(hx("00 A4 04 00 0F"), ac::kSocialSecurityDfName); }

}  // namespace

// --- social-security cards -------------------------------------------------------------

TEST(SimAppsSocialSecurity, ThirdGenerationHandshakeUnlocksHolderRecords) {
    // The whole handshake runs once per module variant, each time on a fresh reader.
    for (std::uint8_t variant : {1, 2, 3}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Rig rig;
        ac::SocialSecurityOptions options;
        options.moduleVariant = variant;
        // Seat 0 gets the card and seat 2 the module. setup.log records the module's APDUs.
        const ac::Setup setup = ac::installSocialSecurity(rig.vr, ac::Generation::Third, 0, options);
        const Bytes atr = ac::socialSecurityAtr(ac::Generation::Third);
        EXPECT_EQ(rig.reset(0), ykvr::resetAnswer(0x00, {0x11, 0x00}, atr));
        EXPECT_EQ(rig.reset(2), ykvr::resetAnswer(0x00, {0x11, 0x00}, ac::kSecurityModuleAtr));

        // The card: its FCI ends with the module variant; version 3.0; the
        // holder records are locked.
        EXPECT_EQ(rig.fetch(0, ssSelect()).back(), variant);
        // Record 3 answers tag 03, length 04, the four version bytes, then 90 00.
        EXPECT_EQ(rig.apdu(0, hx("00 B2 03 28 06")), hx("03 04 33 2E 30 00 90 00"));
        // Records 8, 9 and 10 stay locked until the card has been authenticated.
        for (const char* locked : {"00 B2 08 30 14", "00 B2 09 30 20", "00 B2 0A 30 03"})
            EXPECT_EQ(rig.apdu(0, hx(locked)), hx("69 82")) << locked;

        // The module answers only the SELECT with its own digit.
        Bytes moduleSelect = ssSelect();
        for (std::uint8_t digit = 1; digit <= 3; ++digit) {
            if (digit == variant) continue;
            // Swaps in each other digit; the module must answer "not found" to every name but its
            // own.
            moduleSelect[7] = static_cast<std::uint8_t>('0' + digit);
            EXPECT_EQ(rig.apdu(2, moduleSelect), hx("6A 82"));
        }
        moduleSelect[7] = static_cast<std::uint8_t>('0' + variant);
        EXPECT_EQ(rig.fetch(2, moduleSelect).back(), variant);
        // The module's data file answers these six bytes plus 90 00.
        EXPECT_EQ(rig.apdu(2, hx("00 B0 96 00 06")), hx("99 99 01 00 00 42 90 00"));

        // Two GET CHALLENGE calls of 8 bytes each; they must differ, so a cryptogram tied to one
        // cannot pass for the other.
        Bytes challenges[2];
        for (auto& c : challenges) {
            const Bytes a = rig.apdu(0, hx("00 84 00 00 08"));
            ASSERT_EQ(a.size(), 10u);
            EXPECT_EQ(part(a, 8, 2), kOk);
            c = part(a, 0, 8);
        }
        EXPECT_NE(challenges[0], challenges[1]);
        // Variants 2 and 3 pad each challenge with 8 zero bytes to 16; variant 1 keeps 8.
        const Bytes extension = variant == 1 ? Bytes{} : Bytes(8, 0x00);
        const Bytes first = cat(challenges[0], extension), second = cat(challenges[1], extension);

        rig.fetch(2, hx("00 A4 00 00 02 DF 01"));
        // The factors are the last 8 ATR bytes followed by two 8-character texts, 24 bytes in all.
        const Bytes factors = cat(cat(part(atr, atr.size() - 8, 8), text("999901sx")), text("990000sh"));
        // P1 0x67 is level 3 in the top bits, 3 << 5 | 7. Lc covers the factors plus the second
        // challenge: 32 bytes for variant 1, 40 otherwise.
        const Bytes prepare = cat(cat(hx("BF DE 67 0A"), {static_cast<std::uint8_t>(factors.size() + second.size())}),
                                  cat(factors, second));
        EXPECT_EQ(rig.apdu(2, prepare), kOk);
        // The cryptogram is computed over the first challenge and must equal plain DES-ECB of it
        // under the social-security key.
        const Bytes cryptogram =
            rig.fetch(2, cat(cat(hx("80 FA 00 00"), {static_cast<std::uint8_t>(first.size())}), first));
        EXPECT_EQ(cryptogram, des(ac::kSocialSecurityKey, first));
        // A 16-byte cryptogram is folded to 8 bytes by XORing its halves; variant 1's 8 bytes are
        // used as they are.
        Bytes folded = part(cryptogram, 0, 8);
        if (variant != 1) {
            for (int i = 0; i < 8; ++i) folded[i] ^= cryptogram[8 + i];
        }

        // A wrong cryptogram, or the second challenge echoed, is refused.
        Bytes wrong = folded;
        wrong[0] ^= 0x01;
        // EXTERNAL AUTHENTICATE carries 16 bytes, the folded cryptogram then the challenge.
        // Flipping one bit must give 63 00.
        EXPECT_EQ(rig.apdu(0, cat(cat(hx("00 82 00 0A 10"), wrong), challenges[0])), hx("63 00"));
        // The right cryptogram paired with the other challenge is refused as well, and the records
        // stay locked.
        EXPECT_EQ(rig.apdu(0, cat(cat(hx("00 82 00 0A 10"), folded), challenges[1])), hx("63 00"));
        EXPECT_EQ(rig.apdu(0, hx("00 B2 09 30 20")), hx("69 82"));

        // Only the folded cryptogram with the first challenge unlocks records 9 and 8.
        EXPECT_EQ(rig.apdu(0, cat(cat(hx("00 82 00 0A 10"), folded), challenges[0])), kOk);
        EXPECT_EQ(rig.apdu(0, hx("00 B2 09 30 20")),
                  cat(cat(hx("09 1E B2 E2 CA D4"), Bytes(26, 0x20)), kOk));
        EXPECT_EQ(rig.apdu(0, hx("00 B2 08 30 14")), cat(cat(hx("08 12"), text(ac::kSocialSecurityNumber)), kOk));

        // The module's log holds the preparation as sent; the reader's log
        // shows the same APDU as command 0xC231.
        const auto preparations = setup.log->keyPreparations();
        // Exactly one preparation is logged, with P1 and data as sent.
        ASSERT_EQ(preparations.size(), 1u);
        EXPECT_EQ(preparations[0].p1, 0x67);
        EXPECT_EQ(preparations[0].data, cat(factors, second));
        std::size_t seen = 0;
        // The reader must have logged the same APDU bytes exactly once under code 0xC231.
        for (const auto& c : rig.vr.commands(0xC231)) seen += c.data == prepare;
        EXPECT_EQ(seen, 1u);

        // A reset ends the session.
        rig.reset(0);
        // After the card's reset, record 9 is locked again.
        EXPECT_EQ(rig.apdu(0, hx("00 B2 09 30 20")), hx("69 82"));
    }
}

// These cases talk to the card directly, without reader frames.
TEST(SimAppsSocialSecurity, RecordAnswersAndOptions) {
    struct Case {
        const char* name;
        ac::Generation generation;
        std::function<void(ac::SocialSecurityOptions&)> configure;
        std::vector<std::pair<const char*, std::string>> exchanges;  // APDU, answer (hex)
    };
    const std::string number = hexText(text(ac::kSocialSecurityCardNumber));
    const std::string ssn = hexText(text(ac::kSocialSecurityNumber));
    const std::string spaces26 = hexText(Bytes(26, 0x20));
    // Second generation: SELECT answers 61 16 and its FCI follows. Record 11 is absent (6A 83). A
    // wrong Le gets 6C 14 with the right length. A GET RESPONSE with nothing pending gets 69 85.
    const std::vector<Case> cases = {
        {"second generation",
         ac::Generation::Second,
         [](ac::SocialSecurityOptions&) {},
         {{"00 A4 04 00 0F 73 78 31 2E 73 68 2E C9 E7 BB E1 B1 A3 D5 CF", "6116"},
          {"00 C0 00 00 16", "6F14840F7378312E73682EC9E7BBE1B1A3D5CF85010290 00"},
          {"00 A4 00 00 02 EF 05", "9000"},
          {"00 B2 01 28 12", "0110 999901" + std::string(26, '0') + "9000"},
          {"00 B2 03 28 06", "0304 322E3000 9000"},
          {"00 B2 07 28 0E", "070C" + number + "000000 9000"},
          {"00 A4 00 00 02 EF 06", "9000"},
          {"00 B2 08 30 14", "0812" + ssn + "9000"},
          {"00 B2 09 30 20", "091E B2E2CAD4" + spaces26 + "9000"},
          {"00 B2 0A 30 03", "0A01 31 9000"},
          {"00 B2 0B 30 03", "6A83"},
          {"00 B2 08 30 10", "6C14"},
          {"00 C0 00 00 16", "6985"}}},
        {"card number of the wrong length",
         ac::Generation::Second,
         [](ac::SocialSecurityOptions& o) { o.cardNumberWrongLength = true; },
         {{"00 B2 07 28 0E", "6C0C"}, {"00 B2 07 28 0C", "070A" + number + "00 9000"}}},
        {"select answers 90 00, variant 1, region 33 01 06, sex 2, three-character name",
         ac::Generation::Third,
         [](ac::SocialSecurityOptions& o) {
             // With these options, SELECT answers 90 00 at once and record 1 carries the given
             // region, while record 9 stays locked as on any third-generation card.
             o.select = ac::SelectAnswer::Ok;
             o.moduleVariant = 1;
             o.region = {0x33, 0x01, 0x06};
             o.sex = '2';
             o.name = hx("D5 C5 B2 E2 CA D4");
         },
         {{"00 A4 04 00 0F 73 78 31 2E 73 68 2E C9 E7 BB E1 B1 A3 D5 CF", "9000"},
          {"00 B2 01 28 12", "0110 330106" + std::string(26, '0') + "9000"},
          {"00 B2 07 28 0E", "070C" + number + "000000 9000"},  // record 7 stays open
          {"00 B2 09 30 20", "6982"}}},
        {"select not found",
         ac::Generation::Second,
         [](ac::SocialSecurityOptions& o) { o.select = ac::SelectAnswer::NotFound; },
         {{"00 A4 04 00 0F 73 78 31 2E 73 68 2E C9 E7 BB E1 B1 A3 D5 CF", "6A82"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ac::SocialSecurityOptions options;
        c.configure(options);
        IsoCard card = ac::socialSecurityCard(c.generation, options);
        card.reset();
        // Each answer is compared as hex text so that a mismatch shows both sides readably.
        for (const auto& [apdu, answer] : c.exchanges)
            EXPECT_EQ(hexText(card.process(hx(apdu))), hexText(hx(answer))) << apdu;
    }

    // Sex and name of the third card once unlocked are checked through the
    // handshake; here the raw records of a second-generation card.
    ac::SocialSecurityOptions o;
    o.sex = '2';
    o.name = hx("D5 C5 B2 E2 CA D4");
    IsoCard card = ac::socialSecurityCard(ac::Generation::Second, o);
    // Sex '2' appears as byte 0x32 in record 10.
    EXPECT_EQ(card.process(hx("00 B2 0A 30 03")), hx("0A 01 32 90 00"));
    // The name fills a 30-byte field (0x1E): 6 name bytes plus 24 spaces.
    EXPECT_EQ(card.process(hx("00 B2 09 30 20")), cat(cat(hx("09 1E D5 C5 B2 E2 CA D4"), Bytes(24, 0x20)), kOk));

    o.shortAtr = true;
    // The short option gives the third-generation card a five-byte ATR; the second generation's
    // default ATR is 16 bytes.
    EXPECT_EQ(ac::socialSecurityCard(ac::Generation::Third, o).atr(), hx("3B 61 00 00 53"));
    EXPECT_EQ(ac::socialSecurityCard(ac::Generation::Second).atr().size(), 16u);
}

TEST(SimAppsSecurityModule, KeyPreparationLevelsAndEncryption) {
    struct Case {
        const char* name;
        int acceptLevel;
        bool refuseAll;
    };
    // The cases accept level 3, 1 or 0, or refuse every level.
    for (const Case& c : {Case{"level 3", 3, false}, Case{"level 1", 1, false}, Case{"level 0", 0, false},
                          Case{"refuse all", 3, true}}) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<ac::ApduLog>();
        ac::SecurityModuleOptions options;
        options.acceptLevel = c.acceptLevel;
        options.refuseAll = c.refuseAll;
        options.log = log;
        IsoCard module = ac::securityModule(options);
        module.reset();
        // Levels 3, 2, 1, 0 and once more 2, 1, 0, as a reader that starts over.
        const int levels[] = {3, 2, 1, 0, 2, 1, 0};
        for (int level : levels) {
            // Data length is 8 × level + 16: 40 bytes at level 3, 16 at level 0.
            const Bytes data(8u * static_cast<unsigned>(level) + 16u, static_cast<std::uint8_t>(level));
            // P1 puts the level in its top bits over key 7, so level 2 gives 0x47.
            const Bytes apdu = cat(Bytes{0xBF, 0xDE, static_cast<std::uint8_t>(level << 5 | 7), 0x0A,
                                         static_cast<std::uint8_t>(data.size())},
                                   data);
            const bool accepted = !c.refuseAll && level == c.acceptLevel;
            // Only the accepted level answers 90 00; every other attempt, and every attempt under
            // refuseAll, gets 6A 80.
            EXPECT_EQ(module.process(apdu), accepted ? kOk : hx("6A 80")) << "level " << level;
        }
        const auto preparations = log->keyPreparations();
        // Refused attempts are logged too, so all seven appear in order.
        ASSERT_EQ(preparations.size(), std::size(levels));
        for (std::size_t i = 0; i < preparations.size(); ++i) EXPECT_EQ(preparations[i].p1, levels[i] << 5 | 7);

        // Only a prepared key encrypts (the last attempt decides).
        const bool prepared = !c.refuseAll && c.acceptLevel == 0;
        const Bytes challenge = hx("01 23 45 67 89 AB CD EF 00 00 00 00 00 00 00 00");
        // A prepared key answers 61 10, 16 cryptogram bytes to fetch; otherwise the answer is 69
        // 85.
        EXPECT_EQ(module.process(cat(hx("80 FA 00 00 10"), challenge)), prepared ? hx("61 10") : hx("69 85"));
        if (prepared) {
            EXPECT_EQ(module.process(hx("00 C0 00 00 10")), cat(des(ac::kSocialSecurityKey, challenge), kOk));
        }
    }

    ac::SecurityModuleOptions options;
    options.noCryptogram = true;
    options.select = ac::SelectAnswer::Ok;
    options.selectDf01 = ac::SelectAnswer::Ok;
    options.terminalNumber = hx("33 01 06 00 00 07");
    IsoCard module = ac::securityModule(options);
    const Bytes level0 = cat(hx("BF DE 07 0A 10"), Bytes(16, 0x11));
    EXPECT_EQ(module.process(cat(hx("BF DE 07 0A 08"), Bytes(8, 0x11))), hx("67 00"));  // variant 2: 16-byte challenge
    // Key number 6 in P1 is refused with 6A 88.
    EXPECT_EQ(module.process(cat(hx("BF DE 06 0A 10"), Bytes(16, 0x11))), hx("6A 88"));  // key number 6
    // With the default accepted level (3), a level-0 preparation is refused.
    EXPECT_EQ(module.process(level0), hx("6A 80"));  // level 3 is the accepted one
    options.acceptLevel = 0;
    // A new module built with acceptLevel 0; the SELECT with digit '2' matches it.
    module = ac::securityModule(options);
    Bytes select = ssSelect();
    select[7] = '2';
    EXPECT_EQ(module.process(select), hx("90 00"));
    EXPECT_EQ(module.process(hx("00 A4 00 00 02 DF 01")), hx("90 00"));
    // READ BINARY returns the configured terminal number.
    EXPECT_EQ(module.process(hx("00 B0 96 00 06")), hx("33 01 06 00 00 07 90 00"));
    EXPECT_EQ(module.process(level0), kOk);
    // With noCryptogram, encryption answers 90 00 with no data instead of 61 10.
    EXPECT_EQ(module.process(cat(hx("80 FA 00 00 10"), Bytes(16, 0x22))), kOk);  // no cryptogram
    module.reset();
    // A reset drops the prepared key, so encryption falls back to 69 85.
    EXPECT_EQ(module.process(cat(hx("80 FA 00 00 10"), Bytes(16, 0x22))), hx("69 85"));
}

// --- health card -----------------------------------------------------------------------

TEST(SimAppsHealth, SeatOneRecordsGiveTheDocumentedLine) {
    Rig rig;
    // The field module is installed first: the contact card takes seat 1 over.
    auto field = std::make_shared<ykvr::ContactlessModule>();
    field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, {1, 2, 3, 4}));
    // The field module goes in before installHealth; the contact card put in seat 1 after it must
    // take seat 1 over.
    rig.vr.addModule(field);
    const ac::Setup setup = ac::installHealth(rig.vr);
    const Bytes reset = rig.reset(1);
    EXPECT_EQ(reset, ykvr::resetAnswer(0x00, {0x11, 0x00}, ac::kHealthAtr));
    // Seat 0 holds no card and answers status C004, as the empty seats do at the end of this
    // document.
    EXPECT_EQ(rig.command(0xC030, {0x00}).status, 0xC004);  // seat 0 is empty

    EXPECT_EQ(rig.apdu(1, hx("00 A4 00 00 02 3F 00")), kOk);
    EXPECT_EQ(rig.apdu(1, hx("00 A4 04 00 0C 57 53 2E 53 59 53 2E 44 44 46 30 31")), hx("61 10"));
    // A record read before any EF is selected gets 69 86.
    EXPECT_EQ(rig.apdu(1, hx("00 B2 01 00 00")), hx("69 86"));  // no EF selected yet
    EXPECT_EQ(rig.apdu(1, hx("00 A4 00 00 02 EF 05")), kOk);

    // The fields as the health-card reader forms them: raw, raw, raw up to the
    // zero padding, hex, hex, raw, raw, raw, hex, then 16 ATR bytes in hex.
    enum Form { Raw, NonZero, Hex };
    const std::pair<std::uint8_t, Form> fields[] = {{1, Raw}, {2, Raw}, {3, NonZero}, {4, Hex}, {6, Hex},
                                                    {8, Raw}, {9, Raw}, {10, Raw},    {57, Hex}};
    std::string line;
    for (const auto& [number, form] : fields) {
        // Le 00 asks for the whole record. The answer is record number, length, data, then 90 00.
        const Bytes a = rig.apdu(1, Bytes{0x00, 0xB2, number, 0x00, 0x00});
        ASSERT_GE(a.size(), 4u);
        ASSERT_EQ(part(a, a.size() - 2, 2), kOk) << int(number);
        EXPECT_EQ(a[0], number);
        // The length byte must equal the data length: the answer size minus number, length and
        // status word.
        EXPECT_EQ(a[1], a.size() - 4);
        const Bytes data = part(a, 2, a.size() - 4);
        if (form == Hex) {
            line += hexText(data);
        } else if (form == NonZero) {
            // Counts non-zero bytes over the answer's first size − 4 bytes, header included, then
            // drops the 2 header bytes. Record 3 is 19 bytes, so the count runs over 15 bytes,
            // covering the header, 9 text bytes and 4 zeros. That gives 11 − 2 = 9 bytes kept.
            std::size_t n = 0;
            for (std::size_t i = 0; i < a.size() - 4; ++i) n += a[i] != 0;
            line += std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n - 2));
        } else {
            line += std::string(data.begin(), data.end());
        }
        line += '|';
    }
    // Byte 4 of the reset answer is the ATR length, and the ATR starts at byte 5.
    const Bytes atr = part(reset, 5, reset[4]);
    line += hexText(part(atr, 0, 16)) + '|';
    EXPECT_EQ(line, ac::kHealthOutput);
    // Four exchanges before the loop (two selects, the early read, the EF select) plus one per
    // field: 4 + 9 = 13.
    EXPECT_EQ(setup.log->exchanges(ac::kHealthLabel).size(), 4u + std::size(fields));

    // Taken out, seat 1 is the field's again (a Mifare card: wrong card type).
    setup.seats->removeCard(1);
    // Code 0xC130 now reaches the field module and its Mifare card, which answers C006.
    EXPECT_EQ(rig.command(0xC130, {0x00}).status, 0xC006);
}

TEST(SimAppsHealth, SelectOptionsLengthsAndMissingRecord) {
    struct Case {
        const char* name;
        ac::HealthOptions options;
        std::vector<std::pair<const char*, const char*>> exchanges;
    };
    ac::HealthOptions selectOk, selectMissing, record4Missing;
    selectOk.select = ac::SelectAnswer::Ok;
    selectMissing.select = ac::SelectAnswer::NotFound;
    record4Missing.missingRecord = 4;
    // Le counts the whole record, header included. A 4-byte record answers to Le 00 or 06, but Le
    // 08 gets 6C 06. An empty record 2 answers 02 00.
    const Case cases[] = {
        {"default",
         {},
         {{"00 A4 04 00 0C 57 53 2E 53 59 53 2E 44 44 46 30 31", "61 10"},
          {"00 C0 00 00 10", "6F 0E 84 0C 57 53 2E 53 59 53 2E 44 44 46 30 31 90 00"},
          {"00 A4 00 00 02 EF 05", "90 00"},
          {"00 B2 01 00 00", "01 04 41 42 43 44 90 00"},
          {"00 B2 01 00 06", "01 04 41 42 43 44 90 00"},
          {"00 B2 01 00 08", "6C 06"},
          {"00 B2 02 00 00", "02 00 90 00"},
          {"00 B2 03 00 00", "03 0F 5A 48 41 4E 47 20 53 41 4E 00 00 00 00 00 00 90 00"},
          {"00 B2 05 00 00", "6A 83"},
          {"00 A4 00 00 02 EF 07", "6A 82"}}},
        {"select answers 90 00", selectOk, {{"00 A4 04 00 0C 57 53 2E 53 59 53 2E 44 44 46 30 31", "90 00"}}},
        {"select not found", selectMissing, {{"00 A4 04 00 0C 57 53 2E 53 59 53 2E 44 44 46 30 31", "6A 82"}}},
        {"record 4 missing",
         record4Missing,
         {{"00 A4 00 00 02 EF 05", "90 00"},
          {"00 B2 03 00 00", "03 0F 5A 48 41 4E 47 20 53 41 4E 00 00 00 00 00 00 90 00"},
          {"00 B2 04 00 00", "6A 83"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsoCard card = ac::healthCard(c.options);
        // Every option set must keep at least the 16 ATR bytes that the output line takes.
        EXPECT_GE(card.atr().size(), 16u);
        for (const auto& [apdu, answer] : c.exchanges)
            EXPECT_EQ(hexText(card.process(hx(apdu))), hexText(hx(answer))) << apdu;
    }
}

// --- bank cards ------------------------------------------------------------------------

namespace {

// The account-number search of the bank-card reader over hex texts: "D"
// rule on records 1 and 2 of SFI 1, "5A0A" rule on record 1 of SFI 2, a
// 6C answer sent again with its length. "" when no number is found.
std::string searchNumber(const std::function<Bytes(const Bytes&)>& send) {
    // The answers to both SELECTs are ignored; only the record reads are searched.
    send(hx("00A404000E315041592E5359532E4444463031"));
    send(hx("00a4040008a000000333010101"));
    // In order: records 1 and 2 of SFI 1 (P2 0C), then record 1 of SFI 2 (P2 14).
    const char* reads[] = {"00b2010c00", "00b2020c00", "00b2011400"};
    for (int step = 0; step < 3; ++step) {
        Bytes command = hx(reads[step]);
        Bytes answer = send(command);
        // A 6C xx answer is sent again once, with Le set to xx.
        if (answer.size() == 2 && answer[0] == 0x6C) {
            command.back() = answer[1];
            answer = send(command);
        }
        // An answer that is only a status word moves on to the next read; on the last read it
        // means no number was found.
        if (answer.size() <= 2) {
            if (step == 2) return "";
            continue;
        }
        const std::string work = hexText(part(answer, 0, answer.size() - 2));
        if (step < 2) {
            // Skips the first 4 bytes (8 hex characters), such as 70 LL 57 LL. The digits before a
            // 'D' at index 19 or less form the number: 16 digits when D sits at 16.
            const std::string track = work.size() > 8 ? work.substr(8) : "";
            const auto d = track.find('D');
            if (!track.empty() && d != std::string::npos && d <= 19) return track.substr(0, d);
            continue;
        }
        const auto at = work.find("5A0A");
        // Digits start at character 20 unless "5A0A" appears at 30 or later, in which case they
        // start at 34. With "5A0A" at 16, the start is 20 = 16 + 4; with "5A0A" at 31, it is 34.
        const std::size_t from = (at == std::string::npos || at < 30) ? 20 : 34;
        const std::string candidate = work.size() > from ? work.substr(from) : "";
        const auto f = candidate.find('F');
        // The number ends at the first 'F', which must fall within the first 20 characters.
        if (!candidate.empty() && f != std::string::npos && f <= 19) return candidate.substr(0, f);
        return "";
    }
    return "";
}

}  // namespace

TEST(SimAppsBank, EachKindCarriesItsNumberWhereDocumented) {
    const ac::BankKind kinds[] = {ac::BankKind::Track2_19, ac::BankKind::Track2_16,
                                  ac::BankKind::Track2InSecondRecord, ac::BankKind::AccountElementOnly,
                                  ac::BankKind::OddPosition5A0A};
    for (const ac::BankKind kind : kinds) {
        const std::string number = ac::bankNumber(kind);
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " number " + number);
        // Records read with their exact length.
        IsoCard card = ac::bankCard(kind);
        // Any 6C answer is repeated with the first four APDU bytes and the length it named, so
        // every record is read in full.
        auto read = [&](const char* apdu) {
            const Bytes answer = card.process(hx(apdu));
            if (answer.size() != 2 || answer[0] != 0x6C) return answer;
            return card.process(cat(part(hx(apdu), 0, 4), {answer[1]}));
        };
        const Bytes sfi1r1 = read("00 B2 01 0C 00"), sfi1r2 = read("00 B2 02 0C 00"), sfi2r1 = read("00 B2 01 14 00");
        // Compares hex text at a character offset; offset 8 skips 4 bytes.
        auto starts = [](const Bytes& record, std::size_t at, const std::string& digits) {
            return hexText(record).compare(at, digits.size(), digits) == 0;
        };
        switch (kind) {
        case ac::BankKind::Track2_19:
        case ac::BankKind::Track2_16:
            // 70 LL 57 LL, the digits, D at nibble 19 (odd) or 16 (even).
            EXPECT_EQ(sfi1r1[0], 0x70);
            EXPECT_EQ(sfi1r1[2], 0x57);
            EXPECT_TRUE(starts(sfi1r1, 8, number + "D3012220")) << hexText(sfi1r1);
            break;
        case ac::BankKind::Track2InSecondRecord:
            // Record 1 of SFI 1 must hold no 'D' at all, so the search has to reach record 2.
            EXPECT_EQ(hexText(part(sfi1r1, 0, sfi1r1.size() - 2)).find('D'), std::string::npos) << hexText(sfi1r1);
            EXPECT_EQ(sfi1r2[2], 0x57);
            EXPECT_TRUE(starts(sfi1r2, 8, number + "D")) << hexText(sfi1r2);
            break;
        case ac::BankKind::AccountElementOnly:
            EXPECT_EQ(sfi1r1, hx("6A 83"));
            EXPECT_EQ(sfi1r2, hx("6A 83"));
            EXPECT_TRUE(starts(sfi2r1, 16, "5A0A" + number + "F5F340101")) << hexText(sfi2r1);
            break;
        case ac::BankKind::OddPosition5A0A: {
            EXPECT_EQ(sfi1r1, hx("6A 83"));
            const std::string h = hexText(sfi2r1);
            // Hex offset 31 is odd, so this "5A0A" straddles byte boundaries; the loop below
            // checks that no byte-aligned 5A 0A pair exists.
            EXPECT_EQ(h.find("5A0A"), 31u) << h;
            for (std::size_t i = 0; i + 1 < sfi2r1.size(); ++i)
                EXPECT_FALSE(sfi2r1[i] == 0x5A && sfi2r1[i + 1] == 0x0A) << "5A 0A at byte " << i;
            break;
        }
        }

        // The reader's search finds the number, whatever the card's
        // answering options.
        for (int variant = 0; variant < 3; ++variant) {
            ac::BankOptions options;
            options.wrongLengthFirst = variant == 1;
            options.getResponseSelects = variant == 2;
            options.log = std::make_shared<ac::ApduLog>();
            IsoCard c = ac::bankCard(kind, options);
            EXPECT_EQ(searchNumber([&](const Bytes& apdu) { return c.process(apdu); }), number)
                << "variant " << variant;
            const auto selects = options.log->exchanges();
            ASSERT_GE(selects.size(), 2u);
            // Under getResponseSelects the SELECTs answer 61 12 and 61 0C. The search never
            // fetches them and must still find the number.
            EXPECT_EQ(selects[0].response, variant == 2 ? hx("61 12") : kOk);
            EXPECT_EQ(selects[1].response, variant == 2 ? hx("61 0C") : kOk);
            // With wrongLengthFirst every record that was read came after a 6C.
            std::size_t sixC = 0, records = 0;
            for (const auto& e : options.log->exchanges()) {
                // Only READ RECORD exchanges count: records that came back with data, and 6C
                // answers.
                if (e.apdu[1] != 0xB2) continue;
                sixC += e.response.size() == 2 && e.response[0] == 0x6C;
                records += e.response.size() > 2;
            }
            EXPECT_GT(records, 0u);
            // With wrongLengthFirst there is one 6C for each record read; otherwise there are
            // none.
            EXPECT_EQ(sixC, variant == 1 ? records : 0u);
        }
    }
}

TEST(SimAppsBank, WrongLengthFirstAnswersSixCThenTheRecord) {
    ac::BankOptions options;
    options.wrongLengthFirst = true;
    IsoCard card = ac::bankCard(ac::BankKind::Track2_19, options);
    const Bytes first = card.process(hx("00 B2 01 0C 00"));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], 0x6C);
    // Re-sent with the length that 6C gave, the record comes back complete, with 90 00.
    const Bytes record = card.process(Bytes{0x00, 0xB2, 0x01, 0x0C, first[1]});
    EXPECT_EQ(record.size(), first[1] + 2u);
    EXPECT_EQ(part(record, record.size() - 2, 2), kOk);
    EXPECT_EQ(card.process(hx("00 B2 01 0C 00")), first);  // every time
    // A default card answers Le 00 directly with the same record.
    EXPECT_EQ(ac::bankCard(ac::BankKind::Track2_19).process(hx("00 B2 01 0C 00")), record);
}

// --- seats -----------------------------------------------------------------------------

TEST(SimAppsSeats, SeatOneIsContactOnlyWhileACardIsInIt) {
    ykvr::CpuCardModule seats;
    // Seat 1 claims no codes while empty; with a card in it, it takes 0xC130 and 0xC131 but never
    // 0xC140.
    EXPECT_FALSE(seats.handles(0xC130));
    seats.insertCard(1, ac::healthCard());
    EXPECT_TRUE(seats.handles(0xC130));
    EXPECT_TRUE(seats.handles(0xC131));
    EXPECT_FALSE(seats.handles(0xC140));  // the field's other commands stay its own
    seats.removeCard(1);
    EXPECT_FALSE(seats.handles(0xC131));

    // The social-security card in seat 1 with seat 0 empty; the module in seat 2.
    Rig rig;
    // The card goes into seat 1 this time; seat 0 stays empty and the module still sits in seat 2.
    ac::installSocialSecurity(rig.vr, ac::Generation::Second, 1);
    EXPECT_EQ(rig.command(0xC030, {0x00}).status, 0xC004);
    EXPECT_EQ(rig.reset(1), ykvr::resetAnswer(0x00, {0x11, 0x00}, ac::socialSecurityAtr(ac::Generation::Second)));
    EXPECT_EQ(rig.reset(2), ykvr::resetAnswer(0x00, {0x11, 0x00}, ac::kSecurityModuleAtr));
    EXPECT_EQ(rig.apdu(1, hx("00 B2 0A 30 03")), hx("0A 01 31 90 00"));
    // Seats 3 to 5 hold nothing, and each answers C004 like seat 0.
    for (unsigned empty : {3u, 4u, 5u})
        EXPECT_EQ(rig.command(ykvr::code::seatCommand(empty, 0x30), {0x00}).status, 0xC004) << "seat " << empty;
}
