// Contact memory-card functions of the main family: SLE4442, SLE4428 and
// AT24Cxx serial EEPROM cards in the contact seat. Offsets and lengths are
// in bytes of the card's main memory (protection memory for the P
// functions); the card logic lives in the reader operations.
#include <cstdint>

#include "api/Export.h"
#include "api/Frame.h"

using yk::Bytes;
using yk::api::bytesCountResult;
using yk::api::bytesStatusResult;
using yk::api::valueResult;
using yk::api::withBytesIn;
using yk::api::withReader;
using yk::reader::Reader;

namespace {

namespace limit = yk::api::limit;

// Security codes: a null pointer is refused before the reader is asked
// (withBytesIn); an empty code would count as a failed presentation and use
// up one of the card's few attempts.
constexpr int kPasswordSize4442 = static_cast<int>(limit::kPassword4442);
// Kept as int because withBytesIn takes its count as an int; the read functions bound their output
// by the limit values directly.
constexpr int kPasswordSize4428 = static_cast<int>(limit::kPassword4428);

}  // namespace

// --- SLE4442 -----------------------------------------------------------------

YK_EXPORT int ykRead4442(int64_t handle, int offset, int length, unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // Length is used twice: as the count asked of Read4442, and through limit::requested as
        // the most bytes written into data. Whatever bytesCountResult answers is returned
        // unchanged, with no okOrCode step like the one in the legacy functions.
        return bytesCountResult(data, limit::requested(length),
                                [&](Bytes& b) { return r.Read4442(offset, length, b); });
    });
}

YK_EXPORT int ykWrite4442(int64_t handle, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // withBytesIn takes length bytes from data before the reader is called; Write4442 gets
        // only the offset and those bytes, so the count written is the size of d.
        return withBytesIn(data, length, [&](const Bytes& d) { return r.Write4442(offset, d); });
    });
}

YK_EXPORT int ykPRead4442(int64_t handle, int offset, int length, unsigned char* flags) {
    return withReader(handle, [&](Reader& r) {
        // Reads protection memory with the same bounds as ykRead4442; flags receives at most the
        // requested count.
        return bytesCountResult(flags, limit::requested(length),
                                [&](Bytes& b) { return r.PRead4442(offset, length, b); });
    });
}

YK_EXPORT int ykPWrite4442(int64_t handle, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(data, length, [&](const Bytes& d) { return r.PWrite4442(offset, d); });
    });
}

YK_EXPORT int ykVerifyPassword4442(int64_t handle, const unsigned char* password) {
    return withReader(handle, [&](Reader& r) {
        // A fixed kPasswordSize4442 bytes are taken from password, so the caller's buffer must
        // hold at least that many.
        return withBytesIn(password, kPasswordSize4442, [&](const Bytes& p) { return r.VerifyPassword4442(p); });
    });
}

YK_EXPORT int ykReadPassword4442(int64_t handle, unsigned char* password) {
    return withReader(handle, [&](Reader& r) {
        // No length comes in, so the fixed code size bounds what is written into password; the
        // result goes through bytesStatusResult rather than bytesCountResult.
        return bytesStatusResult(password, limit::kPassword4442, [&](Bytes& b) { return r.ReadPassword4442(b); });
    });
}

YK_EXPORT int ykChangePassword4442(int64_t handle, const unsigned char* password) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(password, kPasswordSize4442, [&](const Bytes& p) { return r.ChangePassword4442(p); });
    });
}

YK_EXPORT int ykGetErrorCounter4442(int64_t handle, int32_t* counter) {
    return withReader(handle, [&](Reader& r) {
        // valueResult lends v to GetErrorCounter4442 and returns the reader's answer through
        // counter; no security code is presented here.
        return valueResult(counter, [&](int32_t& v) { return r.GetErrorCounter4442(v); });
    });
}

// --- SLE4428 -----------------------------------------------------------------

YK_EXPORT int ykRead4428(int64_t handle, int offset, int length, unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // Same frame as ykRead4442 with the 4428 operation; offset and length reach the reader
        // without the 16-bit narrowing the legacy functions apply.
        return bytesCountResult(data, limit::requested(length),
                                [&](Bytes& b) { return r.Read4428(offset, length, b); });
    });
}

YK_EXPORT int ykWrite4428(int64_t handle, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(data, length, [&](const Bytes& d) { return r.Write4428(offset, d); });
    });
}

YK_EXPORT int ykPReadData4428(int64_t handle, int offset, int length, unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // PReadData4428 is its own reader operation, separate from ykPRead-style flag reads; its
        // output is bounded by limit::requested(length) like the other reads.
        return bytesCountResult(data, limit::requested(length),
                                [&](Bytes& b) { return r.PReadData4428(offset, length, b); });
    });
}

YK_EXPORT int ykPWrite4428(int64_t handle, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(data, length, [&](const Bytes& d) { return r.PWrite4428(offset, d); });
    });
}

YK_EXPORT int ykPWriteData4428(int64_t handle, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // PWrite4428 and PWriteData4428 are distinct reader operations with the same argument
        // shape, so the caller chooses which one to use.
        return withBytesIn(data, length, [&](const Bytes& d) { return r.PWriteData4428(offset, d); });
    });
}

YK_EXPORT int ykVerifyPassword4428(int64_t handle, const unsigned char* password) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(password, kPasswordSize4428, [&](const Bytes& p) { return r.VerifyPassword4428(p); });
    });
}

YK_EXPORT int ykReadPassword4428(int64_t handle, unsigned char* password) {
    return withReader(handle, [&](Reader& r) {
        // As ykReadPassword4442, with the 4428 code size bounding the output.
        return bytesStatusResult(password, limit::kPassword4428, [&](Bytes& b) { return r.ReadPassword4428(b); });
    });
}

YK_EXPORT int ykChangePassword4428(int64_t handle, const unsigned char* password) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(password, kPasswordSize4428, [&](const Bytes& p) { return r.ChangePassword4428(p); });
    });
}

YK_EXPORT int ykGetErrorCounter4428(int64_t handle, int32_t* counter) {
    return withReader(handle, [&](Reader& r) {
        return valueResult(counter, [&](int32_t& v) { return r.GetErrorCounter4428(v); });
    });
}

// --- AT24Cxx: the exported pair takes the chip type first --------------------

YK_EXPORT int ykRead24CXX(int64_t handle, int chipType, int offset, int length, unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // chipType is the exported second argument but the reader operation's last; it reaches the
        // reader as a plain int.
        return bytesCountResult(data, limit::requested(length),
                                [&](Bytes& b) { return r.Read24CXX(offset, length, b, chipType); });
    });
}

YK_EXPORT int ykWrite24CXX(int64_t handle, int chipType, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // Same argument reordering as ykRead24CXX; the count written is length, as taken by
        // withBytesIn.
        return withBytesIn(data, length, [&](const Bytes& d) { return r.Write24CXX(offset, d, chipType); });
    });
}
