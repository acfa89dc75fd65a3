#pragma once
// The frame shared by the legacy exported functions (ic_init family and
// the yk_ic_/sxsmk_ functions): handle lookup, the YKDP reader test that
// sends a YKDP reader to its own legacy entry, and the 16-bit shaping of
// numeric arguments and results.
#include <cstdint>
#include <typeinfo>

#include "api/Frame.h"
#include "reader/Reader.h"
#include "reader_dp/ReaderDP.h"
#include "util/ErrorCodes.h"

namespace yk::api::legacy {

// Legacy numeric argument (offset, length, zone, duration, ...): its low
// 16 bits, sign-extended.
inline int arg16(int value) {
    return static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)));
}

// The same shaping for a status handed back by a YKDP legacy entry.
inline int status16(int rc) { return arg16(rc); }

// "0 on success": a negative code unchanged, anything else 0.
inline int okOrCode(int rc) { return rc < 0 ? rc : 0; }

// True when the reader object is exactly a YKDP reader (not a subclass).
inline bool isYkdp(const reader::Reader& reader) { return typeid(reader) == typeid(reader::ReaderDP); }

// Looks the handle up (-11 when unknown), then runs ykdpBody(ReaderDP&)
// when the reader is exactly a YKDP reader, its result taken as a 16-bit
// signed value, and otherBody(Reader&) for every other reader. The bodies
// decide what success returns and copy their outputs only on success.
template <typename YkdpBody, typename OtherBody>
int withLegacyReader(std::int64_t handle, YkdpBody&& ykdpBody, OtherBody&& otherBody) noexcept {
    return withReader(handle, [&](reader::Reader& reader) -> int {
        if (isYkdp(reader)) {
            return status16(ykdpBody(static_cast<reader::ReaderDP&>(reader)));
        }
        return otherBody(reader);
    });
}

// The common case where both families run the same Reader operation
// (YKDP: its Reader operation, 16-bit status); body(Reader&).
template <typename Body>
int withLegacySame(std::int64_t handle, Body&& body) noexcept {
    return withLegacyReader(
        handle, [&](reader::ReaderDP& dp) { return body(static_cast<reader::Reader&>(dp)); },
        [&](reader::Reader& reader) { return body(reader); });
}

// Reader-less legacy helpers run through guarded() like every export.
template <typename Body>
int legacyGuarded(Body&& body) noexcept {
    return guarded(std::forward<Body>(body));
}

}  // namespace yk::api::legacy
