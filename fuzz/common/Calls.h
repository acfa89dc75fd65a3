#pragma once
// Helpers for the operations of the device targets: the common exported
// calls with their output checks, and argument bytes turned into the
// caller's arguments.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/OutputLimits.h"
#include "common/Harness.h"
#include "common/Outputs.h"
#include "ykReader.h"

namespace yk::fuzz {

// Output maxima as include/ykReader.h documents them, by the library's
// names for them.
namespace limit = yk::api::limit;

// The room given to an output of a documented maximum. An output made of
// answer bytes cannot outgrow this run's answers (two hex characters for
// each byte and a NUL), so a smaller room does when the answers are short:
// this keeps the buffers of the many calls of a fuzz input small.
inline std::size_t roomFor(const Context& c, std::size_t documented) {
    return c.answerBytes >= documented / 2 ? documented : std::min(documented, 2 * c.answerBytes + 1);
}

// A text output of a device call: text, length returned.
template <typename Fn>
int textCall(const char* function, std::size_t room, Fn&& fn) {
    OutBuffer out(room);
    const int rc = fn(out.text());
    checkText(out, function, rc);
    return rc;
}

// A byte output of a device call: bytes, count returned.
template <typename Fn>
int bytesCall(const char* function, std::size_t room, Fn&& fn) {
    OutBuffer out(room);
    const int rc = fn(out.bytes());
    checkBytesCount(out, function, rc);
    return rc;
}

// A byte output whose size the result does not report.
template <typename Fn>
int bytesStatusCall(const char* function, std::size_t room, Fn&& fn) {
    OutBuffer out(room);
    const int rc = fn(out.bytes());
    checkBytesStatus(out, function, rc);
    return rc;
}

// One value behind a pointer.
template <typename T, typename Fn>
int valueCall(const char* function, Fn&& fn) {
    OutValue<T> out;
    const int rc = fn(out.ptr());
    out.check(function, rc);
    return rc;
}

// Upper-case hex of bytes, for the functions that take hex text.
inline std::string hexText(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// A text output that may be written whatever the result, or whose result
// is not its length: once written, it ends in a NUL within its room and
// nothing follows the NUL; with lengthResult, a result of 0 or more is the
// text's length; with onlyOnSuccess, a failure leaves it untouched.
template <typename Fn>
int writtenTextCall(const char* function, std::size_t room, bool lengthResult, bool onlyOnSuccess, Fn&& fn) {
    OutBuffer out(room);
    const int rc = fn(out.text());
    checkRoom(out, function, rc);
    if (onlyOnSuccess) {
        checkUntouchedOnFailure(out, function, rc);
    }
    if (!out.untouchedFrom(0)) {
        const std::size_t length = strnlen(out.text(), out.room());
        if (length == out.room()) {
            outputFault(function, "left its text without a NUL", length, out.room(), rc);
        }
        expectUntouchedFrom(out, length + 1, function, "wrote past the end of its text", rc);
        if (lengthResult && rc >= 0 && static_cast<std::size_t>(rc) != length) {
            outputFault(function, "returned another length than its text's", length, out.room(), rc);
        }
    }
    return rc;
}

// ykIDCardPhysicalUid: the identifier is written only when the card's
// status word begins with 90, as a text whose length is the result (unless
// the final power down failed, whose code is the result then).
inline int physicalUidCall(const Context& c) {
    return writtenTextCall("ykIDCardPhysicalUid", roomFor(c, limit::kUidText), true, false,
                           [](char* uid) { return ykIDCardPhysicalUid(uid); });
}

// An APDU from the argument bytes: header a[1] (from the target's table),
// shape a[3] (header only; with Le; with Lc and data; with Lc, data and
// Le), Le a[2], data a[4] (one of the target's names, or a[2] % 16 + 1
// bytes of a[4]).
inline Bytes apduFromCall(const Call& call, const std::vector<std::array<std::uint8_t, 4>>& headers,
                          const std::vector<Bytes>& names) {
    const auto& header = headers[call.a[1] % headers.size()];
    Bytes apdu(header.begin(), header.end());
    const int shape = call.a[3] % 4;
    if (shape == 1) {
        apdu.push_back(call.a[2]);
        return apdu;
    }
    if (shape >= 2) {
        const std::size_t pick = call.a[4] % (names.size() + 1);
        const Bytes data =
            pick < names.size() ? names[pick] : Bytes(static_cast<std::size_t>(call.a[2] % 16 + 1), call.a[4]);
        apdu.push_back(static_cast<std::uint8_t>(data.size()));
        apdu.insert(apdu.end(), data.begin(), data.end());
        if (shape == 3) {
            apdu.push_back(call.a[2]);
        }
    }
    return apdu;
}

// Calls every target can make.
inline int setTransferMode(Context& c, const Call& call) { return ykDevSetTransferMode(c.handle, call.a[0] & 1); }

}  // namespace yk::fuzz
