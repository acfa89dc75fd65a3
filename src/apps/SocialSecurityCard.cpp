#include "apps/SocialSecurityCard.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "apps/CardSlot.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::apps {

namespace {

// Wrong status word from the card or the security module.
constexpr int kWrongStatus = err::QRCODE;

// SELECT by name "sx1.sh.社会保障" (the last four characters in GB2312). The
// digit of "sx1" (byte 7) names the security module's variant.
const Bytes kSelectApplication = {0x00, 0xA4, 0x04, 0x00, 0x0F, 0x73, 0x78, 0x31, 0x2E, 0x73,
                                  0x68, 0x2E, 0xC9, 0xE7, 0xBB, 0xE1, 0xB1, 0xA3, 0xD5, 0xCF};
constexpr std::size_t kVariantByte = 7;

const Bytes kSelectEF05 = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xEF, 0x05};
const Bytes kSelectEF06 = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xEF, 0x06};
const Bytes kReadCardNumber = {0x00, 0xB2, 0x07, 0x28, 0x0E};
const Bytes kReadSsNumber = {0x00, 0xB2, 0x08, 0x30, 0x14};
const Bytes kReadName = {0x00, 0xB2, 0x09, 0x30, 0x20};
const Bytes kReadSex = {0x00, 0xB2, 0x0A, 0x30, 0x03};
const Bytes kReadRegion = {0x00, 0xB2, 0x01, 0x28, 0x12};
const Bytes kReadVersion = {0x00, 0xB2, 0x03, 0x28, 0x06};
const Bytes kReadTerminalNumber = {0x00, 0xB0, 0x96, 0x00, 0x06};
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
const Bytes kSelectDF01 = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x01};

constexpr int kModuleSlot = 2;
constexpr std::size_t kCardFactorSize = 8;
constexpr std::size_t kChallengeSize = 8;
constexpr std::uint8_t kKeyType = 0x67;
constexpr std::uint8_t kKeyIndex = 0x0A;
// A module that refuses every level makes the key preparation start over
// at level 2; it gets one more pass, then the last answer stands.
constexpr int kPreparationPasses = 2;

// Values kept between calls of the third-generation read.
struct SessionValues {
    std::mutex mutex;
    Bytes cardFactor;
    std::string regionCode;
    std::string terminalNumber;
};

SessionValues& session() {
    static SessionValues values;
    return values;
}

Bytes getResponse(std::uint8_t length) { return {0x00, 0xC0, 0x00, 0x00, length}; }

// The Le a READ command asks for (0 stands for 256).
std::size_t expectedLength(const Bytes& apdu) { return apdu.back() == 0 ? 256 : apdu.back(); }

// A command whose answer must end in 90 00 (else -69) and carry no more
// than the command asked for (else -55).
int sendExpecting9000(CardSlot& slot, const Bytes& apdu, Bytes& response) {
    const int rc = slot.send(apdu, response);
    if (rc < 0) {
        return rc;
    }
    if (!statusIs(response, 0x90, 0x00)) {
        return kWrongStatus;
    }
    return err::OK;
}

int readRecord(CardSlot& slot, const Bytes& apdu, Bytes& response) {
    if (const int rc = sendExpecting9000(slot, apdu, response); rc < 0) {
        return rc;
    }
    if (response.size() > expectedLength(apdu) + 2) {
        return err::FRAME_FORMAT;
    }
    return err::OK;
}

// A SELECT answered 90 00, or 61 xx (the data is fetched only when the
// caller asks for it: fetched receives the GET RESPONSE answer).
int selectAccepting61(CardSlot& slot, const Bytes& apdu, Bytes* fetched) {
    Bytes response;
    const int rc = slot.send(apdu, response);
    if (rc < 0) {
        return rc;
    }
    if (statusIs(response, 0x90, 0x00)) {
        return err::OK;
    }
    if (!firstStatusIs(response, 0x61)) {
        return kWrongStatus;
    }
    if (fetched == nullptr) {
        return err::OK;
    }
    const int fetchRc = slot.send(getResponse(secondStatus(response)), *fetched);
    return fetchRc < 0 ? fetchRc : err::OK;
}

// The name record: the bytes from the third up to the sixth-last, cut at a
// zero byte and stripped of trailing spaces (a name of spaces only stays).
Bytes nameFromRecord(const Bytes& response) {
    if (response.size() <= 6) {
        return Bytes();
    }
    Bytes name(response.begin() + 2, response.end() - 4);
    name.erase(std::find(name.begin(), name.end(), 0), name.end());
    const auto lastNonSpace = std::find_if(name.rbegin(), name.rend(), [](std::uint8_t b) { return b != 0x20; });
    if (lastNonSpace != name.rend()) {
        name.erase(lastNonSpace.base(), name.end());
    }
    return name;
}

// The holder records, common to both generations, ending with the card
// powered down.
int readHolderRecords(CardSlot& slot, SocialSecurityData& data, SocialSecurityProgress& progress) {
    Bytes response;
    if (const int rc = sendExpecting9000(slot, kSelectEF05, response); rc < 0) {
        return rc;
    }
    int rc = slot.send(kReadCardNumber, response);
    if (rc < 0) {
        return rc;
    }
    Bytes readCommand = kReadCardNumber;
    if (firstStatusIs(response, 0x6C)) {
        // The card names the length it has: ask again with it.
        readCommand.back() = secondStatus(response);
        rc = slot.send(readCommand, response);
        if (rc < 0) {
            return rc;
        }
    }
    if (!statusIs(response, 0x90, 0x00)) {
        return kWrongStatus;
    }
    if (response.size() > expectedLength(readCommand) + 2) {
        return err::FRAME_FORMAT;
    }
    data.cardNumber = recordData(response);
    progress.cardNumber = true;

    if ((rc = sendExpecting9000(slot, kSelectEF06, response)) < 0) {
        return rc;
    }
    if ((rc = readRecord(slot, kReadSsNumber, response)) < 0) {
        return rc;
    }
    data.ssNumber = recordData(response);
    progress.ssNumber = true;

    if ((rc = readRecord(slot, kReadName, response)) < 0) {
        return rc;
    }
    data.name = nameFromRecord(response);
    progress.name = true;

    if ((rc = readRecord(slot, kReadSex, response)) < 0) {
        return rc;
    }
    if (response.size() < 5) {
        return err::FRAME_FORMAT;  // no digit where the sex belongs
    }
    data.sex = response[2] - 0x30;
    slot.powerDown();
    return err::OK;
}

// --- third generation: the security module ------------------------------------------

struct KeyPreparation {
    CardSlot& module;
    Bytes cardFactor;
    std::string regionCode;
    std::string terminalNumber;
    Bytes challenge;

    std::string cityFactor() const {
        if (regionCode.compare(0, 2, "33") == 0) {
            return regionCode.substr(0, 4) + "00sx";
        }
        return regionCode.substr(0, 6) + "sx";
    }
    std::string provinceFactor() const { return regionCode.substr(0, 2) + "0000sh"; }

    // One attempt: BF DE P1 0A Lc data. The module's answer is left in
    // response.
    int attempt(std::uint8_t p1, const Bytes& data, Bytes& response) {
        Bytes apdu = {0xBF, 0xDE, p1, kKeyIndex, static_cast<std::uint8_t>(data.size())};
        apdu.insert(apdu.end(), data.begin(), data.end());
        return module.send(apdu, response);
    }

    static Bytes join(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    // Tries the diversification levels from 3 down; the result is the last
    // answer's length, a transport failure, or -58 when the terminal does
    // not belong to the card's region for a lower level.
    int run() {
        const std::uint8_t keyNumber = kKeyType & 0x1F;
        Bytes response;
        int rc = attempt(static_cast<std::uint8_t>(0x60 | keyNumber),
                         join({cardFactor, text(cityFactor()), text(provinceFactor()), challenge}), response);
        if (rc < 0 || statusIs(response, 0x90, 0x00)) {
            return rc;
        }
        for (int pass = 0; pass < kPreparationPasses; ++pass) {
            if (terminalNumber.size() < 2 || terminalNumber.compare(0, 2, regionCode, 0, 2) != 0) {
                return err::MISSING_KEYS;
            }
            rc = attempt(static_cast<std::uint8_t>(0x40 | keyNumber), join({cardFactor, text(cityFactor()), challenge}),
                         response);
            if (rc < 0 || statusIs(response, 0x90, 0x00)) {
                return rc;
            }
            if (terminalNumber.size() < 4 || regionCode.size() < 4 ||
                terminalNumber.compare(2, 2, regionCode, 2, 2) != 0) {
                return err::MISSING_KEYS;
            }
            rc = attempt(static_cast<std::uint8_t>(0x20 | keyNumber), join({cardFactor, challenge}), response);
            if (rc < 0 || statusIs(response, 0x90, 0x00)) {
                return rc;
            }
            rc = attempt(keyNumber, challenge, response);
            if (rc < 0 || statusIs(response, 0x90, 0x00) || secondStatus(response) == 0x00) {
                return rc;
            }
        }
        return rc;
    }
};

// Steps with the security module in slot 2 that let a third-generation card
// accept the reader.
int authenticateWithModule(CardSlot& card, int variant, const Bytes& cardFactor, const std::string& regionCode) {
    CardSlot module(card.handle(), kModuleSlot);
    Bytes atr;
    if (const int rc = module.reset(atr); rc < 0) {
        return rc;
    }
    Bytes select = kSelectApplication;
    select[kVariantByte] = static_cast<std::uint8_t>(0x30 + variant);
    Bytes fetched;
    if (const int rc = selectAccepting61(module, select, &fetched); rc < 0) {
        return rc;
    }
    Bytes response;
    if (const int rc = sendExpecting9000(module, kReadTerminalNumber, response); rc < 0) {
        return rc;
    }
    const std::string terminalNumber = util::hexEncode(Bytes(response.begin(), response.end() - 2));
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        session().terminalNumber = terminalNumber;
    }

    Bytes challenges[2];
    for (Bytes& challenge : challenges) {
        if (const int rc = sendExpecting9000(card, kGetChallenge, response); rc < 0) {
            return rc;
        }
        if (response.size() < kChallengeSize + 2) {
            return err::FRAME_FORMAT;
        }
        challenge.assign(response.begin(), response.begin() + kChallengeSize);
        if (variant != 1) {
            challenge.resize(2 * kChallengeSize, 0);
        }
    }

    int rc = module.send(kSelectDF01, response);
    if (rc < 0) {
        return rc;
    }
    if (firstStatusIs(response, 0x61) && (rc = module.send(getResponse(secondStatus(response)), response)) < 0) {
        return rc;
    }
    if (!statusIs(response, 0x90, 0x00)) {
        return kWrongStatus;
    }

    KeyPreparation preparation{module, cardFactor, regionCode, terminalNumber, challenges[1]};
    if ((rc = preparation.run()) < 0) {
        return rc;
    }

    // The module enciphers the first challenge; its cryptogram, folded to
    // 8 bytes, authenticates the reader to the card.
    Bytes encrypt = {0x80, 0xFA, 0x00, 0x00, static_cast<std::uint8_t>(challenges[0].size())};
    encrypt.insert(encrypt.end(), challenges[0].begin(), challenges[0].end());
    if ((rc = module.send(encrypt, response)) < 0) {
        return rc;
    }
    if (firstStatusIs(response, 0x61) && (rc = module.send(getResponse(secondStatus(response)), response)) < 0) {
        return rc;
    }
    if (response.size() < kChallengeSize + 2) {
        return err::CIPHER;  // no cryptogram: nothing to authenticate with
    }
    Bytes cryptogram(response.begin(), response.end() - 2);
    if (cryptogram.size() == 2 * kChallengeSize) {
        for (std::size_t i = 0; i < kChallengeSize; ++i) cryptogram[i] ^= cryptogram[kChallengeSize + i];
    }
    Bytes authenticate = {0x00, 0x82, 0x00, 0x0A, 0x10};
    authenticate.insert(authenticate.end(), cryptogram.begin(), cryptogram.begin() + kChallengeSize);
    authenticate.insert(authenticate.end(), challenges[0].begin(), challenges[0].begin() + kChallengeSize);
    rc = card.send(authenticate, response);
    return rc < 0 ? rc : err::OK;
}

}  // namespace

int readSocialSecurityCard(std::int64_t handle, SocialSecurityData& data, SocialSecurityProgress& progress) {
    CardSlot card(handle, 0);
    Bytes atr;
    if (const int rc = card.reset(atr); rc < 0) {
        return rc;
    }
    if (const int rc = selectAccepting61(card, kSelectApplication, nullptr); rc < 0) {
        return rc;
    }
    return readHolderRecords(card, data, progress);
}

int readSocialSecurityCard2(std::int64_t handle, SocialSecurityData& data, SocialSecurityProgress& progress) {
    CardSlot card(handle, 0);
    Bytes atr;
    if (card.reset(atr) < 0) {
        card.setSlot(1);
        if (const int rc = card.reset(atr); rc < 0) {
            return rc;
        }
    }
    // The card factor: the last 8 bytes of the answer to reset; a shorter
    // answer is kept whole, right-aligned behind zero bytes.
    Bytes cardFactor(kCardFactorSize, 0);
    const std::size_t kept = std::min(atr.size(), kCardFactorSize);
    std::copy(atr.end() - static_cast<std::ptrdiff_t>(kept), atr.end(), cardFactor.end() - static_cast<std::ptrdiff_t>(kept));
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        session().cardFactor = cardFactor;
    }

    // The module variant comes with the data of a 61 xx answer; a card
    // that answers 90 00 at once works with variant 1.
    Bytes response;
    int rc = card.send(kSelectApplication, response);
    if (rc < 0) {
        return rc;
    }
    int variant = 1;
    if (firstStatusIs(response, 0x61)) {
        if ((rc = card.send(getResponse(secondStatus(response)), response)) < 0) {
            return rc;
        }
        if (response.size() >= 3) {
            const int named = response[response.size() - 3];
            variant = named >= 1 && named <= 3 ? named : 1;
        }
    } else if (!statusIs(response, 0x90, 0x00)) {
        return kWrongStatus;
    }

    if ((rc = readRecord(card, kReadRegion, response)) < 0) {
        return rc;
    }
    const Bytes region = recordData(response);
    if (region.size() < 3) {
        return err::FRAME_FORMAT;
    }
    const std::string regionCode = util::hexEncode(Bytes(region.begin(), region.begin() + 3));
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        session().regionCode = regionCode;
    }

    if ((rc = readRecord(card, kReadVersion, response)) < 0) {
        return rc;
    }
    const Bytes version = recordData(response);
    const bool thirdGeneration = version.size() >= 3 && version[0] == '3' && version[1] == '.' && version[2] == '0';
    if (thirdGeneration && (rc = authenticateWithModule(card, variant, cardFactor, regionCode)) < 0) {
        return rc;
    }
    return readHolderRecords(card, data, progress);
}

}  // namespace yk::apps
