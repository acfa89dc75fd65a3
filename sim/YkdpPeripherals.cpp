/*
 * Translates YKDP peripheral commands into requests to the shared LcdModule, PinPadModule and
 * MagStripeModule, and turns their status words and data back into YKDP answers. handle() takes
 * mu_ and dispatches by code to one handler per group. Each handler returns nullopt when the
 * expected leading bytes are absent, so the caller can treat the command as something else. State
 * carried between commands (the polled entry's kind and key, keyboard settings, the armed swipe,
 * voice prompts) lives in members guarded by mu_. PIN results are enciphered with DES-ECB under a
 * key given at the start or under the pad's active work key.
 */
#include "YkdpPeripherals.h"

#include <algorithm>
#include <array>

#include "Cipher.h"
#include "YkdpReader.h"

namespace ykvr {

namespace {

namespace dpcode = ykdp::code;
namespace dpst = ykdp::status;

// Leading five bytes of device commands and of keypad and magnetic-arm commands; params() relies
// on one of them having matched.
const Bytes kDeviceHeader{0x80, 0x00, 0x00, 0x00, 0x00};
const Bytes kKeypadHeader{0x88, 0x00, 0x00, 0x00, 0x00};

bool startsWith(const Bytes& d, const Bytes& header) {
    return d.size() >= header.size() && std::equal(header.begin(), header.end(), d.begin());
}

// The bytes after the 5-byte header.
Bytes params(const Bytes& d) { return Bytes(d.begin() + 5, d.end()); }

// DES keys of single, double or triple length; callers answer any other count as malformed.
bool validKeyLength(std::size_t n) { return n == 8 || n == 16 || n == 24; }

// The status byte for a status word of the YKRP modules.
std::uint8_t statusByte(std::uint16_t word) {
    // Two timeout words share kEntryTimeOut, and any word not listed becomes kMalformed.
    switch (word) {
    case status::kOk: return dpst::kOk;
    case status::kKeyMissing: return dpst::kOutOfRange;
    case status::kPinCancelled: return dpst::kEntryCancelled;
    case status::kPinTimeOut:
    case status::kTimeOut: return dpst::kEntryTimeOut;
    case status::kNoPinEntry: return dpst::kNoEntry;
    case status::kPinNotFinished: return dpst::kEntryNotFinished;
    case status::kMagStripeError: return dpst::kMagStripeError;
    default: return dpst::kMalformed;
    }
}

// data defaults to empty for answers that carry only a status.
YkdpPeripherals::Answer answer(std::uint8_t s, Bytes data = {}) { return YkdpPeripherals::Answer{s, std::move(data)}; }

// Two digits a byte, an odd count closed with an F nibble.
Bytes packedDigits(const std::string& digits) {
    Bytes out;
    // Each character gives its value minus '0', high nibble first: "12345" packs to 12 34 5F.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::uint8_t high = static_cast<std::uint8_t>(digits[i] - '0');
        const std::uint8_t low = i + 1 < digits.size() ? static_cast<std::uint8_t>(digits[i + 1] - '0') : 0x0F;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

// Two upper-case hex digits per byte with no separators, so an 8-byte block gives 16 characters.
std::string upperHex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 0x0F];
    }
    return out;
}

// Callers pass whole 8-byte blocks: pinBlock is always 8 bytes, and keyboard() pads with zeros.
Bytes encipher(const Bytes& key, const Bytes& clear) {
    Bytes out;
    desEcbEncrypt(key, clear, out);
    return out;
}

// A YKRP swipe answer (229 bytes, tracks at 3, 82, 122) back to its tracks.
std::optional<std::array<Bytes, 3>> ykrpTracks(const Bytes& raw) {
    // The answer must have the exact YKRP size and length bytes within the track maxima. The
    // tracks are then sliced by their length bytes and encoded again, and only a byte-for-byte
    // match is accepted; a raw answer that merely has the right size is rejected.
    if (raw.size() != MagStripeModule::kAnswerSize || raw[0] > MagStripeModule::kTrack1Max ||
        raw[1] > MagStripeModule::kTrack2Max || raw[2] > MagStripeModule::kTrack3Max)
        return std::nullopt;
    const std::size_t at[3] = {MagStripeModule::kTrack1At, MagStripeModule::kTrack2At, MagStripeModule::kTrack3At};
    std::array<Bytes, 3> tracks;
    for (int i = 0; i < 3; ++i) tracks[i].assign(raw.begin() + at[i], raw.begin() + at[i] + raw[i]);
    if (MagStripeModule::encodeSwipe(tracks[0], tracks[1], tracks[2]) != raw) return std::nullopt;
    return tracks;
}

}  // namespace

YkdpPeripherals::YkdpPeripherals() = default;

// Byte 0 is 0x20 ORed with the digit count, followed by the packed digits, with 0xFF fill: "1234"
// gives 24 12 34 FF FF FF FF FF.
Bytes YkdpPeripherals::pinBlock(const std::string& digits) {
    Bytes block(8, 0xFF);
    block[0] = static_cast<std::uint8_t>(0x20 | digits.size());
    const Bytes packed = packedDigits(digits);
    std::copy(packed.begin(), packed.end(), block.begin() + 1);
    return block;
}

// Each track is cut to its room, and its kept length is written to byte 0, 1 or 2; the rest stays
// zero. A 45-byte track 2 is cut to 39, so byte 1 is 39 and the track ends just before track 3 at
// 122.
Bytes YkdpPeripherals::encodeSwipe(const Bytes& track1, const Bytes& track2, const Bytes& track3) {
    Bytes a(kSwipeSize, 0);
    const Bytes* tracks[3] = {&track1, &track2, &track3};
    const std::size_t at[3] = {kTrack1At, kTrack2At, kTrack3At};
    const std::size_t room[3] = {kTrack1Room, kTrack2Room, kTrack3Room};
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = std::min(tracks[i]->size(), room[i]);
        a[i] = static_cast<std::uint8_t>(n);
        std::copy(tracks[i]->begin(), tracks[i]->begin() + static_cast<std::ptrdiff_t>(n), a.begin() + at[i]);
    }
    return a;
}

std::vector<std::uint8_t> YkdpPeripherals::voicePrompts() const {
    std::lock_guard<std::mutex> g(mu_);
    return voices_;
}

void YkdpPeripherals::refuseEntry40(bool refuse) {
    std::lock_guard<std::mutex> g(mu_);
    refuse40_ = refuse;
}

// The lock is held for the whole command, including the pad calls of blocking entries, so
// voicePrompts() and refuseEntry40() wait until the answer is built.
std::optional<YkdpPeripherals::Answer> YkdpPeripherals::handle(std::uint8_t code, const Bytes& d) {
    std::lock_guard<std::mutex> g(mu_);
    switch (code) {
    case dpcode::kLcdText:
    case dpcode::kLcdClear:
    case dpcode::kLcdClearDirect:
    case dpcode::kVoice: return display(code, d);
    case dpcode::kPinMasterKey:
    case dpcode::kPinWorkKey:
    case dpcode::kPinActivateKey: return keys(code, d);
    case dpcode::kPinStartPlain:
    case dpcode::kPinStartEnciphered:
    case dpcode::kPinFetchPlain:
    case dpcode::kPinFetchEnciphered:
    case dpcode::kPinCancel: return polledEntry(code, d);
    case dpcode::kPinEntryPrompted:
    case dpcode::kPinEntry40:
    case dpcode::kBeep: return blockingEntries(code, d);
    case dpcode::kKeyboardParameters:
    case dpcode::kKeyboardMode:
    case dpcode::kKeyboardKey:
    case dpcode::kKeyboardWait: return keyboard(code, d);
    case dpcode::kMagArm:
    case dpcode::kMagFetch: return magnetic(code, d);
    // Unknown codes go back to the caller as nullopt.
    default: return std::nullopt;
    }
}

std::optional<YkdpPeripherals::Answer> YkdpPeripherals::display(std::uint8_t code, const Bytes& d) {
    if (code == dpcode::kLcdText) {
        // 80 page column 00 length glyphs: the length byte counts the host's
        // text, so the glyphs are simply the rest of the frame.
        if (d.empty() || d[0] != 0x80) return std::nullopt;
        if (d.size() < 5 || d[3] != 0x00) return answer(dpst::kMalformed);
        const std::size_t glyphBytes = d.size() - 5;
        // Glyphs come in whole 16-byte blocks, so 32 glyph bytes draw two cells.
        if (glyphBytes == 0 || glyphBytes % 16 != 0) return answer(dpst::kMalformed);
        const int page = d[1], column = d[2];
        // Cells are 8 pixels a step, so page 2 column 3 draws from pixel column 24, pixel row 16.
        if (page > 6 || column >= LcdModule::kTextColumns) return answer(dpst::kOutOfRange);
        lcd_->drawBlocks(column * 8, page * 8, Bytes(d.begin() + 5, d.end()));
        return answer(dpst::kOk);
    }
    if (!startsWith(d, kDeviceHeader)) return std::nullopt;
    const Bytes p = params(d);
    if (code == dpcode::kLcdClear) {
        if (!p.empty()) return answer(dpst::kMalformed);
        // 0xDF is forwarded as the core clear with 00, and 0x53 below with the host's byte, so
        // LcdModule records which clear came.
        lcd_->handle(Request{ykvr::code::kLcdClear, 0, Bytes{0x00}, false});
        return answer(dpst::kOk);
    }
    if (p.size() != 1) return answer(dpst::kMalformed);
    // The only other code that reaches here is 0xDD, whose byte is appended to voices_.
    if (code == dpcode::kLcdClearDirect) lcd_->handle(Request{ykvr::code::kLcdClear, 0, p, false});
    else voices_.push_back(p[0]);
    return answer(dpst::kOk);
}

std::optional<YkdpPeripherals::Answer> YkdpPeripherals::keys(std::uint8_t code, const Bytes& d) {
    if (!startsWith(d, kDeviceHeader)) return std::nullopt;
    const Bytes p = params(d);
    // Rewritten as the key commands of the shared store: indices, then the
    // key length, then the key.
    const std::size_t indices = code == dpcode::kPinMasterKey ? 1 : 2;
    // Master takes one index, work and activate take two, and activate carries nothing more. For
    // example, 43 H 01 02 plus 16 key bytes becomes store data 01 02 10 followed by the key.
    if (p.size() < indices || (code == dpcode::kPinActivateKey && p.size() != 2)) return answer(dpst::kMalformed);
    Request r;
    r.code = code == dpcode::kPinMasterKey ? ykvr::code::kPinMasterKey
             : code == dpcode::kPinWorkKey ? ykvr::code::kPinWorkKey
                                           : ykvr::code::kPinActivateKey;
    r.data.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(indices));
    if (code != dpcode::kPinActivateKey) {
        const std::size_t n = p.size() - indices;
        if (!validKeyLength(n)) return answer(dpst::kMalformed);
        r.data.push_back(static_cast<std::uint8_t>(n));
        r.data.insert(r.data.end(), p.begin() + static_cast<std::ptrdiff_t>(indices), p.end());
    }
    // kKeyMissing from the store becomes kOutOfRange.
    return answer(statusByte(pinPad_->handle(r).status));
}

// Uses the index pair the pad reports as active; nullopt when nothing is active.
std::optional<Bytes> YkdpPeripherals::activeWorkKey() const {
    const auto active = pinPad_->activeKeys();
    if (!active) return std::nullopt;
    return pinPad_->workKey(active->first, active->second);
}

// With an active work key the enciphered block is shown as 16 hex characters; otherwise the digits
// are returned as typed.
std::string YkdpPeripherals::pinText(const std::string& digits) const {
    const auto key = activeWorkKey();
    return key ? upperHex(encipher(*key, pinBlock(digits))) : digits;
}

std::optional<YkdpPeripherals::Answer> YkdpPeripherals::polledEntry(std::uint8_t code, const Bytes& d) {
    if (!startsWith(d, kDeviceHeader)) return std::nullopt;
    const Bytes p = params(d);
    switch (code) {
    case dpcode::kPinStartPlain:
    case dpcode::kPinStartEnciphered: {
        Bytes key;
        if (code == dpcode::kPinStartPlain) {
            if (p.size() != 1) return answer(dpst::kMalformed);
        } else {
            // The 06 marker is required at p[1]; key bytes follow it, and none means the active
            // work key.
            if (p.size() < 2 || p[1] != 0x06) return answer(dpst::kMalformed);
            key.assign(p.begin() + 2, p.end());
            if (key.empty()) {
                auto active = activeWorkKey();
                if (!active) return answer(dpst::kOutOfRange);
                key = *active;
            } else if (!validKeyLength(key.size())) {
                return answer(dpst::kMalformed);
            }
        }
        // The pad runs a plain entry; the PIN block is enciphered here, with
        // the key of the start.
        const Response started = pinPad_->handle(Request{ykvr::code::kPinStart, 0, Bytes{0x00, p[0], 0x00, 0x00}, false});
        // Kind and key are stored only after the pad accepts the start, so a refused start keeps
        // those of the previous entry.
        if (started.status != status::kOk) return answer(statusByte(started.status));
        entryEnciphered_ = code == dpcode::kPinStartEnciphered;
        entryKey_ = std::move(key);
        return answer(dpst::kOk);
    }
    case dpcode::kPinFetchPlain:
    case dpcode::kPinFetchEnciphered: {
        if (!p.empty()) return answer(dpst::kMalformed);
        const bool enciphered = code == dpcode::kPinFetchEnciphered;
        // A fetch of the other kind answers A3 without polling, and the running entry keeps going.
        if (pinPad_->entryRunning() && enciphered != entryEnciphered_) return answer(dpst::kOk, {dpst::kNoEntry});
        const Response polled = pinPad_->handle(Request{ykvr::code::kPinPoll, 0, {}, false});
        // The poll's data (keys pressed so far) follows A4.
        if (polled.status == status::kPinNotFinished) {
            Bytes a{dpst::kEntryNotFinished};
            a.insert(a.end(), polled.data.begin(), polled.data.end());
            return answer(dpst::kOk, std::move(a));
        }
        if (polled.status != status::kOk) return answer(dpst::kOk, {statusByte(polled.status)});
        // The poll's first data byte is skipped; the remaining bytes are the digit characters.
        const std::string digits(polled.data.begin() + 1, polled.data.end());
        Bytes a{0x00};
        // Enciphered fetches use entryKey_ from the matching start, not the key active now.
        const Bytes pin = enciphered ? encipher(entryKey_, pinBlock(digits)) : packedDigits(digits);
        a.insert(a.end(), pin.begin(), pin.end());
        return answer(dpst::kOk, std::move(a));
    }
    default:  // cancel
        if (!p.empty()) return answer(dpst::kMalformed);
        // The pad's status is ignored, so cancel always answers OK.
        pinPad_->handle(Request{ykvr::code::kPinCancel, 0, {}, false});
        return answer(dpst::kOk);
    }
}

// Any status other than OK or cancelled, or an empty answer, counts as a time-out; on Enter the
// first data byte is dropped and the rest are digits.
YkdpPeripherals::Outcome YkdpPeripherals::blockingEntry(std::uint8_t seconds) {
    const Response r = pinPad_->handle(Request{ykvr::code::kPinEntryPlain, 0, Bytes{0x00, seconds, 0x00}, false});
    if (r.status == status::kPinCancelled) return Outcome{PinEnd::Cancel, {}};
    if (r.status != status::kOk || r.data.empty()) return Outcome{PinEnd::TimeOut, {}};
    return Outcome{PinEnd::Enter, std::string(r.data.begin() + 1, r.data.end())};
}

std::optional<YkdpPeripherals::Answer> YkdpPeripherals::blockingEntries(std::uint8_t code, const Bytes& d) {
    if (!startsWith(d, kDeviceHeader)) return std::nullopt;
    const Bytes p = params(d);
    std::uint8_t seconds = 0;
    if (code == dpcode::kPinEntryPrompted) {
        // For 0x45 the flag at p[0] must be 0 or 1, seconds are at p[2], and bytes after it are
        // ignored.
        if (p.size() < 3 || p[0] > 1) return answer(dpst::kMalformed);
        seconds = p[2];
    } else if (code == dpcode::kPinEntry40) {
        // For 0x40 seconds are at p[1]; refuse40_ is checked only after the format passes.
        if (p.size() != 3 || p[2] != 0x00) return answer(dpst::kMalformed);
        if (refuse40_) return answer(dpst::kOutOfRange);
        seconds = p[1];
    } else {
        // B4 with a mode byte 81..85; 00 is the beeper, left to the core.
        if (p.size() != 2 || p[0] < 0x81 || p[0] > 0x85) return std::nullopt;
        // For 0xB4, seconds are at p[1] and the mode byte is only range-checked.
        seconds = p[1];
    }
    const Outcome o = blockingEntry(seconds);
    if (o.end == PinEnd::TimeOut) return answer(dpst::kEntryTimeOut);
    // Only 0x45 reports a cancel as OK, with no data.
    if (o.end == PinEnd::Cancel)
        return code == dpcode::kPinEntryPrompted ? answer(dpst::kOk) : answer(dpst::kEntryCancelled);
    const std::string text = pinText(o.digits);
    Bytes a(text.begin(), text.end());
    // Only 0x40 ends its PIN text with 0D.
    if (code == dpcode::kPinEntry40) a.push_back(0x0D);
    return answer(dpst::kOk, std::move(a));
}

std::optional<YkdpPeripherals::Answer> YkdpPeripherals::keyboard(std::uint8_t code, const Bytes& d) {
    // The settings commands only store values for later 0xCC waits.
    if (code != dpcode::kKeyboardWait) {
        if (!startsWith(d, kKeypadHeader)) return std::nullopt;
        const Bytes p = params(d);
        if (code == dpcode::kKeyboardParameters) {
            if (p.size() != 2) return answer(dpst::kMalformed);
            keyboardLength_ = p[0];
            keyboardSeconds_ = p[1];
        } else if (code == dpcode::kKeyboardMode) {
            if (p.size() != 1 || (p[0] != 0x00 && p[0] != 0xFF)) return answer(dpst::kMalformed);
            keyboardEnciphered_ = p[0] == 0xFF;
        } else {
            if (p.size() != 9) return answer(dpst::kMalformed);
            // The first 8 of the 9 bytes become the key; the ninth is only required to be present.
            keyboardKey_ = Bytes(p.begin(), p.begin() + 8);
        }
        return answer(dpst::kOk);
    }
    if (!startsWith(d, kDeviceHeader)) return std::nullopt;
    if (d.size() != kDeviceHeader.size()) return answer(dpst::kMalformed);
    // An enciphered mode without a key is refused before any queued entry is consumed.
    if (keyboardEnciphered_ && !keyboardKey_) return answer(dpst::kOutOfRange);
    Outcome o = blockingEntry(keyboardSeconds_);
    if (o.end == PinEnd::Cancel) return answer(dpst::kEntryCancelled);
    if (o.end == PinEnd::TimeOut) return answer(dpst::kEntryTimeOut);
    // The pad stops taking keys once the length asked for is reached.
    if (keyboardLength_ != 0 && o.digits.size() > keyboardLength_) o.digits.resize(keyboardLength_);
    // The digits were cut above: length 4 and entry 123456 keep 1234, and length 0 keeps all.
    Bytes body(o.digits.begin(), o.digits.end());
    body.push_back(0x0D);
    // The length byte counts the digits plus 0D before padding: 4 digits give 5, then 8 enciphered
    // bytes follow.
    Bytes a{static_cast<std::uint8_t>(keyboardEnciphered_ ? 0xFF : 0x00), static_cast<std::uint8_t>(body.size())};
    if (keyboardEnciphered_) {
        // Zero-pads to whole 8-byte blocks: 5 bytes become 8, and 9 become 16.
        body.resize((body.size() + 7) / 8 * 8, 0x00);
        body = encipher(*keyboardKey_, body);
    }
    a.insert(a.end(), body.begin(), body.end());
    return answer(dpst::kOk, std::move(a));
}

std::optional<YkdpPeripherals::Answer> YkdpPeripherals::magnetic(std::uint8_t code, const Bytes& d) {
    if (code == dpcode::kMagArm) {
        if (!startsWith(d, kKeypadHeader)) return std::nullopt;
        const Bytes p = params(d);
        if (p.size() != 1) return answer(dpst::kMalformed);
        // The seconds byte is passed on as the stripe module's request data.
        const Response r = mag_->handle(Request{ykvr::code::kReadMagStripe, 0, p, false});
        if (r.status != status::kOk) return answer(statusByte(r.status));
        const auto tracks = ykrpTracks(r.data);
        // A YKRP-shaped answer is rebuilt in the 228-byte layout; anything else is kept as
        // received.
        swipe_ = tracks ? encodeSwipe((*tracks)[0], (*tracks)[1], (*tracks)[2]) : r.data;
        return answer(dpst::kOk);
    }
    if (!startsWith(d, kDeviceHeader)) return std::nullopt;
    if (d.size() != kDeviceHeader.size()) return answer(dpst::kMalformed);
    // The swipe is handed out once: it is moved out and reset, so a second 0xEE answers kNoEntry.
    if (!swipe_) return answer(dpst::kNoEntry);
    Bytes a = std::move(*swipe_);
    swipe_.reset();
    return answer(dpst::kOk, std::move(a));
}

}  // namespace ykvr
