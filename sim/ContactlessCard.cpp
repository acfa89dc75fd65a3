/*
 * Simulates the reader's contactless field and answers commands through handlers that the
 * constructor registers. The type A slot holds either a processor card or a Mifare Classic card,
 * never both. Its ISO 14443-3 state lives in state_, and toState keeps the side effects tied to
 * state changes: Mifare deauthentication, and a processor card reset on entering the protocol
 * state. Type B keeps a separate state in stateB_. Mifare commands all go through mifare(), which
 * maps MifareResult values to status words. The place/remove/configure methods take the module's
 * lock and reset the affected state to idle.
 */
#include "ContactlessCard.h"

#include <algorithm>

namespace ykvr {

namespace code {
constexpr std::uint16_t kRequestTypeB = 0xC13B;
constexpr std::uint16_t kAttribTypeB = 0xC13C;
constexpr std::uint16_t kHaltTypeB = 0xC13D;
constexpr std::uint16_t kOpenCard = 0xC140;
constexpr std::uint16_t kRequest = 0xC141;
constexpr std::uint16_t kAnticoll = 0xC142;
constexpr std::uint16_t kSelect = 0xC143;
constexpr std::uint16_t kRats = 0xC144;
constexpr std::uint16_t kHalt = 0xC145;
constexpr std::uint16_t kMifareRead = 0xC146;
constexpr std::uint16_t kMifareWrite = 0xC147;
constexpr std::uint16_t kMifareIncrement = 0xC148;
constexpr std::uint16_t kMifareDecrement = 0xC149;
constexpr std::uint16_t kMifareRestore = 0xC14A;
constexpr std::uint16_t kMifareTransfer = 0xC14B;
constexpr std::uint16_t kOpenCardExt = 0xC14D;
constexpr std::uint16_t kMifareAuthLoaded = 0xC150;
constexpr std::uint16_t kMifareLoadKey = 0xC151;
constexpr std::uint16_t kMifareAuth = 0xC15F;
constexpr std::uint16_t kRfChipId = 0xC160;
constexpr std::uint16_t kRfMode = 0xC161;
constexpr std::uint16_t kRfReadRegister = 0xC162;
constexpr std::uint16_t kRfReadRegisters = 0xC163;
constexpr std::uint16_t kRfWriteRegisters = 0xC164;
constexpr unsigned kContactlessSeat = 1;
}  // namespace code

namespace {

namespace st {
// Codes private to the contactless front end; the remaining codes come from the shared status
// namespace.
constexpr std::uint16_t kNoCard = status::kNoCard;
constexpr std::uint16_t kAuthFailed = 0x0201;
constexpr std::uint16_t kNotAuthenticated = 0x0202;
constexpr std::uint16_t kOverflow = 0x0203;
constexpr std::uint16_t kRestore = 0x0204;
constexpr std::uint16_t kTransfer = 0x0205;
constexpr std::uint16_t kWrite = 0x0206;
constexpr std::uint16_t kIncrement = 0x0207;
constexpr std::uint16_t kDecrement = 0x0208;
constexpr std::uint16_t kValue = 0x0209;
constexpr std::uint16_t kRead = 0x020A;
constexpr std::uint16_t kAnticoll = 0x020D;
constexpr std::uint16_t kSelect = 0x020E;
constexpr std::uint16_t kMissingKey = 0x100A;
}  // namespace st

constexpr std::uint8_t kReqa = 0x26, kWupa = 0x52;
constexpr std::uint8_t kSakIsoDep = 0x20;
constexpr std::uint8_t kWupbFlag = 0x08;
constexpr std::uint8_t kAtqbStart = 0x50;
const Bytes kChipId = {0x59, 0x4B, 0x52, 0x46, 0x01};  // "YKRF", version 1

Response fail(std::uint16_t s) { return Response::error(s); }

// Sector of a block on a card of up to 40 sectors.
int sectorOfBlock(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }

// Little-endian 32-bit read. For example, bytes 10 27 00 00 give 0x2710 = 10000.
std::uint32_t le32(const Bytes& d, std::size_t at) {
    return std::uint32_t(d[at]) | (std::uint32_t(d[at + 1]) << 8) | (std::uint32_t(d[at + 2]) << 16) |
           (std::uint32_t(d[at + 3]) << 24);
}

// Status of a Mifare result; `denied` is the code of the operation at hand
// when the access conditions refuse it.
std::uint16_t mifareStatus(MifareResult r, std::uint16_t denied) {
    // Any value outside the listed enumerators falls through to kUnknownError after the switch.
    switch (r) {
    case MifareResult::Ok: return status::kOk;
    case MifareResult::NoSuchBlock: return status::kAddressOutOfRange;
    case MifareResult::AuthFailed: return st::kAuthFailed;
    case MifareResult::NotAuthenticated: return st::kNotAuthenticated;
    case MifareResult::AccessDenied: return denied;
    case MifareResult::NotValueBlock: return st::kValue;
    case MifareResult::Overflow: return st::kOverflow;
    case MifareResult::NothingToTransfer: return st::kTransfer;
    }
    return status::kUnknownError;
}

}  // namespace

Bytes ContactlessModule::atrFromAts(const Bytes& ats) {
    // ATS: TL, T0, then TA, TB, TC as T0 announces them, then historical bytes.
    Bytes historical;
    if (ats.size() >= 2) {
        // TL counts itself and is capped at the bytes actually received, so a short ATS yields
        // fewer historical bytes instead of a read past the end.
        const std::size_t tl = std::min<std::size_t>(ats[0], ats.size());
        const std::uint8_t t0 = ats[1];
        std::size_t at = 2;
        // Each set interface bit in T0 means one interface byte follows. For the default ATS 09 78
        // …, T0 = 0x78 sets all three bits, so at = 5 and bytes 5..8 are historical.
        for (std::uint8_t bit : {0x10, 0x20, 0x40}) {
            if (t0 & bit) ++at;
        }
        if (at < tl) historical.assign(ats.begin() + static_cast<std::ptrdiff_t>(at), ats.begin() + static_cast<std::ptrdiff_t>(tl));
    }
    // The ATR's T0 low nibble can count at most 15 historical bytes, so any extra bytes are
    // dropped.
    if (historical.size() > 15) historical.resize(15);
    Bytes atr;
    atr.reserve(5 + historical.size());
    atr.push_back(0x3B);
    atr.push_back(static_cast<std::uint8_t>(0x80 | historical.size()));
    atr.push_back(0x80);
    atr.push_back(0x01);
    for (std::uint8_t b : historical) atr.push_back(b);
    std::uint8_t check = 0;
    // The check byte XORs every byte after the initial 0x3B, so the XOR of the whole ATR from its
    // second byte is zero.
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

const Bytes& ContactlessModule::uid() const { return cpu_ ? cpu_->uid : mifare_->uid(); }
std::uint16_t ContactlessModule::atqa() const { return cpu_ ? cpu_->atqa : mifare_->atqa(); }
std::uint8_t ContactlessModule::sak() const { return cpu_ ? cpu_->sak : mifare_->sak(); }

void ContactlessModule::toState(State s) {
    // Leaving the selected state ends every Mifare authentication.
    if (mifare_ && s != State::Active) mifare_->deauthenticate();
    // The card is reset only on entering the protocol state from another state, so a repeated
    // transition keeps the card's selected files and pending data.
    if (cpu_ && s == State::Protocol && state_ != State::Protocol) cpu_->card.reset();
    state_ = s;
}

bool ContactlessModule::wake(std::uint8_t mode, bool& badMode) {
    badMode = false;
    bool all = false;
    // REQA (0x26 or 0) wakes only idle and ready cards, while WUPA (0x52 or 1) also wakes halted
    // ones. For example, a halted card with mode 0x26 returns false with badMode false, which
    // callers report as no card.
    if (mode == kReqa || mode == 0x00) {
        all = false;
    } else if (mode == kWupa || mode == 0x01) {
        all = true;
    } else {
        badMode = true;
        return false;
    }
    if (!typeAPresent()) return false;
    if (state_ == State::Halted && !all) return false;
    toState(State::Ready);
    return true;
}

Response ContactlessModule::activate(const Request& r, bool extended) {
    if (r.data.size() != 1) return fail(status::kParameterError);
    bool badMode = false;
    if (!wake(r.data[0], badMode)) return fail(badMode ? status::kParameterError : st::kNoCard);
    toState(State::Active);
    Bytes answer;
    if (extended) {
        // For the default processor card this starts 20 00 04: SAK, then ATQA most significant
        // byte first. The plain request command sends the same ATQA least significant byte first.
        answer = {sak(), static_cast<std::uint8_t>(atqa() >> 8), static_cast<std::uint8_t>(atqa())};
    }
    answer.insert(answer.end(), uid().begin(), uid().end());
    return Response::ok(std::move(answer));
}

Response ContactlessModule::mifare(const Request& r) {
    if (!mifare_) return fail(st::kNoCard);
    const Bytes& d = r.data;
    const bool selected = state_ == State::Active;
    MifareClassicCard& card = *mifare_;
    auto result = [](MifareResult m, std::uint16_t denied) {
        const std::uint16_t s = mifareStatus(m, denied);
        return s == status::kOk ? Response::ok() : fail(s);
    };
    switch (r.code) {
    case code::kMifareAuth:
    case code::kMifareAuthLoaded: {
        const std::size_t expected = r.code == code::kMifareAuth ? 2 + MifareClassicCard::kKeySize : 2;
        if (d.size() != expected || d[0] > 1) return fail(status::kParameterError);
        // Authentication needs a selected card, meaning state Active. Before select, both auth
        // commands report authentication failed, not 'not authenticated'.
        if (!selected) return fail(st::kAuthFailed);
        Bytes key;
        if (r.code == code::kMifareAuth) {
            key.assign(d.begin() + 2, d.end());
        } else {
            // Keys are loaded per sector, but this command names a block, so the block is mapped
            // to its sector. For example, block 9 maps to sector 2 and block 200 to 32 + 72/16 =
            // 36.
            auto it = loadedKeys_.find({d[0], static_cast<std::uint8_t>(sectorOfBlock(d[1]))});
            if (it == loadedKeys_.end()) return fail(st::kMissingKey);
            key = it->second;
        }
        const MifareResult m = card.authenticate(d[1], static_cast<MifareKey>(d[0]), key);
        // A card that failed an authentication stays silent until it is
        // woken and selected again.
        if (m == MifareResult::AuthFailed) toState(State::Idle);
        return result(m, st::kAuthFailed);
    }
    case code::kMifareRead: {
        if (d.size() != 1) return fail(status::kParameterError);
        if (!selected) return fail(st::kNotAuthenticated);
        Bytes out;
        const MifareResult m = card.read(d[0], out);
        if (m != MifareResult::Ok) return result(m, st::kRead);
        return Response::ok(std::move(out));
    }
    case code::kMifareWrite:
        if (d.size() != 1 + MifareClassicCard::kBlockSize) return fail(status::kParameterError);
        if (!selected) return fail(st::kNotAuthenticated);
        return result(card.write(d[0], Bytes(d.begin() + 1, d.end())), st::kWrite);
    case code::kMifareIncrement:
    case code::kMifareDecrement: {
        if (d.size() != 5) return fail(status::kParameterError);
        if (!selected) return fail(st::kNotAuthenticated);
        const bool up = r.code == code::kMifareIncrement;
        // The amount is 4 bytes, least significant first, after the block number, which is why
        // exactly 5 data bytes are required.
        const MifareResult m = up ? card.increment(d[0], le32(d, 1)) : card.decrement(d[0], le32(d, 1));
        return result(m, up ? st::kIncrement : st::kDecrement);
    }
    case code::kMifareRestore:
    case code::kMifareTransfer: {
        if (d.size() != 1) return fail(status::kParameterError);
        if (!selected) return fail(st::kNotAuthenticated);
        const bool restore = r.code == code::kMifareRestore;
        return result(restore ? card.restore(d[0]) : card.transfer(d[0]), restore ? st::kRestore : st::kTransfer);
    }
    default: return fail(status::kNotSupported);
    }
}

ContactlessModule::ContactlessModule() {
    // --- type A ---
    on(code::kRequest, [this](const Request& r) {
        // This command only moves the card to Ready. Anticollision and select must follow before
        // any Mifare or RATS command is accepted.
        if (r.data.size() != 1) return fail(status::kParameterError);
        bool badMode = false;
        if (!wake(r.data[0], badMode)) return fail(badMode ? status::kParameterError : st::kNoCard);
        return Response::ok(Bytes{static_cast<std::uint8_t>(atqa()), static_cast<std::uint8_t>(atqa() >> 8)});
    });
    on(code::kAnticoll, [this](const Request& r) {
        if (!r.data.empty()) return fail(status::kParameterError);
        if (!typeAPresent()) return fail(st::kNoCard);
        // Anticollision does not change state and can be repeated while the card is Ready.
        if (state_ != State::Ready) return fail(st::kAnticoll);
        return Response::ok(uid());
    });
    on(code::kSelect, [this](const Request& r) {
        if (!typeAPresent()) return fail(st::kNoCard);
        // The data must equal the whole UID byte for byte. A partial or cascaded UID is refused
        // with the select status.
        if (state_ != State::Ready || r.data != uid()) return fail(st::kSelect);
        toState(State::Active);
        return Response::ok(Bytes{sak()});
    });
    on(code::kRats, [this](const Request& r) {
        if (!r.data.empty()) return fail(status::kParameterError);
        if (!typeAPresent()) return fail(st::kNoCard);
        // Only a processor card whose SAK has the ISO-DEP bit answers RATS. A Mifare card, or a
        // card that is not selected, stays silent.
        if (!cpu_ || state_ != State::Active || (cpu_->sak & kSakIsoDep) == 0) return fail(status::kCardNoResponse);
        toState(State::Protocol);
        return Response::ok(cpu_->ats);
    });
    on(code::kHalt, [this](const Request& r) {
        if (!r.data.empty()) return fail(status::kParameterError);
        if (!typeAPresent()) return fail(st::kNoCard);
        // Halting from Idle, Ready or Halted leaves the state unchanged, yet the command still
        // answers OK.
        if (state_ == State::Active || state_ == State::Protocol) toState(State::Halted);
        return Response::ok();
    });
    on(code::kOpenCard, [this](const Request& r) { return activate(r, false); });
    on(code::kOpenCardExt, [this](const Request& r) { return activate(r, true); });

    // --- type B ---
    on(code::kRequestTypeB, [this](const Request& r) {
        if (r.data.size() != 3) return fail(status::kParameterError);
        if (!typeB_) return fail(st::kNoCard);
        const std::uint8_t afi = r.data[0];
        const bool wakeUp = (r.data[1] & kWupbFlag) != 0;
        // AFI 0 matches any card, and any other AFI must equal the card's. A halted card answers
        // only when the PARAM byte carries the WUPB flag.
        if ((afi != 0 && afi != typeB_->afi) || (stateB_ == BState::Halted && !wakeUp)) return fail(st::kNoCard);
        stateB_ = BState::Ready;
        // With the default TypeBCard this is 1 + 4 + 4 + 3 = 12 bytes: 0x50, PUPI, application
        // data, protocol info.
        Bytes atqb{kAtqbStart};
        for (const Bytes* part : {&typeB_->pupi, &typeB_->applicationData, &typeB_->protocolInfo}) {
            atqb.insert(atqb.end(), part->begin(), part->end());
        }
        return Response::ok(std::move(atqb));
    });
    on(code::kAttribTypeB, [this](const Request& r) {
        if (r.data.size() < 4) return fail(status::kParameterError);
        if (!typeB_) return fail(st::kNoCard);
        // Only the first PUPI-length bytes of the data are compared. The rest of the ATTRIB
        // parameters are ignored.
        if (stateB_ != BState::Ready || !std::equal(typeB_->pupi.begin(), typeB_->pupi.end(), r.data.begin())) {
            return fail(st::kSelect);
        }
        stateB_ = BState::Active;
        return Response::ok(Bytes{0x00});
    });
    on(code::kHaltTypeB, [this](const Request& r) {
        if (!r.data.empty()) return fail(status::kParameterError);
        if (!typeB_ || stateB_ != BState::Active) return fail(st::kNoCard);
        stateB_ = BState::Halted;
        return Response::ok();
    });

    // --- seat 1: the processor card as a card seat ---
    on(code::seatCommand(code::kContactlessSeat, code::kSeatReset), [this](const Request& r) {
        if (r.data.size() != 1) return fail(status::kParameterError);
        if (mifare_) return fail(status::kWrongCardType);
        if (!cpu_) return fail(status::kCardNotDetected);
        // Setting Ready directly before toState forces the Protocol transition to reset the card
        // even when it was already in Protocol. Without this, a second seat reset would keep the
        // old file selection and pending data.
        state_ = State::Ready;
        toState(State::Protocol);
        // The reset answer has first byte 0 and no information bytes. Its ATR is derived from the
        // ATS, unlike contact seats, which use the card's own ATR.
        return Response::ok(resetAnswer(0x00, Bytes{}, atrFromAts(cpu_->ats)));
    });
    on(code::seatCommand(code::kContactlessSeat, code::kSeatApdu), [this](const Request& r) {
        if (!typeAPresent()) return fail(status::kCardNotDetected);
        if (!cpu_ || state_ != State::Protocol) return fail(status::kCardNotPowered);
        if (r.data.size() < 4) return fail(status::kApduFailed);
        return Response::ok(cpu_->card.process(r.data));
    });
    on(code::seatCommand(code::kContactlessSeat, code::kSeatPowerDown), [this](const Request& r) {
        if (!r.data.empty()) return fail(status::kParameterError);
        // Power down succeeds even with an empty field, and it also ends any Mifare authentication
        // because Idle is not Active.
        toState(State::Idle);
        return Response::ok();
    });

    // --- Mifare Classic ---
    for (std::uint16_t c : {code::kMifareAuth, code::kMifareAuthLoaded, code::kMifareRead, code::kMifareWrite,
                            code::kMifareIncrement, code::kMifareDecrement, code::kMifareRestore,
                            code::kMifareTransfer}) {
        on(c, [this](const Request& r) { return mifare(r); });
    }
    on(code::kMifareLoadKey, [this](const Request& r) {
        if (r.data.size() != 2 + MifareClassicCard::kKeySize || r.data[0] > 1) return fail(status::kParameterError);
        // Key type and sector are stored exactly as sent, and a repeated pair overwrites the
        // earlier key. The map is not cleared when cards are placed or removed.
        loadedKeys_[{r.data[0], r.data[1]}] = Bytes(r.data.begin() + 2, r.data.end());
        return Response::ok();
    });

    // --- the front end's registers ---
    on(code::kRfChipId, [](const Request& r) {
        return r.data.empty() ? Response::ok(kChipId) : fail(status::kParameterError);
    });
    on(code::kRfMode, [this](const Request& r) {
        if (r.data.size() != 1) return fail(status::kParameterError);
        // The mode byte is only stored and does not affect any card command.
        rfMode_ = r.data[0];
        return Response::ok();
    });
    on(code::kRfReadRegister, [this](const Request& r) {
        if (r.data.size() != 1) return fail(status::kParameterError);
        return Response::ok(Bytes{registers_[r.data[0]]});
    });
    on(code::kRfReadRegisters, [this](const Request& r) {
        if (r.data.size() != 2) return fail(status::kParameterError);
        const std::size_t at = r.data[0], count = r.data[1];
        // registers_ holds 256 bytes. For example, at 250 with count 6 reads through register 255,
        // and count 7 is out of range.
        if (at + count > registers_.size()) return fail(status::kAddressOutOfRange);
        return Response::ok(Bytes(registers_.begin() + static_cast<std::ptrdiff_t>(at),
                                  registers_.begin() + static_cast<std::ptrdiff_t>(at + count)));
    });
    on(code::kRfWriteRegisters, [this](const Request& r) {
        if (r.data.empty()) return fail(status::kParameterError);
        // The first data byte is the start address, and every following byte is written to the
        // next register in turn.
        const std::size_t at = r.data[0], count = r.data.size() - 1;
        if (at + count > registers_.size()) return fail(status::kAddressOutOfRange);
        std::copy(r.data.begin() + 1, r.data.end(), registers_.begin() + static_cast<std::ptrdiff_t>(at));
        return Response::ok();
    });
}

void ContactlessModule::placeCpuCard(TypeACpuCard card) {
    auto g = lock();
    // A type A field holds one card, so placing a processor card drops any Mifare card and
    // restarts from Idle. Type B is left untouched.
    mifare_.reset();
    cpu_ = std::move(card);
    state_ = State::Idle;
}

void ContactlessModule::placeMifare(MifareClassicCard card) {
    auto g = lock();
    cpu_.reset();
    mifare_ = std::move(card);
    state_ = State::Idle;
}

void ContactlessModule::removeTypeA() {
    auto g = lock();
    cpu_.reset();
    mifare_.reset();
    state_ = State::Idle;
}

void ContactlessModule::placeTypeB(TypeBCard card) {
    auto g = lock();
    typeB_ = std::move(card);
    stateB_ = BState::Idle;
}

void ContactlessModule::removeTypeB() {
    auto g = lock();
    typeB_.reset();
    stateB_ = BState::Idle;
}

// Edits run under the same lock as the command handlers, so they cannot interleave with a command.
// They do nothing when the slot holds the other kind of card or is empty.
void ContactlessModule::configureCpuCard(const std::function<void(IsoCard&)>& edit) {
    auto g = lock();
    if (cpu_) edit(cpu_->card);
}

void ContactlessModule::configureMifare(const std::function<void(MifareClassicCard&)>& edit) {
    auto g = lock();
    if (mifare_) edit(*mifare_);
}

}  // namespace ykvr
