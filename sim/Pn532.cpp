/*
 * Emulates the PN532 front end: it builds the chip's fixed and information frames, takes apart
 * each host frame that `relay` receives, and answers it either from the queue of armed switches or
 * by running the command against the one card in the field. The public methods take `mu_`; the
 * private helpers (`dropTarget`, `fieldOff`, `select`, `execute` and below) expect it to be held
 * already. Activation through `select` sets `target_`, which InDataExchange requires. A failed
 * Mifare authentication sets `quiet_`, and only the next `dropTarget` clears it. Every relayed
 * frame ends up in `log_` together with its answer and a note.
 */
#include "Pn532.h"

#include <stdexcept>

namespace ykvr {

namespace pn532 {

const Bytes& ackFrame() {
    static const Bytes f{0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    return f;
}

const Bytes& nackFrame() {
    static const Bytes f{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    return f;
}

const Bytes& errorFrame() {
    static const Bytes f{0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};
    return f;
}

// LEN counts the TFI plus the payload, so the 254-byte limit keeps LEN within one byte. LCS makes
// LEN + LCS = 0 and DCS makes TFI + payload + DCS = 0 (mod 256). Example: tfi D5 with payload {33}
// gives LEN 02, LCS FE, sum D5 + 33 = 0x108 -> 08, DCS F8.
Bytes informationFrame(std::uint8_t tfi, const Bytes& payload, bool postamble) {
    if (payload.size() > 254) throw std::length_error("PN532 frame payload longer than 254 bytes");
    const auto len = static_cast<std::uint8_t>(payload.size() + 1);
    Bytes f{0x00, 0x00, 0xFF, len, static_cast<std::uint8_t>(-len), tfi};
    std::uint8_t sum = tfi;
    for (std::uint8_t b : payload) {
        f.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    f.push_back(static_cast<std::uint8_t>(-sum));
    if (postamble) f.push_back(0x00);
    return f;
}

// The response code is the command plus one (4A -> 4B). The ACK comes first because the chip sends
// both for one host frame.
Bytes answerFor(std::uint8_t command, const Bytes& data) {
    Bytes payload{static_cast<std::uint8_t>(command + 1)};
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes out = ackFrame();
    const Bytes f = informationFrame(kChipToHost, payload, true);
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

}  // namespace pn532

namespace {

namespace st = pn532::status;

// The answer to a well-formed frame the chip refuses: the ACK followed by the error frame.
Bytes syntaxError() {
    Bytes out = pn532::ackFrame();
    out.insert(out.end(), pn532::errorFrame().begin(), pn532::errorFrame().end());
    return out;
}

// Takes a host information frame apart: false unless preamble, LEN/LCS,
// the TFI D4 and DCS are right and nothing but an optional postamble follows.
bool parseInformation(const Bytes& f, std::uint8_t& command, Bytes& params, std::string& why) {
    // Eight bytes is the shortest frame that has a command: preamble (3), LEN, LCS, TFI, command
    // and DCS.
    if (f.size() < 8 || f[0] != 0x00 || f[1] != 0x00 || f[2] != 0xFF) {
        why = "no start code 00 00 FF";
        return false;
    }
    const std::uint8_t len = f[3];
    // LEN below 2 would leave no command byte, because LEN counts the TFI and the command.
    if (static_cast<std::uint8_t>(len + f[4]) != 0 || len < 2) {
        why = "LEN/LCS do not fit";
        return false;
    }
    // Bytes 0..4 are the header, the next LEN bytes run from the TFI to the last parameter, and
    // DCS follows. Example: LEN 02 (D4 04) gives end 8.
    const std::size_t end = 5u + len + 1u;  // one past DCS
    // Exactly one extra byte is allowed, and only when it is the 00 postamble; any other trailing
    // bytes make the frame not well formed.
    if (f.size() != end && !(f.size() == end + 1 && f.back() == 0x00)) {
        why = "frame of " + std::to_string(f.size()) + " bytes for LEN " + std::to_string(len);
        return false;
    }
    if (f[5] != pn532::kHostToChip) {
        why = "TFI " + hex(&f[5], 1) + " instead of D4";
        return false;
    }
    std::uint8_t sum = 0;
    // Summing from the TFI through DCS must give 0 mod 256, because DCS is the negated sum of the
    // data bytes.
    for (std::size_t i = 5; i < end; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    if (sum != 0) {
        why = "DCS does not fit";
        return false;
    }
    command = f[6];
    // end - 1 is the index of DCS, so the parameters are the bytes after the command up to DCS.
    params.assign(f.begin() + 7, f.begin() + static_cast<std::ptrdiff_t>(end - 1));
    return true;
}

// Little-endian: bytes 0A 00 00 00 give 10. The caller makes sure that `at + 3` is in range.
std::uint32_t le32(const Bytes& d, std::size_t at) {
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}

const char* resultName(MifareResult r) {
    switch (r) {
    case MifareResult::Ok: return "ok";
    case MifareResult::NoSuchBlock: return "no such block";
    case MifareResult::AuthFailed: return "authentication failed";
    case MifareResult::NotAuthenticated: return "not authenticated";
    case MifareResult::AccessDenied: return "access denied";
    case MifareResult::NotValueBlock: return "not a value block";
    case MifareResult::Overflow: return "value overflow";
    case MifareResult::NothingToTransfer: return "nothing to transfer";
    }
    return "?";
}

}  // namespace

Pn532::Pn532() = default;

// `dropTarget` runs first, so the outgoing card loses its authentication and the target is
// cleared. The new card is then deauthenticated, so no authentication from test setup carries into
// the field.
void Pn532::placeMifare(MifareClassicCard card) {
    std::lock_guard<std::mutex> g(mu_);
    dropTarget();
    cpu_.reset();
    mifare_ = std::move(card);
    mifare_->deauthenticate();
}

// Resets the embedded card, as `fieldOff` does when the card loses power, so every placed
// processor card starts fresh.
void Pn532::placeCpuCard(TypeACpuCard card) {
    std::lock_guard<std::mutex> g(mu_);
    dropTarget();
    mifare_.reset();
    cpu_ = std::move(card);
    cpu_->card.reset();
}

void Pn532::removeCard() {
    std::lock_guard<std::mutex> g(mu_);
    dropTarget();
    mifare_.reset();
    cpu_.reset();
}

bool Pn532::cardPresent() const {
    std::lock_guard<std::mutex> g(mu_);
    return anyCard();
}

void Pn532::configureMifare(const std::function<void(MifareClassicCard&)>& edit) {
    std::lock_guard<std::mutex> g(mu_);
    if (mifare_) edit(*mifare_);
}

void Pn532::configureCpuCard(const std::function<void(TypeACpuCard&)>& edit) {
    std::lock_guard<std::mutex> g(mu_);
    if (cpu_) edit(*cpu_);
}

bool Pn532::fieldOn() const {
    std::lock_guard<std::mutex> g(mu_);
    return field_;
}

bool Pn532::autoRats() const {
    std::lock_guard<std::mutex> g(mu_);
    return (flags_ & pn532::kAutoRatsFlag) != 0;
}

bool Pn532::targetActive() const {
    std::lock_guard<std::mutex> g(mu_);
    return target_ != Target::None;
}

std::uint8_t Pn532::parameterFlags() const {
    std::lock_guard<std::mutex> g(mu_);
    return flags_;
}

// Called with `mu_` held. Clearing `quiet_` here is what lets a silenced Mifare card answer again
// after it is activated again.
void Pn532::dropTarget() {
    target_ = Target::None;
    quiet_ = false;
    if (mifare_) mifare_->deauthenticate();
}

void Pn532::fieldOff() {
    field_ = false;
    dropTarget();
    if (cpu_) cpu_->card.reset();  // the card loses power
}

// Called with `mu_` held. The field turns on even when no card answers. Dropping the target first
// means neither authentication nor silence survives a new activation. Only a processor card with
// RATS reaches Protocol; a Mifare card stays Active even when RATS is on.
bool Pn532::select(bool rats) {
    field_ = true;
    dropTarget();
    if (!anyCard()) return false;
    if (cpu_ && rats) {
        cpu_->card.reset();
        target_ = Target::Protocol;
    } else {
        target_ = Target::Active;
    }
    return true;
}

// `cpu_` is dereferenced only after `select` succeeded, so when there is no Mifare card a
// processor card must be present.
std::optional<Bytes> Pn532::activate(bool fieldOffFirst) {
    std::lock_guard<std::mutex> g(mu_);
    if (fieldOffFirst) fieldOff();
    if (!select(false)) return std::nullopt;
    return mifare_ ? mifare_->uid() : cpu_->uid;
}

// The frame is parsed before any switch applies, so the log records the command even for switched
// frames.
Bytes Pn532::relay(const Bytes& frame) {
    std::lock_guard<std::mutex> g(mu_);
    Pn532Exchange x;
    x.frame = frame;
    std::uint8_t command = 0;
    Bytes params;
    std::string why;
    const bool wellFormed = parseInformation(frame, command, params, why);
    if (wellFormed) {
        x.command = command;
        x.parameters = params;
    }
    // A switch takes precedence even over a malformed frame, so a test can force any answer
    // regardless of what the host sent.
    if (!switches_.empty()) {
        Switch& s = switches_.front();
        x.answer = switched(s, x.command, x.note);
        // Only a positive count is decremented. kAlways (-1) never reaches zero and stays at the
        // front, which keeps every switch armed after it from applying until `clearSwitches`.
        if (s.remaining > 0 && --s.remaining == 0) switches_.pop_front();
    } else if (!wellFormed) {
        x.answer = pn532::nackFrame();
        x.note = "NACK: " + why;
    } else {
        x.answer = execute(command, params, x.note);
    }
    log_.push_back(x);
    return x.answer;
}

// For a malformed frame `command` is nullopt, so TargetAnswer answers as for command 00 (response
// code 01).
Bytes Pn532::switched(const Switch& s, std::optional<std::uint8_t> command, std::string& note) const {
    switch (s.kind) {
    case SwitchKind::AckThenError: note = "switch: ACK and error frame"; return syntaxError();
    case SwitchKind::ErrorOnly: note = "switch: error frame"; return pn532::errorFrame();
    case SwitchKind::AckOnly: note = "switch: ACK only"; return pn532::ackFrame();
    case SwitchKind::Nack: note = "switch: NACK"; return pn532::nackFrame();
    case SwitchKind::TargetAnswer:
        note = "switch: response data " + hex(s.bytes);
        return pn532::answerFor(command.value_or(0), s.bytes);
    case SwitchKind::Raw: note = "switch: raw answer"; return s.bytes;
    }
    return {};
}

Bytes Pn532::execute(std::uint8_t command, const Bytes& params, std::string& note) {
    auto refuse = [&](const std::string& why) {
        note = "syntax error: " + why;
        return syntaxError();
    };
    switch (command) {
    case pn532::cmd::kRfConfiguration:
        if (params.empty()) return refuse("no configuration item");
        // Only item 01 is examined; other items are accepted with any data. When bit 0 is set, the
        // field turns on without selecting a card. When it is clear, `fieldOff` drops the target
        // and resets a processor card.
        if (params[0] == 0x01) {
            if (params.size() != 2) return refuse("RF field item takes one byte");
            if (params[1] & 0x01) field_ = true;
            else fieldOff();
        }
        return pn532::answerFor(command, {});
    case pn532::cmd::kSetParameters:
        if (params.size() != 1) return refuse("SetParameters takes one byte");
        // The whole byte is stored, but only `kAutoRatsFlag` is read (by `listTarget` and
        // `autoRats`).
        flags_ = params[0];
        return pn532::answerFor(command, {});
    case pn532::cmd::kInListPassiveTarget: return listTarget(params, note);
    case pn532::cmd::kInDataExchange:
        if (params.size() < 2) return refuse("InDataExchange without data");
        return dataExchange(params, note);
    case pn532::cmd::kInRelease:
        if (params.size() != 1) return refuse("InRelease takes one byte");
        // Tg 0 and Tg 1 both release the one target. A larger Tg gets wrong context and leaves the
        // target in place.
        if (params[0] > 1) return pn532::answerFor(command, {st::kWrongContext});
        dropTarget();
        return pn532::answerFor(command, {st::kOk});
    case pn532::cmd::kGetGeneralStatus:
        if (!params.empty()) return refuse("GetGeneralStatus takes no parameters");
        // Without a target the reply has 4 data bytes; with one it has 8, describing target 1.
        if (target_ == Target::None) return pn532::answerFor(command, {0x00, 0x00, 0x00, 0x00});
        return pn532::answerFor(command, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    case pn532::cmd::kInPsl:
        if (params.empty()) return refuse("InPSL without parameters");
        return pn532::answerFor(command, {st::kOk});
    default: return refuse("unknown command " + hex(&command, 1));
    }
}

Bytes Pn532::listTarget(const Bytes& params, std::string& note) {
    const std::uint8_t command = pn532::cmd::kInListPassiveTarget;
    // MaxTg 2 is accepted, but at most one target is ever reported because the field holds at most
    // one card.
    if (params.size() < 2 || params[0] < 1 || params[0] > 2) {
        note = "syntax error: InListPassiveTarget needs MaxTg 1 or 2 and BrTy";
        return syntaxError();
    }
    // The target is dropped even though nothing is found, so an earlier activation does not
    // survive a search with another modulation.
    if (params[1] != 0x00) {
        // Another modulation: no card of that kind is ever in the field.
        field_ = true;
        dropTarget();
        return pn532::answerFor(command, {0x00});
    }
    const Bytes wanted(params.begin() + 2, params.end());
    const bool rats = (flags_ & pn532::kAutoRatsFlag) != 0;
    // The RATS choice comes from the stored SetParameters byte, so SetParameters must precede
    // InListPassiveTarget for a processor card to reach Protocol.
    if (!select(rats)) return pn532::answerFor(command, {0x00});
    const Bytes& uid = mifare_ ? mifare_->uid() : cpu_->uid;
    // On a UID mismatch the target is dropped, so a following InDataExchange gets wrong context.
    if (!wanted.empty() && wanted != uid) {
        dropTarget();
        note = "the card's UID is not the one asked for";
        return pn532::answerFor(command, {0x00});
    }
    const std::uint16_t atqa = mifare_ ? mifare_->atqa() : cpu_->atqa;
    const std::uint8_t sak = mifare_ ? mifare_->sak() : cpu_->sak;
    // NbTg 1, Tg 1, ATQA high byte first, SAK, UID length, UID. Example: ATQA 0x0004 is sent as 00
    // 04.
    Bytes data{0x01, 0x01, static_cast<std::uint8_t>(atqa >> 8), static_cast<std::uint8_t>(atqa), sak,
               static_cast<std::uint8_t>(uid.size())};
    data.insert(data.end(), uid.begin(), uid.end());
    // The ATS is appended only in Protocol state, that is, for a processor card activated with
    // RATS.
    if (target_ == Target::Protocol) data.insert(data.end(), cpu_->ats.begin(), cpu_->ats.end());
    return pn532::answerFor(command, data);
}

// `execute` has already checked for at least 2 bytes, so `params[0]` exists and the card command
// `c` is not empty.
Bytes Pn532::dataExchange(const Bytes& params, std::string& note) {
    const std::uint8_t command = pn532::cmd::kInDataExchange;
    auto status = [&](std::uint8_t s, const std::string& why) {
        note = why;
        return pn532::answerFor(command, {s});
    };
    if (params[0] != 0x01) return status(st::kWrongContext, "no target " + hex(&params[0], 1));
    if (target_ == Target::None) return status(st::kWrongContext, "no activated target");
    const Bytes c(params.begin() + 1, params.end());
    // Mifare commands are served whether the target is Active or Protocol, because `select` never
    // puts a Mifare card in Protocol.
    if (mifare_) return mifareCommand(c, note);
    if (target_ != Target::Protocol) return status(st::kTimeout, "processor card activated without RATS");
    Bytes answer{st::kOk};
    const Bytes response = cpu_->card.process(c);
    answer.insert(answer.end(), response.begin(), response.end());
    // Room in one frame: D5, response code and the answer.
    if (answer.size() > 253) return status(st::kBufferTooSmall, "card answer too long for a frame");
    return pn532::answerFor(command, answer);
}

Bytes Pn532::mifareCommand(const Bytes& c, std::string& note) {
    const std::uint8_t command = pn532::cmd::kInDataExchange;
    MifareClassicCard& card = *mifare_;
    auto status = [&](std::uint8_t s, const std::string& why) {
        note = why;
        return pn532::answerFor(command, {s});
    };
    auto outcome = [&](MifareResult r) {
        if (r == MifareResult::Ok) return pn532::answerFor(command, {st::kOk});
        return status(st::kMifareError, std::string("card NAK: ") + resultName(r));
    };
    // Silence is checked before the opcode, so after a failed authentication every command times
    // out until the card is activated again.
    if (quiet_) return status(st::kTimeout, "the card is silent after a failed authentication");
    const std::uint8_t op = c[0];
    const std::size_t n = c.size();
    // Each case below requires at least 2 bytes before using `block`, so the -1 that stands for a
    // bare opcode never reaches the card.
    const int block = n > 1 ? c[1] : -1;
    switch (op) {
    case 0x60:
    case 0x61: {
        if (n < 2 + MifareClassicCard::kKeySize) return status(st::kInvalidParameter, "authentication without key");
        const Bytes key(c.begin() + 2, c.begin() + 8);
        // The UID is the rest of the command, of any length, and is compared whole with the card's
        // UID. Exactly 8 bytes leave it empty, which fails as a wrong UID.
        const Bytes uid(c.begin() + 8, c.end());
        MifareResult r = MifareResult::AuthFailed;
        if (uid == card.uid()) r = card.authenticate(block, op == 0x60 ? MifareKey::A : MifareKey::B, key);
        else card.deauthenticate();
        if (r != MifareResult::Ok) {
            // Any authentication failure, including a wrong UID, silences the card.
            quiet_ = true;
            return status(st::kMifareError, std::string("authentication: ") +
                                                (uid == card.uid() ? resultName(r) : "UID is not the card's"));
        }
        return pn532::answerFor(command, {st::kOk});
    }
    case 0x30: {
        if (n != 2) break;
        Bytes out;
        const MifareResult r = card.read(block, out);
        if (r != MifareResult::Ok) return outcome(r);
        // The status byte goes in front of the 16 data bytes.
        out.insert(out.begin(), st::kOk);
        return pn532::answerFor(command, out);
    }
    case 0xA0:
        if (n != 2 + MifareClassicCard::kBlockSize) break;
        return outcome(card.write(block, Bytes(c.begin() + 2, c.end())));
    case 0xA2: {
        if (n != 6) break;
        // The current block is read, its first 4 bytes are overwritten, and the whole block is
        // written through `write`, so the same access rules apply as for A0. An empty block means
        // the block is beyond the card.
        Bytes merged = card.block(block);
        if (merged.empty()) return outcome(MifareResult::NoSuchBlock);
        std::copy(c.begin() + 2, c.end(), merged.begin());
        return outcome(card.write(block, merged));
    }
    case 0xC1:
    case 0xC0:
        if (n != 6) break;
        return outcome(op == 0xC1 ? card.increment(block, le32(c, 2)) : card.decrement(block, le32(c, 2)));
    case 0xC2:
        // Restore accepts either length; the 4 trailing bytes are ignored.
        if (n != 2 && n != 6) break;
        return outcome(card.restore(block));
    case 0xB0:
        if (n != 2) break;
        return outcome(card.transfer(block));
    default: return status(st::kMifareError, "card NAK: unknown command " + hex(&op, 1));
    }
    // Reached when a known opcode comes with the wrong length. The card refuses it with a NAK that
    // names the opcode and the byte count.
    return status(st::kMifareError, "card NAK: command " + hex(&op, 1) + " of " + std::to_string(n) + " bytes");
}

void Pn532::arm(SwitchKind kind, Bytes bytes, int count) {
    // A count of 0, or any negative count other than kAlways, arms nothing. The lock is taken here
    // rather than in the public wrappers.
    if (count == 0 || count < kAlways) return;
    std::lock_guard<std::mutex> g(mu_);
    switches_.push_back(Switch{kind, std::move(bytes), count});
}

void Pn532::ackThenError(int count) { arm(SwitchKind::AckThenError, {}, count); }
void Pn532::errorOnly(int count) { arm(SwitchKind::ErrorOnly, {}, count); }
void Pn532::ackOnly(int count) { arm(SwitchKind::AckOnly, {}, count); }
void Pn532::nack(int count) { arm(SwitchKind::Nack, {}, count); }
void Pn532::setTargetAnswer(Bytes data, int count) {
    // 253 data bytes plus the response code fill the 254-byte payload limit of `informationFrame`.
    if (data.size() > 253) throw std::length_error("PN532 response data longer than 253 bytes");
    arm(SwitchKind::TargetAnswer, std::move(data), count);
}
void Pn532::rawAnswer(Bytes bytes, int count) { arm(SwitchKind::Raw, std::move(bytes), count); }

void Pn532::clearSwitches() {
    std::lock_guard<std::mutex> g(mu_);
    switches_.clear();
}

std::vector<Pn532Exchange> Pn532::exchanges() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

std::vector<Pn532Exchange> Pn532::exchanges(std::uint8_t command) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Pn532Exchange> out;
    // Malformed frames carry no command and so never match the filter.
    for (const auto& x : log_)
        if (x.command == command) out.push_back(x);
    return out;
}

void Pn532::clearLog() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
}

}  // namespace ykvr
