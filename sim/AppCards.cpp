/*
 * Simulates application cards for the virtual reader: a social-security card, its security module,
 * a health card and bank cards. Each is an Applet installed in an IsoCard. The Applet base parses
 * short APDUs, answers GET RESPONSE from data left by offer, and records every exchange in an
 * ApduLog shared by the cards of one setup. The install functions clear all seats of a
 * CpuCardModule, insert the cards, add the module to the VirtualReader and return it with the log.
 */
#include "AppCards.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <utility>

#include "Cipher.h"

namespace ykvr::appcards {

namespace {

// Status words.
constexpr std::uint16_t kSwOk = 0x9000;
constexpr std::uint16_t kSwAuthFailed = 0x6300;
constexpr std::uint16_t kSwWrongLength = 0x6700;
constexpr std::uint16_t kSwSecurity = 0x6982;
constexpr std::uint16_t kSwConditions = 0x6985;
constexpr std::uint16_t kSwNoCurrentEf = 0x6986;
constexpr std::uint16_t kSwWrongData = 0x6A80;
constexpr std::uint16_t kSwFileNotFound = 0x6A82;
constexpr std::uint16_t kSwRecordNotFound = 0x6A83;
constexpr std::uint16_t kSwWrongP1P2 = 0x6A86;
constexpr std::uint16_t kSwKeyNotFound = 0x6A88;
constexpr std::uint16_t kSwInsNotSupported = 0x6D00;
constexpr std::uint16_t kSwClaNotSupported = 0x6E00;
constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLe = 0x6C;

Bytes sw(std::uint16_t word) { return Bytes{static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)}; }
// SW2 of a count: 256 bytes are reported as 00, following the Le convention in which 00 means 256.
Bytes sw(std::uint8_t sw1, std::size_t sw2) { return Bytes{sw1, static_cast<std::uint8_t>(sw2 >= 256 ? 0 : sw2)}; }

Bytes withSw(Bytes data, std::uint16_t word) {
    data.push_back(static_cast<std::uint8_t>(word >> 8));
    data.push_back(static_cast<std::uint8_t>(word));
    return data;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes tlv(std::uint8_t tag, const Bytes& value) {
    // The length is a single byte, so tlv(0x85, {01}) gives 85 01 01.
    Bytes out{tag, static_cast<std::uint8_t>(value.size())};
    return cat(out, value);
}

Bytes tlv2(std::uint8_t tag1, std::uint8_t tag2, const Bytes& value) {
    Bytes out{tag1, tag2, static_cast<std::uint8_t>(value.size())};
    return cat(out, value);
}

// A record as these cards store it: tag, data length, data padded to `size`.
Bytes record(std::uint8_t tag, std::size_t size, Bytes data, std::uint8_t pad = 0x00) {
    // record(0x03, 4, "3.0") gives 03 04 33 2E 30 00; data longer than size is cut to it.
    data.resize(size, pad);
    Bytes out{tag, static_cast<std::uint8_t>(size)};
    return cat(out, data);
}

// Digits (and the separator 'D') as nibbles, padded with F to whole bytes.
Bytes nibbles(std::string digits) {
    // An odd count gets a trailing F: "123" gives 12 3F, and 'D' becomes the nibble D.
    if (digits.size() % 2 != 0) digits.push_back('F');
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        auto v = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); };
        out.push_back(static_cast<std::uint8_t>(v(digits[i]) << 4 | v(digits[i + 1])));
    }
    return out;
}

struct Apdu {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    bool hasLe = false;
    std::size_t le = 0;  // 1..256 (Le byte 00 is 256)
};

// Short APDUs only (cases 1 to 4).
bool parse(const Bytes& raw, Apdu& a) {
    // Fewer than four bytes is no APDU; process answers it with 67 00.
    if (raw.size() < 4) return false;
    a.cla = raw[0];
    a.ins = raw[1];
    a.p1 = raw[2];
    a.p2 = raw[3];
    if (raw.size() == 4) return true;
    if (raw.size() == 5) {
        a.hasLe = true;
        a.le = raw[4] == 0 ? 256 : raw[4];
        return true;
    }
    const std::size_t lc = raw[4];
    // Lc 0 is refused, and so is any length other than 5+Lc (no Le) or 6+Lc (with Le). For
    // example, 00 A4 04 00 02 3F 00 is seven bytes, Lc 2, with no Le.
    if (lc == 0 || (raw.size() != 5 + lc && raw.size() != 6 + lc)) return false;
    a.data.assign(raw.begin() + 5, raw.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (raw.size() == 6 + lc) {
        a.hasLe = true;
        a.le = raw.back() == 0 ? 256 : raw.back();
    }
    return true;
}

bool isFid(const Apdu& a, std::uint16_t fid) {
    // Selection by file identifier needs P1 0 and exactly the two FID bytes as data.
    return a.p1 == 0x00 && a.data.size() == 2 && a.data[0] == (fid >> 8) && a.data[1] == (fid & 0xFF);
}

Bytes desEcb(const Bytes& key, const Bytes& in) {
    Bytes out;
    desEcbEncrypt(key, in, out);
    return out;
}

// The common part of the application cards: parsing, GET RESPONSE and the log.
class Applet : public CardApplet {
public:
    Applet(std::string label, std::shared_ptr<ApduLog> log) : label_(std::move(label)), log_(std::move(log)) {}

    // GET RESPONSE (CLA 00, INS C0) is answered here for every card before its own handle; a
    // command that fails to parse also drops the pending data.
    std::optional<Bytes> process(const Bytes& raw) final {
        // Data waiting for GET RESPONSE is lost with any other command.
        Bytes pending = std::move(pending_);
        // A moved-from vector's contents are unspecified, so clearing it makes sure nothing
        // pending survives.
        pending_.clear();
        Apdu a;
        Bytes answer;
        if (!parse(raw, a)) {
            answer = sw(kSwWrongLength);
        } else if (a.cla == 0x00 && a.ins == 0xC0) {
            answer = getResponse(a, std::move(pending));
        } else {
            answer = handle(a);
        }
        // Every exchange, GET RESPONSE included, is logged under the card's label when a log is
        // set.
        if (log_) log_->record(label_, raw, answer);
        return answer;
    }

    void reset() override { pending_.clear(); }

protected:
    virtual Bytes handle(const Apdu& a) = 0;

    // Response data announced with 61 xx and fetched with GET RESPONSE.
    Bytes offer(Bytes data) {
        const std::size_t n = data.size();
        pending_ = std::move(data);
        // 20 bytes of data give 61 14, and the bytes stay in pending_ until the next command.
        return sw(kSw1MoreData, n);
    }

    Bytes select(SelectAnswer how, Bytes fci) {
        // MoreData sends the FCI through 61 xx and GET RESPONSE, Ok answers 90 00 with no FCI, and
        // NotFound answers 6A 82.
        switch (how) {
        case SelectAnswer::MoreData: return offer(std::move(fci));
        case SelectAnswer::Ok: return sw(kSwOk);
        case SelectAnswer::NotFound: break;
        }
        return sw(kSwFileNotFound);
    }

    // A record of `natural` bytes read with Le: a Le that does not match
    // gets 6C and the record's length.
    static Bytes answerRecord(const Bytes& rec, const Apdu& a) {
        // Data in the command, or no Le, is a wrong length. A 6-byte record read with Le 00 (256)
        // gets 6C 06, and only Le 6 returns it.
        if (!a.hasLe || !a.data.empty()) return sw(kSwWrongLength);
        if (a.le != rec.size()) return sw(kSw1WrongLe, rec.size());
        return withSw(rec, kSwOk);
    }

private:
    Bytes getResponse(const Apdu& a, Bytes pending) {
        if (!a.hasLe || !a.data.empty()) return sw(kSwWrongLength);
        if (a.p1 != 0 || a.p2 != 0) return sw(kSwWrongP1P2);
        // With nothing pending, for example a second GET RESPONSE after the last part, the answer
        // is 69 85.
        if (pending.empty()) return sw(kSwConditions);
        // An Le beyond what is left gets 6C with the right count, and the data is kept for another
        // try.
        if (a.le > pending.size()) {
            const std::size_t n = pending.size();
            pending_ = std::move(pending);
            return sw(kSw1WrongLe, n);
        }
        // With 20 bytes pending and Le 8, the answer is 8 bytes and 61 0C; a following Le 12
        // returns the rest with 90 00.
        Bytes out(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(a.le));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(a.le));
        if (pending.empty()) return withSw(std::move(out), kSwOk);
        const std::size_t rest = pending.size();
        pending_ = std::move(pending);
        return cat(std::move(out), sw(kSw1MoreData, rest));
    }

    std::string label_;
    std::shared_ptr<ApduLog> log_;
    Bytes pending_;
};

// --- social-security card ----------------------------------------------------------

const Bytes kSsAtrBody{0x3B, 0x6C, 0x00, 0x00, 'Y', 'K', 'S'};
const Bytes kCardFactor{0x99, 0x99, 0x01, 0x00, 0xA1, 0xB2, 0xC3, 0xD4};

Bytes fciOf(const Bytes& name, std::uint8_t last) {
    // 6F: 84 DF name, 85 proprietary byte.
    const Bytes inner = cat(tlv(0x84, name), tlv(0x85, Bytes{last}));
    return tlv(0x6F, inner);
}

class SocialSecurityApplet : public Applet {
public:
    // Records are keyed by (SFI, record number): SFI 5 holds the region, version and card number,
    // and SFI 6 holds the number, name and sex, which the third generation guards.
    SocialSecurityApplet(Generation generation, SocialSecurityOptions o)
        : Applet(kSocialSecurityLabel, o.log), third_(generation == Generation::Third), o_(std::move(o)),
          rng_(std::random_device{}()) {
        // The region is cut or padded to 3 bytes, then padded with zeros in a 16-byte record.
        Bytes region = o_.region;
        region.resize(3, 0x00);
        records_[{5, 1}] = record(0x01, 16, region);
        records_[{5, 3}] = record(0x03, 4, text(third_ ? "3.0" : "2.0"));
        // cardNumberWrongLength stores only 10 bytes of the card number instead of 12.
        records_[{5, 7}] = record(0x07, o_.cardNumberWrongLength ? 10 : 12, text(kSocialSecurityCardNumber));
        records_[{6, 8}] = record(0x08, 18, text(kSocialSecurityNumber));
        Bytes name = o_.name;
        if (name.size() > 30) name.resize(30);
        // The name is cut to 30 bytes, and the record pads it with spaces.
        records_[{6, 9}] = record(0x09, 30, name, 0x20);
        records_[{6, 10}] = record(0x0A, 1, Bytes{static_cast<std::uint8_t>(o_.sex)});
    }

    void reset() override {
        Applet::reset();
        // A reset drops the authentication and both challenges, so on a third-generation card
        // reads of SFI 6 need a new GET CHALLENGE and EXTERNAL AUTHENTICATE.
        authenticated_ = false;
        challenges_.clear();
    }

protected:
    Bytes handle(const Apdu& a) override {
        if (a.cla != 0x00) return sw(kSwClaNotSupported);
        switch (a.ins) {
        case 0xA4:
            if (a.p1 == 0x04) {
                if (a.data != kSocialSecurityDfName) return sw(kSwFileNotFound);
                return select(o_.select, fciOf(kSocialSecurityDfName, o_.moduleVariant));
            }
            // Selecting by FID only answers 90 00: the card keeps no current file, and READ RECORD
            // names its file by SFI.
            if (isFid(a, 0x3F00) || isFid(a, 0xEF05) || isFid(a, 0xEF06)) return sw(kSwOk);
            return sw(kSwFileNotFound);
        case 0xB2: return readRecord(a);
        case 0x84: return getChallenge(a);
        case 0x82: return externalAuthenticate(a);
        default: return sw(kSwInsNotSupported);
        }
    }

private:
    Bytes readRecord(const Apdu& a) {
        // P2 0x2C is SFI 5 with mode 4; modes 0 and 4 both read record P1.
        const std::uint8_t mode = a.p2 & 0x07;
        if (mode != 0x00 && mode != 0x04) return sw(kSwWrongP1P2);
        const int sfi = a.p2 >> 3;
        if (sfi != 5 && sfi != 6) return sw(kSwFileNotFound);
        const auto it = records_.find({sfi, a.p1});
        // A missing record gives 6A 83 before the security check, so its absence shows even
        // without authentication.
        if (it == records_.end()) return sw(kSwRecordNotFound);
        // A second-generation card reads SFI 6 freely; the third needs a successful EXTERNAL
        // AUTHENTICATE since the last reset.
        if (third_ && sfi == 6 && !authenticated_) return sw(kSwSecurity);
        return answerRecord(it->second, a);
    }

    Bytes getChallenge(const Apdu& a) {
        if (!a.hasLe || !a.data.empty() || a.le != 8) return sw(kSwWrongLength);
        if (a.p1 != 0 || a.p2 != 0) return sw(kSwWrongP1P2);
        std::uniform_int_distribution<int> byte(0, 255);
        Bytes challenge(8);
        for (auto& b : challenge) b = static_cast<std::uint8_t>(byte(rng_));
        challenges_.push_back(challenge);
        // Only the two newest challenges are kept, the older one first.
        if (challenges_.size() > 2) challenges_.pop_front();
        return withSw(std::move(challenge), kSwOk);
    }

    // 00 82 00 0A 10, cryptogram (8), challenge (8). The challenge must be
    // the older of the last two handed out.
    Bytes externalAuthenticate(const Apdu& a) {
        if (a.data.size() != 16) return sw(kSwWrongLength);
        if (a.p1 != 0x00 || a.p2 != 0x0A) return sw(kSwWrongP1P2);
        // Cleared before checking, so a failed attempt also ends an earlier authentication.
        authenticated_ = false;
        // When only one challenge has been handed out, the front is that one.
        if (challenges_.empty()) return sw(kSwAuthFailed);
        const Bytes& challenge = challenges_.front();
        const Bytes cryptogram(a.data.begin(), a.data.begin() + 8);
        const Bytes echoed(a.data.begin() + 8, a.data.end());
        // Both the echoed challenge and the cryptogram must match; any mismatch gives 63 00.
        if (echoed != challenge || cryptogram != expectedCryptogram(challenge)) return sw(kSwAuthFailed);
        authenticated_ = true;
        return sw(kSwOk);
    }

    Bytes expectedCryptogram(const Bytes& challenge) const {
        // Variant 1 takes one DES block of the challenge under the key. Other variants encrypt the
        // challenge followed by eight zero bytes as two blocks and XOR the two halves.
        if (o_.moduleVariant == 1) return desEcb(o_.key, challenge);
        const Bytes both = desEcb(o_.key, cat(challenge, Bytes(8, 0x00)));
        Bytes folded(8);
        for (std::size_t i = 0; i < 8 && both.size() == 16; ++i) folded[i] = both[i] ^ both[8 + i];
        return folded;
    }

    bool third_;
    SocialSecurityOptions o_;
    std::map<std::pair<int, int>, Bytes> records_;  // (SFI, record) -> tag, length, data
    std::deque<Bytes> challenges_;                  // the last two
    bool authenticated_ = false;
    std::mt19937 rng_;
};

// --- security module -------------------------------------------------------------------

const Bytes kDf01Name = text("YKPSAM.DF01");

class SecurityModuleApplet : public Applet {
public:
    explicit SecurityModuleApplet(SecurityModuleOptions o)
        : Applet(kSecurityModuleLabel, o.log), o_(std::move(o)) {
        // A variant outside 1 to 3 becomes 2 before it sets the name and the challenge length.
        if (o_.variant < 1 || o_.variant > 3) o_.variant = 2;
        name_ = kSocialSecurityDfName;
        // The DF name is the social-security card's, with byte 2 replaced by the variant digit,
        // '1' to '3'.
        name_[2] = static_cast<std::uint8_t>('0' + o_.variant);
    }

    void reset() override {
        Applet::reset();
        prepared_ = false;
    }

protected:
    Bytes handle(const Apdu& a) override {
        // The two proprietary commands are matched on class and instruction before the CLA 00
        // check refuses all other classes.
        if (a.cla == 0xBF && a.ins == 0xDE) return prepareKey(a);
        if (a.cla == 0x80 && a.ins == 0xFA) return encrypt(a);
        if (a.cla != 0x00) return sw(kSwClaNotSupported);
        switch (a.ins) {
        case 0xA4:
            if (a.p1 == 0x04) {
                if (a.data != name_) return sw(kSwFileNotFound);
                return select(o_.select, fciOf(name_, o_.variant));
            }
            if (isFid(a, 0xDF01)) return select(o_.selectDf01, fciOf(kDf01Name, 0x01));
            if (isFid(a, 0x3F00)) return sw(kSwOk);
            return sw(kSwFileNotFound);
        case 0xB0:
            // Only the terminal-number file: SFI 0x16, offset 0.
            if (a.p1 != 0x96 || a.p2 != 0x00) return sw(kSwFileNotFound);
            return answerRecord(o_.terminalNumber, a);
        default: return sw(kSwInsNotSupported);
        }
    }

private:
    // BF DE P1 0A: P1 = level << 5 | 7; data: level x 8 factor bytes and the
    // challenge (8 bytes for variant 1, else 16).
    Bytes prepareKey(const Apdu& a) {
        const int level = a.p1 >> 5;
        // P1 0x47 is level 2 with low bits 7, so for variant 2 its data must be 2 × 8 + 16 = 32
        // bytes. P1 and P2 are checked before the length, and a mismatch gives 6A 88.
        if ((a.p1 & 0x1F) != 0x07 || a.p2 != 0x0A) return sw(kSwKeyNotFound);
        const std::size_t challenge = o_.variant == 1 ? 8 : 16;
        if (level > 3 || a.data.size() != 8u * static_cast<unsigned>(level) + challenge) return sw(kSwWrongLength);
        // Every well-formed attempt sets prepared_ anew: a refused level or refuseAll clears an
        // earlier preparation and answers 6A 80.
        prepared_ = !o_.refuseAll && level == o_.acceptLevel;
        return sw(prepared_ ? kSwOk : kSwWrongData);
    }

    // 80 FA 00 00 Lc data: DES under K, block by block.
    Bytes encrypt(const Apdu& a) {
        if (a.data.empty() || a.data.size() % 8 != 0) return sw(kSwWrongLength);
        if (a.p1 != 0 || a.p2 != 0) return sw(kSwWrongP1P2);
        // Encryption needs a successful key preparation since the last reset; noCryptogram then
        // answers 90 00 with no data.
        if (!prepared_) return sw(kSwConditions);
        if (o_.noCryptogram) return sw(kSwOk);
        // 16 bytes of data give 61 10, and the ciphertext is fetched with GET RESPONSE.
        return offer(desEcb(o_.key, a.data));
    }

    SecurityModuleOptions o_;
    Bytes name_;
    bool prepared_ = false;
};

// --- health card -----------------------------------------------------------------------

const Bytes kHealthDdf = text("WS.SYS.DDF01");

class HealthApplet : public Applet {
public:
    explicit HealthApplet(HealthOptions o) : Applet(kHealthLabel, o.log), o_(std::move(o)) {
        const std::pair<unsigned, Bytes> contents[] = {
            {1, text("ABCD")},
            {2, {}},
            {3, cat(text("ZHANG SAN"), Bytes(6, 0x00))},
            {4, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
            {6, {0x20, 0x30, 0x12, 0x31}},
            {8, text("HAN")},
            {9, text("CHN")},
            {10, text("TEST ROAD 1")},
            {57, {0x99, 0x99, 0x99, 0x00, 0x00, 0x01}},
        };
        for (const auto& [number, data] : contents) {
            // Each record is its number as tag, then length, then data, so record 2 is 02 00.
            // missingRecord leaves one number out, and reading that record gives 6A 83.
            if (number != o_.missingRecord) records_[number] = tlv(static_cast<std::uint8_t>(number), data);
        }
    }

    void reset() override {
        Applet::reset();
        ef05_ = false;
    }

protected:
    Bytes handle(const Apdu& a) override {
        if (a.cla != 0x00) return sw(kSwClaNotSupported);
        switch (a.ins) {
        case 0xA4:
            if (a.p1 == 0x04) {
                // Any select by name, found or not, and selecting 3F00 both leave EF05; only
                // selecting EF05 enables READ RECORD.
                ef05_ = false;
                if (a.data != kHealthDdf) return sw(kSwFileNotFound);
                return select(o_.select, tlv(0x6F, tlv(0x84, kHealthDdf)));
            }
            if (isFid(a, 0x3F00)) {
                ef05_ = false;
                return sw(kSwOk);
            }
            if (isFid(a, 0xEF05)) {
                ef05_ = true;
                return sw(kSwOk);
            }
            return sw(kSwFileNotFound);
        case 0xB2: {
            // A P2 with a nonzero SFI field, such as 0x2C, is refused; the mode bits are not
            // checked.
            if ((a.p2 >> 3) != 0) return sw(kSwFileNotFound);  // records of the current EF only
            if (!ef05_) return sw(kSwNoCurrentEf);
            const auto it = records_.find(a.p1);
            if (it == records_.end()) return sw(kSwRecordNotFound);
            // Le 00: the record as long as it is.
            if (a.hasLe && a.le == 256 && a.data.empty()) return withSw(it->second, kSwOk);
            return answerRecord(it->second, a);
        }
        default: return sw(kSwInsNotSupported);
        }
    }

private:
    HealthOptions o_;
    std::map<unsigned, Bytes> records_;  // number -> tag, length, data
    bool ef05_ = false;
};

// --- bank cards ------------------------------------------------------------------------

const Bytes kPse = text("1PAY.SYS.DDF01");
const Bytes kDebitAid{0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01};

// Track 2 equivalent data: number, D, expiry 3012, service code 220,
// discretionary data, F padding.
Bytes track2(const std::string& number) { return tlv(0x57, nibbles(number + "D3012220" + "1234567")); }

Bytes expiry() { return tlv2(0x5F, 0x24, {0x30, 0x12, 0x31}); }
Bytes sequenceNumber() { return tlv2(0x5F, 0x34, {0x01}); }
Bytes holder() { return tlv2(0x5F, 0x20, text("TEST/ZHANG SAN")); }

std::map<std::pair<int, int>, Bytes> bankRecords(BankKind kind) {
    const std::string number = bankNumber(kind);
    // Records are keyed by (SFI, record number), and the PSE and debit AID selects do not change
    // which ones can be read.
    std::map<std::pair<int, int>, Bytes> r;
    // 70 LL 5F 24 03 .. 5A LL (at character 16) digits F.. 5F 34 01 01 9F 07 02 FF 00.
    auto accountRecord = [](const std::string& pan) {
        return tlv(0x70, cat(cat(cat(expiry(), tlv(0x5A, nibbles(pan))), sequenceNumber()),
                             tlv2(0x9F, 0x07, {0xFF, 0x00})));
    };
    switch (kind) {
    case BankKind::Track2_19:
    case BankKind::Track2_16:
        // Track 2 of the 16-digit number is an odd 31 nibbles, padded with F, while the 19-digit
        // number gives 34.
        r[{1, 1}] = tlv(0x70, cat(track2(number), holder()));
        r[{1, 2}] = tlv(0x70, cat(tlv2(0x9F, 0x08, {0x00, 0x30}), tlv2(0x5F, 0x30, {0x02, 0x20})));
        r[{2, 1}] = accountRecord(number);
        break;
    case BankKind::Track2InSecondRecord:
        // Track 1 discretionary data of ASCII digits: no D nibble anywhere.
        r[{1, 1}] = tlv(0x70, cat(tlv2(0x9F, 0x1F, text("3030303030303030")), tlv2(0x5F, 0x30, {0x02, 0x20})));
        r[{1, 2}] = tlv(0x70, cat(track2(number), holder()));
        r[{2, 1}] = accountRecord(number);
        break;
    case BankKind::AccountElementOnly:
        // Only SFI 2 record 1 exists here, so reading SFI 1 gives 6A 83.
        r[{2, 1}] = accountRecord(number);
        break;
    case BankKind::OddPosition5A0A:
        // Issuer application data 01 02 03 04 05 A0 A1 06 ..: "5A0A" at
        // character 31, and no account number element.
        r[{2, 1}] = tlv(0x70, cat(cat(expiry(), tlv2(0x9F, 0x10,
                                                     {0x01, 0x02, 0x03, 0x04, 0x05, 0xA0, 0xA1, 0x06, 0x07, 0x08,
                                                      0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16})),
                                  sequenceNumber()));
        break;
    }
    return r;
}

class BankApplet : public Applet {
public:
    BankApplet(BankKind kind, BankOptions o)
        : Applet(kBankLabel, o.log), o_(std::move(o)), records_(bankRecords(kind)) {}

protected:
    Bytes handle(const Apdu& a) override {
        if (a.cla != 0x00) return sw(kSwClaNotSupported);
        // getResponseSelects makes both selects answer 61 xx with the FCI; otherwise they answer
        // 90 00 with no FCI.
        const SelectAnswer how = o_.getResponseSelects ? SelectAnswer::MoreData : SelectAnswer::Ok;
        switch (a.ins) {
        case 0xA4:
            if (a.p1 == 0x04 && a.data == kPse) return select(how, tlv(0x6F, tlv(0x84, kPse)));
            if (a.p1 == 0x04 && a.data == kDebitAid) return select(how, tlv(0x6F, tlv(0x84, kDebitAid)));
            if (isFid(a, 0x3F00)) return sw(kSwOk);
            return sw(kSwFileNotFound);
        case 0xB2: {
            // Only mode 4 is taken, with the SFI in P2: 0x0C reads SFI 1 and 0x14 reads SFI 2.
            if ((a.p2 & 0x07) != 0x04) return sw(kSwWrongP1P2);
            const auto it = records_.find({a.p2 >> 3, a.p1});
            if (it == records_.end()) return sw(kSwRecordNotFound);
            // wrongLengthFirst turns off the Le 00 shortcut, so Le 00 gets 6C with the record
            // length first.
            if (!o_.wrongLengthFirst && a.hasLe && a.le == 256 && a.data.empty()) return withSw(it->second, kSwOk);
            return answerRecord(it->second, a);
        }
        default: return sw(kSwInsNotSupported);
        }
    }

private:
    BankOptions o_;
    std::map<std::pair<int, int>, Bytes> records_;  // (SFI, record) -> template 70
};

Setup setupWith(VirtualReader& vr, std::shared_ptr<CpuCardModule> seats, std::shared_ptr<ApduLog> log) {
    // Returns the seats together with the log that all their cards write to.
    vr.addModule(seats);
    return Setup{std::move(seats), std::move(log)};
}

}  // namespace

// --- ApduLog ---------------------------------------------------------------------------

void ApduLog::record(const std::string& card, const Bytes& apdu, const Bytes& response) {
    // Every log access holds mu_, so recording and the queries may run on different threads.
    std::lock_guard<std::mutex> g(mu_);
    exchanges_.push_back(ApduExchange{card, apdu, response});
}

std::vector<ApduExchange> ApduLog::exchanges() const {
    std::lock_guard<std::mutex> g(mu_);
    // Returns a copy taken under the lock.
    return exchanges_;
}

std::vector<ApduExchange> ApduLog::exchanges(const std::string& card) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<ApduExchange> out;
    for (const auto& e : exchanges_) {
        if (e.card == card) out.push_back(e);
    }
    return out;
}

std::vector<Bytes> ApduLog::apdus(const std::string& card, std::uint8_t ins) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Bytes> out;
    for (const auto& e : exchanges_) {
        // INS is byte 1, and APDUs shorter than two bytes are skipped.
        if (e.card == card && e.apdu.size() >= 2 && e.apdu[1] == ins) out.push_back(e.apdu);
    }
    return out;
}

std::vector<KeyPreparation> ApduLog::keyPreparations() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<KeyPreparation> out;
    for (const auto& e : exchanges_) {
        // Only the security module's BF DE commands are taken; the data is everything after the Lc
        // byte, and is empty for a command of 5 bytes or fewer.
        if (e.card != kSecurityModuleLabel || e.apdu.size() < 4 || e.apdu[0] != 0xBF || e.apdu[1] != 0xDE) continue;
        KeyPreparation k;
        k.p1 = e.apdu[2];
        if (e.apdu.size() > 5) k.data.assign(e.apdu.begin() + 5, e.apdu.end());
        k.response = e.response;
        out.push_back(std::move(k));
    }
    return out;
}

void ApduLog::clear() {
    std::lock_guard<std::mutex> g(mu_);
    exchanges_.clear();
}

// --- data ------------------------------------------------------------------------------

Bytes socialSecurityAtr(Generation generation) {
    Bytes atr = kSsAtrBody;
    // The generation's digit follows the fixed body, and kCardFactor comes after it.
    atr.push_back(generation == Generation::Third ? '3' : '2');
    return cat(atr, kCardFactor);
}

std::string bankNumber(BankKind kind) {
    switch (kind) {
    case BankKind::Track2_19: return "6299991234567890123";
    case BankKind::Track2_16: return "6299991234567890";
    case BankKind::Track2InSecondRecord: return "6299990011223344";
    case BankKind::AccountElementOnly: return "6299998877665544332";
    // OddPosition5A0A has no account number, and its record is built without one.
    case BankKind::OddPosition5A0A: break;
    }
    return "";
}

// --- factories -------------------------------------------------------------------------

IsoCard socialSecurityCard(Generation generation, SocialSecurityOptions options) {
    // shortAtr swaps in kShortSocialSecurityAtr, whatever the generation.
    IsoCard card(options.shortAtr ? kShortSocialSecurityAtr : socialSecurityAtr(generation));
    card.setApplet(std::make_shared<SocialSecurityApplet>(generation, std::move(options)));
    return card;
}

IsoCard securityModule(SecurityModuleOptions options) {
    IsoCard card(kSecurityModuleAtr);
    card.setApplet(std::make_shared<SecurityModuleApplet>(std::move(options)));
    return card;
}

IsoCard healthCard(HealthOptions options) {
    IsoCard card(kHealthAtr);
    card.setApplet(std::make_shared<HealthApplet>(std::move(options)));
    return card;
}

IsoCard bankCard(BankKind kind, BankOptions options) {
    IsoCard card(kBankAtr);
    card.setApplet(std::make_shared<BankApplet>(kind, std::move(options)));
    return card;
}

// --- setups ----------------------------------------------------------------------------

std::shared_ptr<CpuCardModule> emptySeats() {
    auto seats = std::make_shared<CpuCardModule>();
    // Every seat is emptied, so only the cards the caller inserts are present.
    for (unsigned s = 0; s < CpuCardModule::kSeats; ++s) seats->removeCard(s);
    return seats;
}

Setup installSocialSecurity(VirtualReader& vr, Generation generation, unsigned seat, SocialSecurityOptions card,
                            SecurityModuleOptions module) {
    // The card and the module share one log, the caller's if the card brought one, so their
    // exchanges appear together in order.
    auto log = card.log ? card.log : std::make_shared<ApduLog>();
    card.log = log;
    module.log = log;
    // Variant 0 makes the module follow the card's moduleVariant; the security module always sits
    // in seat 2.
    if (module.variant == 0) module.variant = card.moduleVariant;
    auto seats = emptySeats();
    seats->insertCard(seat, socialSecurityCard(generation, std::move(card)));
    seats->insertCard(2, securityModule(std::move(module)));
    return setupWith(vr, std::move(seats), std::move(log));
}

Setup installHealth(VirtualReader& vr, unsigned seat, HealthOptions options) {
    // Reuses the caller's log when one is given, or else makes a new one.
    auto log = options.log ? options.log : std::make_shared<ApduLog>();
    options.log = log;
    auto seats = emptySeats();
    seats->insertCard(seat, healthCard(std::move(options)));
    return setupWith(vr, std::move(seats), std::move(log));
}

Setup installBank(VirtualReader& vr, BankKind kind, unsigned seat, BankOptions options) {
    auto log = options.log ? options.log : std::make_shared<ApduLog>();
    options.log = log;
    auto seats = emptySeats();
    seats->insertCard(seat, bankCard(kind, std::move(options)));
    return setupWith(vr, std::move(seats), std::move(log));
}

}  // namespace ykvr::appcards
