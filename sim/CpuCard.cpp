/*
 * Simulates ISO 7816-4 smart cards and the contact card seats that hold them. IsoCard keeps a file
 * tree in files_, keyed by file identifier with the MF at its root, plus the current DF and EF and
 * data waiting for GET RESPONSE. process() tries, in order, an exact fixed response, the
 * configured quirk, an attached applet, and finally the built-in SELECT, READ BINARY, READ RECORD,
 * GET CHALLENGE and GET RESPONSE. CpuCardModule owns the seats, each with an optional card and a
 * power flag. It registers reset, APDU and power-down handlers per seat, and it leaves the field
 * seat's commands to other modules while no contact card is inserted there.
 */
#include "CpuCard.h"

#include <algorithm>
#include <string>

namespace ykvr {

namespace {

// Status words (ISO 7816-4).
constexpr std::uint16_t kSwOk = 0x9000;
constexpr std::uint16_t kSwWrongLength = 0x6700;
constexpr std::uint16_t kSwIncompatibleFile = 0x6981;
constexpr std::uint16_t kSwConditions = 0x6985;
constexpr std::uint16_t kSwNoCurrentEf = 0x6986;
constexpr std::uint16_t kSwFileNotFound = 0x6A82;
constexpr std::uint16_t kSwRecordNotFound = 0x6A83;
constexpr std::uint16_t kSwWrongP1P2 = 0x6A86;
constexpr std::uint16_t kSwOffsetBeyondEnd = 0x6B00;
constexpr std::uint16_t kSwInsNotSupported = 0x6D00;
constexpr std::uint16_t kSwClaNotSupported = 0x6E00;

constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLe = 0x6C;

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsReadBinary = 0xB0;
constexpr std::uint8_t kInsReadRecord = 0xB2;
constexpr std::uint8_t kInsGetChallenge = 0x84;
constexpr std::uint8_t kInsGetResponse = 0xC0;

constexpr std::size_t kMaxChallenge = 32;

Bytes sw(std::uint16_t word) {
    return Bytes{static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

Bytes sw(std::uint8_t sw1, std::uint8_t sw2) { return Bytes{sw1, sw2}; }

// A length as the second status byte carries it: 256 is 00.
std::uint8_t lengthByte(std::size_t n) { return static_cast<std::uint8_t>(n >= 256 ? 0 : n); }

Bytes withSw(Bytes data, std::uint16_t word) {
    data.push_back(static_cast<std::uint8_t>(word >> 8));
    data.push_back(static_cast<std::uint8_t>(word));
    return data;
}

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// The length is one byte, so values are assumed to be under 256 bytes.
void tlv(Bytes& out, std::uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes be16(std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

}  // namespace

// --- IsoCard ---------------------------------------------------------------------

IsoCard::IsoCard(Bytes atr) : atr_(std::move(atr)), rng_(std::random_device{}()) {
    // The MF is a DF that is its own parent, so it is the only file whose parent is not another
    // file's DF.
    File mf;
    mf.kind = Kind::Df;
    mf.parent = kMf;
    files_[kMf] = mf;
}

IsoCard IsoCard::userCard() {
    // T=0, TB1 = TC1 = 0, 8 historical bytes.
    IsoCard card(Bytes{0x3B, 0x68, 0x00, 0x00, 'Y', 'K', 'V', 'R', '-', 'C', 'P', 'U'});
    card.addBinaryEf(kMf, 0x0002, 2, text("YKVR-00001"));
    card.addDf(kMf, 0x1001, Bytes{0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01});
    Bytes content(30);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i);
    // The EF holds the 30 bytes 0..29 and is reachable by SFI 0x15 while DF 0x1001 is current.
    card.addBinaryEf(0x1001, 0x0015, 0x15, content);
    std::vector<Bytes> records;
    for (char n = '1'; n <= '3'; ++n) {
        Bytes r = text("RECORD-");
        r.push_back(static_cast<std::uint8_t>(n));
        // Each record is 'RECORD-' plus its digit, 8 bytes in all, padded with 0xFF to 16 bytes.
        r.resize(16, 0xFF);
        records.push_back(r);
    }
    card.addRecordEf(0x1001, 0x0001, 1, records);
    return card;
}

IsoCard IsoCard::samCard(std::uint8_t number) {
    IsoCard card(Bytes{0x3B, 0x68, 0x00, 0x00, 'Y', 'K', 'V', 'R', '-', 'S', 'M', static_cast<std::uint8_t>('0' + number)});
    card.addBinaryEf(kMf, 0x0016, 0x16, Bytes{0x53, 0x41, 0x4D, 0x00, 0x00, number});
    card.addDf(kMf, 0x1002, Bytes{0xF0, 0x59, 0x4B, 0x56, 0x52, 0x53});
    return card;
}

void IsoCard::add(std::uint16_t fid, File file) {
    // Files are silently ignored when they would replace the MF or when their parent is unknown or
    // not a DF, so parents must be added before their children. A repeated identifier replaces the
    // existing file.
    if (fid == kMf || files_.count(file.parent) == 0 || files_.at(file.parent).kind != Kind::Df) return;
    files_[fid] = std::move(file);
}

void IsoCard::addDf(std::uint16_t parent, std::uint16_t fid, Bytes name) {
    File f;
    f.kind = Kind::Df;
    f.parent = parent;
    f.name = std::move(name);
    add(fid, std::move(f));
}

void IsoCard::addBinaryEf(std::uint16_t parent, std::uint16_t fid, std::uint8_t sfi, Bytes content) {
    File f;
    f.kind = Kind::Binary;
    f.parent = parent;
    f.sfi = sfi;
    f.content = std::move(content);
    add(fid, std::move(f));
}

void IsoCard::addRecordEf(std::uint16_t parent, std::uint16_t fid, std::uint8_t sfi, std::vector<Bytes> records) {
    File f;
    f.kind = Kind::Record;
    f.parent = parent;
    f.sfi = sfi;
    f.records = std::move(records);
    add(fid, std::move(f));
}

// A stored answer is matched against the raw command bytes exactly and wins over every other kind
// of handling.
void IsoCard::setFixedResponse(Bytes apdu, Bytes response) { fixed_[std::move(apdu)] = std::move(response); }

void IsoCard::setQuirk(Quirk quirk, std::uint8_t sw2) {
    quirk_ = quirk;
    quirkSw2_ = sw2;
}

void IsoCard::reset() {
    currentDf_ = kMf;
    currentEf_.reset();
    pending_.clear();
    if (applet_) applet_->reset();
}

bool IsoCard::parse(const Bytes& raw, Apdu& apdu) {
    if (raw.size() < 4) return false;
    apdu.cla = raw[0];
    apdu.ins = raw[1];
    apdu.p1 = raw[2];
    apdu.p2 = raw[3];
    // Case 1 has no data and no Le. In case 2 a single byte after the header is Le, and 00 means
    // 256.
    if (raw.size() == 4) return true;  // case 1
    if (raw.size() == 5) {             // case 2
        apdu.hasLe = true;
        apdu.le = raw[4] == 0 ? 256 : raw[4];
        return true;
    }
    const std::size_t lc = raw[4];
    // A zero Lc byte would begin an extended-length APDU, which is rejected. For example, 00 A4 00
    // 00 02 10 01 gives Lc 2 and 7 bytes in total, which is case 3.
    if (lc == 0) return false;  // extended lengths are not supported
    if (raw.size() != 5 + lc && raw.size() != 6 + lc) return false;
    apdu.data.assign(raw.begin() + 5, raw.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (raw.size() == 6 + lc) {  // case 4
        apdu.hasLe = true;
        apdu.le = raw.back() == 0 ? 256 : raw.back();
    }
    return true;
}

Bytes IsoCard::process(const Bytes& raw) {
    const auto fixed = fixed_.find(raw);
    if (fixed != fixed_.end()) {
        pending_.clear();
        return fixed->second;
    }
    Apdu apdu;
    const bool wellFormed = parse(raw, apdu);
    // Quirks apply even to malformed APDUs and come before the applet. EndlessMoreData answers GET
    // RESPONSE with Le bytes of 0xA5 plus 61 xx every time, so the exchange never finishes.
    if (quirk_ == Quirk::EndlessMoreData) {
        Bytes data;
        if (wellFormed && apdu.ins == kInsGetResponse && apdu.hasLe) data.assign(apdu.le, 0xA5);
        data.push_back(kSw1MoreData);
        data.push_back(quirkSw2_);
        return data;
    }
    if (quirk_ == Quirk::EndlessWrongLength) return sw(kSw1WrongLe, quirkSw2_);
    if (applet_) {
        // The applet sees the raw bytes first. An empty optional hands the command on to the
        // built-in handling.
        if (auto answer = applet_->process(raw)) {
            pending_.clear();
            return std::move(*answer);
        }
    }

    // Data waiting for GET RESPONSE is lost with any other command.
    Bytes pending = std::move(pending_);
    // Moving pending_ out first means only GET RESPONSE can consume it. Every other command,
    // including a malformed one, drops it.
    pending_.clear();
    if (!wellFormed) return sw(kSwWrongLength);
    if (apdu.cla != 0x00) return sw(kSwClaNotSupported);
    switch (apdu.ins) {
    case kInsSelect: return select(apdu);
    case kInsReadBinary: return readBinary(apdu);
    case kInsReadRecord: return readRecord(apdu);
    case kInsGetChallenge: return getChallenge(apdu);
    case kInsGetResponse: return getResponse(apdu, std::move(pending));
    default: return sw(kSwInsNotSupported);
    }
}

Bytes IsoCard::offer(Bytes data) {
    // Empty data gives a plain 9000 and leaves nothing pending.
    if (data.empty()) return sw(kSwOk);
    const std::size_t n = data.size();
    pending_ = std::move(data);
    return sw(kSw1MoreData, lengthByte(n));
}

Bytes IsoCard::fci(std::uint16_t fid) const {
    const File& f = files_.at(fid);
    Bytes inner;
    tlv(inner, 0x83, be16(fid));
    if (f.kind == Kind::Df) {
        if (!f.name.empty()) tlv(inner, 0x84, f.name);
    } else {
        // EF descriptor 01 marks a binary file and 02 a record file. Tag 80 carries the byte count
        // for binary files and the record count for record files.
        tlv(inner, 0x82, Bytes{static_cast<std::uint8_t>(f.kind == Kind::Binary ? 0x01 : 0x02)});
        // For example, EF 0x0015 with 30 bytes gives inner 83 02 00 15 82 01 01 80 02 00 1E (11
        // bytes), wrapped as 6F 0B, for 13 bytes in all. offer then returns 61 0D.
        const std::size_t size = f.kind == Kind::Binary ? f.content.size() : f.records.size();
        tlv(inner, 0x80, be16(static_cast<std::uint16_t>(size)));
    }
    Bytes out;
    tlv(out, 0x6F, inner);
    return out;
}

Bytes IsoCard::select(const Apdu& apdu) {
    std::optional<std::uint16_t> found;
    if (apdu.p1 == 0x04) {  // by DF name
        if (apdu.data.empty()) return sw(kSwWrongLength);
        // files_ is ordered by identifier, so if several DFs share a name, the one with the lowest
        // identifier wins.
        for (const auto& [fid, f] : files_) {
            if (f.kind == Kind::Df && f.name == apdu.data) {
                found = fid;
                break;
            }
        }
    } else if (apdu.p1 <= 0x02) {  // by file identifier; no data selects the MF
        if (apdu.data.empty() && apdu.p1 == 0x00) {
            found = kMf;
        } else if (apdu.data.size() == 2) {
            const auto fid = static_cast<std::uint16_t>((apdu.data[0] << 8) | apdu.data[1]);
            // The identifier is looked up over the whole card, not only inside the current DF.
            if (files_.count(fid) != 0) found = fid;
        } else {
            return sw(kSwWrongLength);
        }
    } else {
        return sw(kSwWrongP1P2);
    }
    if (!found) return sw(kSwFileNotFound);

    const File& f = files_.at(*found);
    if (f.kind == Kind::Df) {
        currentDf_ = *found;
        currentEf_.reset();
    } else {
        // Selecting an EF also makes its parent the current DF, so later SFI lookups search beside
        // it.
        currentDf_ = f.parent;
        currentEf_ = *found;
    }
    // P2 = 0C: no response data.
    if ((apdu.p2 & 0x0C) == 0x0C) return sw(kSwOk);
    return offer(fci(*found));
}

const IsoCard::File* IsoCard::bySfi(std::uint8_t sfi) const {
    for (const auto& [fid, f] : files_) {
        // Only EFs directly in the current DF match. Among several with the same SFI, the lowest
        // file identifier wins.
        if (f.kind != Kind::Df && f.sfi == sfi && f.parent == currentDf_) return &f;
    }
    return nullptr;
}

Bytes IsoCard::readBinary(const Apdu& apdu) {
    if (!apdu.hasLe || !apdu.data.empty()) return sw(kSwWrongLength);
    const File* file = nullptr;
    std::size_t offset = 0;
    if (apdu.p1 & 0x80) {  // short file identifier in P1, offset in P2
        const std::uint8_t sfi = apdu.p1 & 0x1F;
        file = bySfi(sfi);
        if (file == nullptr) return sw(kSwFileNotFound);
        // Reading by SFI also makes that EF the current one, so a following READ BINARY without an
        // SFI continues in it.
        for (const auto& [fid, f] : files_) {
            if (&f == file) currentEf_ = fid;
        }
        offset = apdu.p2;
    } else {
        if (!currentEf_) return sw(kSwNoCurrentEf);
        file = &files_.at(*currentEf_);
        // Without an SFI, the offset takes 15 bits from P1 and P2, so it can reach up to 32767.
        offset = static_cast<std::size_t>(((apdu.p1 & 0x7F) << 8) | apdu.p2);
    }
    if (file->kind != Kind::Binary) return sw(kSwIncompatibleFile);
    if (offset >= file->content.size()) return sw(kSwOffsetBeyondEnd);
    const std::size_t rest = file->content.size() - offset;
    // Le may not run past the end of the file. For example, 30 bytes at offset 20 with Le 16
    // leaves 10, which gives 6C 0A.
    if (apdu.le > rest) return sw(kSw1WrongLe, lengthByte(rest));
    const auto first = file->content.begin() + static_cast<std::ptrdiff_t>(offset);
    return withSw(Bytes(first, first + static_cast<std::ptrdiff_t>(apdu.le)), kSwOk);
}

Bytes IsoCard::readRecord(const Apdu& apdu) {
    if (!apdu.hasLe || !apdu.data.empty()) return sw(kSwWrongLength);
    // The low three bits of P2 must be 100, meaning the record number is in P1. The upper five
    // bits hold the SFI, with 0 meaning the current EF.
    if ((apdu.p2 & 0x07) != 0x04 || apdu.p1 == 0) return sw(kSwWrongP1P2);  // P1 is the record number
    const std::uint8_t sfi = apdu.p2 >> 3;
    const File* file = nullptr;
    if (sfi == 0) {
        if (!currentEf_) return sw(kSwNoCurrentEf);
        file = &files_.at(*currentEf_);
    } else {
        file = bySfi(sfi);
        if (file == nullptr) return sw(kSwFileNotFound);
    }
    if (file->kind != Kind::Record) return sw(kSwIncompatibleFile);
    if (apdu.p1 > file->records.size()) return sw(kSwRecordNotFound);
    const Bytes& record = file->records[apdu.p1 - 1u];
    // Le must equal the record length exactly. For example, Le 00 (256) on a 16-byte record gives
    // 6C 10.
    if (apdu.le != record.size()) return sw(kSw1WrongLe, lengthByte(record.size()));
    return withSw(record, kSwOk);
}

Bytes IsoCard::getChallenge(const Apdu& apdu) {
    // Le 00 means 256 here, which exceeds the 32-byte limit and is refused.
    if (!apdu.hasLe || !apdu.data.empty() || apdu.le > kMaxChallenge) return sw(kSwWrongLength);
    if (apdu.p1 != 0 || apdu.p2 != 0) return sw(kSwWrongP1P2);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes challenge(apdu.le);
    for (auto& b : challenge) b = static_cast<std::uint8_t>(byte(rng_));
    return withSw(std::move(challenge), kSwOk);
}

Bytes IsoCard::getResponse(const Apdu& apdu, Bytes pending) {
    if (!apdu.hasLe || !apdu.data.empty()) return sw(kSwWrongLength);
    if (apdu.p1 != 0 || apdu.p2 != 0) return sw(kSwWrongP1P2);
    if (pending.empty()) return sw(kSwConditions);
    // A too-large Le keeps the data for a retry and reports how much is left.
    if (apdu.le > pending.size()) {
        const std::size_t n = pending.size();
        pending_ = std::move(pending);
        return sw(kSw1WrongLe, lengthByte(n));
    }
    Bytes out(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(apdu.le));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(apdu.le));
    // For example, with 13 bytes pending, Le 8 returns 8 bytes plus 61 05, and a following Le 5
    // returns the rest plus 9000.
    if (pending.empty()) return withSw(std::move(out), kSwOk);
    const std::size_t rest = pending.size();
    pending_ = std::move(pending);
    out.push_back(kSw1MoreData);
    out.push_back(lengthByte(rest));
    return out;
}

// --- CpuCardModule ---------------------------------------------------------------

Bytes resetAnswer(std::uint8_t first, const Bytes& information, const Bytes& atr) {
    // Layout: first byte, information length and bytes, ATR length and bytes. Both lengths are
    // single bytes.
    Bytes out{first, static_cast<std::uint8_t>(information.size())};
    out.insert(out.end(), information.begin(), information.end());
    out.push_back(static_cast<std::uint8_t>(atr.size()));
    out.insert(out.end(), atr.begin(), atr.end());
    return out;
}

CpuCardModule::CpuCardModule() {
    seats_[kUserSeat].card = IsoCard::userCard();
    for (unsigned s = kFirstSam; s <= kLastSam; ++s) {
        // SAM seats are numbered from 1 in each card's identity, with kFirstSam giving card 1.
        seats_[s].card = IsoCard::samCard(static_cast<std::uint8_t>(s - kFirstSam + 1));
    }
    for (unsigned s = 0; s < kSeats; ++s) {
        on(code::seatCommand(s, code::kSeatReset), [this, s](const Request& r) {
            if (r.data.size() != 1) return Response::error(status::kParameterError);
            Seat& seat = seats_[s];
            if (!seat.card) return Response::error(status::kCardNotDetected);
            // The single data byte is required but not read. Each reset returns the card to the MF
            // and powers the seat.
            seat.card->reset();
            seat.powered = true;
            return Response::ok(resetAnswer(resetFirst_, resetInformation_, seat.card->atr()));
        });
        on(code::seatCommand(s, code::kSeatApdu), [this, s](const Request& r) {
            Seat& seat = seats_[s];
            if (!seat.card) return Response::error(status::kCardNotDetected);
            if (!seat.powered) return Response::error(status::kCardNotPowered);
            if (r.data.size() < 4) return Response::error(status::kApduFailed);
            return Response::ok(seat.card->process(r.data));
        });
        on(code::seatCommand(s, code::kSeatPowerDown), [this, s](const Request& r) {
            if (!r.data.empty()) return Response::error(status::kParameterError);
            // Power down needs no card in the seat.
            seats_[s].powered = false;
            return Response::ok();
        });
    }
}

void CpuCardModule::insertCard(unsigned seat, IsoCard card) {
    if (!served(seat)) return;
    auto g = lock();
    seats_[seat].card = std::move(card);
    // A newly inserted card starts unpowered, so a reset must come before any APDU.
    seats_[seat].powered = false;
    if (seat == kFieldSeat) fieldSeatTaken_ = true;
}

void CpuCardModule::removeCard(unsigned seat) {
    if (!served(seat)) return;
    auto g = lock();
    seats_[seat].card.reset();
    seats_[seat].powered = false;
    if (seat == kFieldSeat) fieldSeatTaken_ = false;
}

bool CpuCardModule::handles(std::uint16_t c) const {
    // Seat 1 stays the contactless field's unless a contact card is in it.
    if ((c >> 8) == 0xC0 + kFieldSeat && !fieldSeatTaken_) return false;
    return HandlerModule::handles(c);
}

void CpuCardModule::configureCard(unsigned seat, const std::function<void(IsoCard&)>& edit) {
    if (!served(seat)) return;
    auto g = lock();
    if (seats_[seat].card) edit(*seats_[seat].card);
}

bool CpuCardModule::powered(unsigned seat) const {
    // Seats outside the range report false rather than failing.
    if (seat >= kSeats) return false;
    auto g = lock();
    return seats_[seat].powered;
}

bool CpuCardModule::hasCard(unsigned seat) const {
    if (seat >= kSeats) return false;
    auto g = lock();
    return seats_[seat].card.has_value();
}

void CpuCardModule::setResetPrefix(std::uint8_t first, Bytes information) {
    auto g = lock();
    // Only resets that come after this call use the new prefix. Earlier answers are not affected.
    resetFirst_ = first;
    resetInformation_ = std::move(information);
}

}  // namespace ykvr
