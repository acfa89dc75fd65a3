#pragma once
// Helpers for the virtual reader's own tests: hex literals and concatenation.
// Frames in these tests are written out byte for byte; nothing here comes
// from the library under src/.

#include <cctype>
#include <stdexcept>
#include <string>

#include "VirtualReader.h"

namespace simtest {

using ykvr::Bytes;

inline Bytes hx(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex: " + text);
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0) throw std::invalid_argument("odd hex: " + text);
    return out;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Feeds bytes and returns everything the device answered, concatenated.
inline Bytes feed(ykvr::VirtualReader& vr, const Bytes& request) {
    Bytes out;
    for (const auto& r : vr.receive(request)) out = cat(out, r.bytes);
    return out;
}

// The well-known probe request (code 0x0097, sequence 0x10) and the answer
// frame of the default configuration block with that sequence echoed.
inline const Bytes kProbe = hx("02 00 03 00 97 10 AB 03");
inline const Bytes kProbeAnswer =
    hx("02 00 13 00 00 10 0B B8 02 00 04 00 04 00 00 02 01 00 00 00 00 00 3E 03");

}  // namespace simtest

namespace simtest {

// Request frame for tests beyond the literal ones; the literal frames pin
// ykvr::encodeFrame down, so building the rest with it is safe.
inline Bytes req(std::uint16_t code, std::uint8_t seq, const Bytes& data = {}) {
    Bytes body{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), seq};
    return ykvr::encodeFrame(cat(body, data));
}

struct Answer {
    bool wellFormed = false;
    std::uint16_t status = 0;
    std::uint8_t sequence = 0;
    Bytes data;
};

// Takes one answer frame apart; wellFormed is false unless start, length,
// check byte and end byte are all right and nothing follows.
inline Answer parse(const Bytes& f) {
    Answer a;
    if (f.size() < 8 || f[0] != 0x02 || f.back() != 0x03) return a;
    const std::size_t len = (std::size_t(f[1]) << 8) | f[2];
    if (len < 3 || f.size() != len + 5) return a;
    if (ykvr::tableCheck(f.data() + 3, len) != f[3 + len]) return a;
    a.wellFormed = true;
    a.status = static_cast<std::uint16_t>(f[3] << 8 | f[4]);
    a.sequence = f[5];
    a.data.assign(f.begin() + 6, f.begin() + 3 + static_cast<std::ptrdiff_t>(len));
    return a;
}

inline Answer ask(ykvr::VirtualReader& vr, std::uint16_t code, std::uint8_t seq, const Bytes& data = {}) {
    return parse(feed(vr, req(code, seq, data)));
}

}  // namespace simtest
