// Memory-card functions of the oldest interface: SLE4442/4432,
// SLE4428/4418, AT24Cxx, AT88SC102 and AT88SC1604 cards in the contact
// seat, and the card-type probes. Each name maps onto one reader
// operation; a YKDP reader runs its own operation of the same meaning
// (the 1604 family is not served there). Numeric arguments are 16-bit
// values, outputs are written only on success, and success answers 0.
#include <cstdint>

#include "api/Export.h"
#include "api/Frame.h"
#include "api/LegacyFrame.h"

using yk::Bytes;
using yk::api::bytesCountResult;
using yk::api::withBytesIn;
using yk::api::legacy::arg16;
using yk::api::legacy::okOrCode;
using yk::api::legacy::withLegacyReader;
using yk::api::legacy::withLegacySame;
using yk::reader::Reader;
using yk::reader::ReaderDP;

namespace {

namespace limit = yk::api::limit;
using Byte = Reader::Byte;

// Codes of this family beyond the common ones.
constexpr int kOutOfRange = -80;     // zone, offset or length out of range
constexpr int kZoneOverflow = -143;  // offset + length beyond the zone
constexpr int kZoneOffset = -144;    // offset beyond the zone

// Largest security code or erase key handed out: the 6-byte erase key of
// the first AT88SC102 application zone.
constexpr int kMaxCode = 6;

// A read of `length` bytes: the bytes go to out when the operation
// succeeds; 0 then.
template <typename Op>
int readInto(unsigned char* out, int length, Op&& op) {
    return okOrCode(bytesCountResult(out, limit::requested(length), op));
}

// A write of `length` bytes of data (null data with a positive length: -8,
// nothing sent).
template <typename Op>
int writeFrom(const unsigned char* data, int length, Op&& op) {
    return okOrCode(withBytesIn(data, length, op));
}

// A counter into a 16-bit output.
template <typename Op>
int counterInto(int16_t* out, Op&& op) {
    int value = 0;
    const int rc = op(value);
    if (rc >= 0 && out != nullptr) {
        *out = static_cast<int16_t>(value);
    }
    return okOrCode(rc);
}

// The same reader operation on every family, 0 on success.
template <typename Op>
int same(int64_t handle, Op&& op) {
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(op(r)); });
}

// AT88SC102 zones as the old interface counts them: the card's three
// memory segments. Checks zone z, offset o and length n and gives the card
// address of the range.
int zoneAddress102(int zone, int offset, int length, int& address) {
    static constexpr int kStart[] = {0, 22, 92};
    static constexpr int kSize[] = {22, 70, 86};
    if (static_cast<unsigned>(zone) > 2 || offset < 0 || length < 0) {
        return kOutOfRange;
    }
    if (offset > kSize[zone]) {
        return kZoneOffset;
    }
    if (offset + length > kSize[zone]) {
        return kZoneOverflow;
    }
    address = kStart[zone] + offset;
    return 0;
}

// Length of the AT88SC102 code read for a zone: the security code (zone
// 0) or an application zone's erase key. The YKDP reader hands a key out
// only into an output of its size.
int code102Length(int zone) {
    switch (zone) {
    case 1: return 6;
    case 2: return 4;
    default: return 2;
    }
}

// Code kinds of the AT88SC1604: the security code and the erase key of a
// zone.
constexpr Byte kSecurityCode1604 = 0;
constexpr Byte kEraseKey1604 = 1;

// The AT88SC1604 is not served by YKDP readers: -23 there without an
// exchange; op(Reader&) on every other reader.
template <typename Op>
int only1604(int64_t handle, Op&& op) {
    return withLegacyReader(
        handle, [](ReaderDP&) { return yk::err::NOT_SUPPORTED; },
        [&](Reader& r) { return okOrCode(op(r)); });
}

}  // namespace

// --- SLE4442 (and the SLE4432 names) ---------------------------------------------

YK_EXPORT int srd_4442(int64_t handle, int offset, int length, unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(data, n, [&](Bytes& b) { return r.Read4442(o, n, b); });
    });
}

YK_EXPORT int swr_4442(int64_t handle, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.Write4442(o, d); });
    });
}

YK_EXPORT int prd_4442(int64_t handle, int offset, int length, unsigned char* flags) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(flags, n, [&](Bytes& b) { return r.PRead4442(o, n, b); });
    });
}

YK_EXPORT int pwr_4442(int64_t handle, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.PWrite4442(o, d); });
    });
}

YK_EXPORT int csc_4442(int64_t handle, int length, const unsigned char* code) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) { return r.VerifyPassword4442(c); });
    });
}

YK_EXPORT int wsc_4442(int64_t handle, int length, const unsigned char* code) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) { return r.ChangePassword4442(c); });
    });
}

YK_EXPORT int rsc_4442(int64_t handle, int /*ignored*/, unsigned char* code) {
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(code, static_cast<int>(limit::kPassword4442),
                        [&](Bytes& b) { return r.ReadPassword4442(b); });
    });
}

YK_EXPORT int rsct_4442(int64_t handle, int16_t* counter) {
    return withLegacySame(handle, [&](Reader& r) {
        return counterInto(counter, [&](int& v) { return r.GetErrorCounter4442(v); });
    });
}

YK_EXPORT int srd_4432(int64_t handle, int offset, int length, unsigned char* data) {
    return srd_4442(handle, offset, length, data);
}
YK_EXPORT int swr_4432(int64_t handle, int offset, int length, const unsigned char* data) {
    return swr_4442(handle, offset, length, data);
}
YK_EXPORT int prd_4432(int64_t handle, int offset, int length, unsigned char* flags) {
    return prd_4442(handle, offset, length, flags);
}
YK_EXPORT int pwr_4432(int64_t handle, int offset, int length, const unsigned char* data) {
    return pwr_4442(handle, offset, length, data);
}

// --- SLE4428 (and the SLE4418 names) ---------------------------------------------

YK_EXPORT int srd_4428(int64_t handle, int offset, int length, unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(data, n, [&](Bytes& b) { return r.Read4428(o, n, b); });
    });
}

YK_EXPORT int swr_4428(int64_t handle, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.Write4428(o, d); });
    });
}

YK_EXPORT int rdwpb_4428(int64_t handle, int offset, int length, unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(data, n, [&](Bytes& b) { return r.PReadData4428(o, n, b); });
    });
}

YK_EXPORT int wrwpb_4428(int64_t handle, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.PWriteData4428(o, d); });
    });
}

YK_EXPORT int pwr_4428(int64_t handle, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.PWrite4428(o, d); });
    });
}

YK_EXPORT int csc_4428(int64_t handle, int length, const unsigned char* code) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) { return r.VerifyPassword4428(c); });
    });
}

YK_EXPORT int wsc_4428(int64_t handle, int length, const unsigned char* code) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) { return r.ChangePassword4428(c); });
    });
}

YK_EXPORT int rsc_4428(int64_t handle, int /*ignored*/, unsigned char* code) {
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(code, static_cast<int>(limit::kPassword4428),
                        [&](Bytes& b) { return r.ReadPassword4428(b); });
    });
}

YK_EXPORT int rsct_4428(int64_t handle, int16_t* counter) {
    return withLegacySame(handle, [&](Reader& r) {
        return counterInto(counter, [&](int& v) { return r.GetErrorCounter4428(v); });
    });
}

YK_EXPORT int srd_4418(int64_t handle, int offset, int length, unsigned char* data) {
    return srd_4428(handle, offset, length, data);
}
YK_EXPORT int swr_4418(int64_t handle, int offset, int length, const unsigned char* data) {
    return swr_4428(handle, offset, length, data);
}
YK_EXPORT int rdwpb_4418(int64_t handle, int offset, int length, unsigned char* data) {
    return rdwpb_4428(handle, offset, length, data);
}
YK_EXPORT int wrwpb_4418(int64_t handle, int offset, int length, const unsigned char* data) {
    return wrwpb_4428(handle, offset, length, data);
}
YK_EXPORT int pwr_4418(int64_t handle, int offset, int length, const unsigned char* data) {
    return pwr_4428(handle, offset, length, data);
}

// --- AT24Cxx ---------------------------------------------------------------------
// One read, write and probe per chip, with the chip's type code. They use
// the typed operations, which carry the type to the reader in every
// command: the plain ones of a YKRP reader stop at 4 KiB cards.

namespace {

int read24(int64_t handle, int type, int offset, int length, unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(data, n, [&](Bytes& b) { return r.Read24CXXTyped(o, n, b, type); });
    });
}

int write24(int64_t handle, int type, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.Write24CXXTyped(o, d, type); });
    });
}

}  // namespace

// chip, type code, capacity-class probe (24C16 and larger answer as class 5)
#define YK_LEGACY_24CXX(chip, type, probe)                                                       \
    YK_EXPORT int srd_##chip(int64_t handle, int offset, int length, unsigned char* data) {        \
        return read24(handle, type, offset, length, data);                                         \
    }                                                                                              \
    YK_EXPORT int swr_##chip(int64_t handle, int offset, int length, const unsigned char* data) {  \
        return write24(handle, type, offset, length, data);                                        \
    }                                                                                              \
    YK_EXPORT int chk_##chip(int64_t handle) {                                                     \
        return withLegacySame(handle, [](Reader& r) { return r.probe(); });                        \
    }

YK_LEGACY_24CXX(24c01a, 1, Is24CXXClass1)
YK_LEGACY_24CXX(24c02, 2, Is24CXXClass2)
YK_LEGACY_24CXX(24c04, 3, Is24CXXClass3)
YK_LEGACY_24CXX(24c08, 4, Is24CXXClass4)
YK_LEGACY_24CXX(24c16, 5, Is24CXXClass5)
YK_LEGACY_24CXX(24c32, 11, Is24CXXClass5)
YK_LEGACY_24CXX(24c64, 6, Is24CXXClass5)

#undef YK_LEGACY_24CXX

// --- AT88SC102 -------------------------------------------------------------------

YK_EXPORT int srd_102(int64_t handle, int zone, int offset, int length, unsigned char* data) {
    const int z = arg16(zone), o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        int address = 0;
        const int rc = zoneAddress102(z, o, n, address);
        if (rc < 0) return rc;
        return readInto(data, n, [&](Bytes& b) { return r.Read102(address, n, b); });
    });
}

YK_EXPORT int swr_102(int64_t handle, int zone, int offset, int length, const unsigned char* data) {
    const int z = arg16(zone), o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        int address = 0;
        const int rc = zoneAddress102(z, o, n, address);
        if (rc < 0) return rc;
        return writeFrom(data, n, [&](const Bytes& d) { return r.Write102(address, d); });
    });
}

YK_EXPORT int ser_102(int64_t handle, int zone, int offset, int length) {
    const int z = arg16(zone), o = arg16(offset), n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        int address = 0;
        const int rc = zoneAddress102(z, o, n, address);
        return rc < 0 ? rc : okOrCode(r.Erase102(address, n));
    });
}

namespace {

// Security code (zone 0) or erase key of application zone 1 or 2.
int verify102(int64_t handle, int zone, int length, const unsigned char* code) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) { return r.VerifyPassword102(static_cast<Byte>(zone), c); });
    });
}

int change102(int64_t handle, int zone, int length, const unsigned char* code) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) { return r.ChangePassword102(static_cast<Byte>(zone), c); });
    });
}

int read102Code(int64_t handle, int zone, unsigned char* code) {
    return withLegacySame(handle, [&](Reader& r) {
        return readInto(code, kMaxCode, [&](Bytes& b) {
            b.assign(static_cast<std::size_t>(code102Length(zone)), 0x00);
            return r.ReadPassword102(static_cast<Byte>(zone), b);
        });
    });
}

}  // namespace

YK_EXPORT int csc_102(int64_t handle, int length, const unsigned char* code) {
    return verify102(handle, 0, length, code);
}
YK_EXPORT int cesc_102(int64_t handle, int zone, int length, const unsigned char* code) {
    return verify102(handle, arg16(zone), length, code);
}
YK_EXPORT int wsc_102(int64_t handle, int length, const unsigned char* code) {
    return change102(handle, 0, length, code);
}
YK_EXPORT int wesc_102(int64_t handle, int zone, int length, const unsigned char* code) {
    return change102(handle, arg16(zone), length, code);
}
YK_EXPORT int rsc_102(int64_t handle, int /*ignored*/, unsigned char* code) {
    return read102Code(handle, 0, code);
}
YK_EXPORT int resc_102(int64_t handle, int zone, unsigned char* key) {
    return read102Code(handle, arg16(zone), key);
}

YK_EXPORT int rsct_102(int64_t handle, int16_t* counter) {
    return withLegacySame(handle, [&](Reader& r) {
        return counterInto(counter, [&](int& v) { return r.GetErrorCounter102(v); });
    });
}

YK_EXPORT int resct_102(int64_t handle, int16_t* counter) {
    return withLegacySame(handle, [&](Reader& r) {
        return counterInto(counter, [&](int& v) { return r.GetEraseCounter102(v); });
    });
}

YK_EXPORT int clrpr_102(int64_t handle, int zone) {
    return same(handle, [&](Reader& r) { return r.Command102C07C(static_cast<Byte>(arg16(zone))); });
}
YK_EXPORT int clrrd_102(int64_t handle, int zone) {
    return same(handle, [&](Reader& r) { return r.Command102C07B(static_cast<Byte>(arg16(zone))); });
}
YK_EXPORT int fakefus_102(int64_t handle, int value) {
    return same(handle, [&](Reader& r) { return r.Command102C079(static_cast<Byte>(arg16(value))); });
}
YK_EXPORT int psnl_102(int64_t handle) {
    return same(handle, [](Reader& r) { return r.Command102C07A(2); });
}

// --- AT88SC1604 ------------------------------------------------------------------
// Zones 1 to 4; a code is named by its zone and its kind (security code or
// erase key), zone 0 being the card's own security code.

YK_EXPORT int srd_1604(int64_t handle, int zone, int offset, int length, unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return only1604(handle, [&](Reader& r) {
        return readInto(data, n, [&](Bytes& b) { return r.Read1604(static_cast<Byte>(arg16(zone)), o, n, b); });
    });
}

YK_EXPORT int swr_1604(int64_t handle, int zone, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return only1604(handle, [&](Reader& r) {
        return writeFrom(data, n, [&](const Bytes& d) { return r.Write1604(static_cast<Byte>(arg16(zone)), o, d); });
    });
}

// The erase command addresses the whole card; the zone is not used.
YK_EXPORT int ser_1604(int64_t handle, int /*zone*/, int offset, int length) {
    return only1604(handle, [&](Reader& r) { return r.Erase1604(arg16(offset), arg16(length)); });
}

namespace {

int verify1604(int64_t handle, int zone, Byte kind, int length, const unsigned char* code) {
    const int n = arg16(length);
    return only1604(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) {
            return r.VerifyPassword1604(static_cast<Byte>(arg16(zone)), kind, c);
        });
    });
}

int change1604(int64_t handle, int zone, Byte kind, int length, const unsigned char* code) {
    const int n = arg16(length);
    return only1604(handle, [&](Reader& r) {
        return writeFrom(code, n, [&](const Bytes& c) {
            return r.ChangePassword1604(static_cast<Byte>(arg16(zone)), kind, c);
        });
    });
}

int readCode1604(int64_t handle, int zone, Byte kind, unsigned char* code) {
    return only1604(handle, [&](Reader& r) {
        return readInto(code, kMaxCode,
                        [&](Bytes& b) { return r.ReadPassword1604(static_cast<Byte>(arg16(zone)), kind, b); });
    });
}

int counter1604(int64_t handle, int zone, Byte kind, int16_t* counter) {
    return only1604(handle, [&](Reader& r) {
        return counterInto(counter,
                           [&](int& v) { return r.GetErrorCounter1604(static_cast<Byte>(arg16(zone)), kind, v); });
    });
}

}  // namespace

YK_EXPORT int csc_1604(int64_t handle, int zone, int length, const unsigned char* code) {
    return verify1604(handle, zone, kSecurityCode1604, length, code);
}
YK_EXPORT int cesc_1604(int64_t handle, int zone, int length, const unsigned char* code) {
    return verify1604(handle, zone, kEraseKey1604, length, code);
}
YK_EXPORT int wsc_1604(int64_t handle, int zone, int length, const unsigned char* code) {
    return change1604(handle, zone, kSecurityCode1604, length, code);
}
YK_EXPORT int wesc_1604(int64_t handle, int zone, int length, const unsigned char* code) {
    return change1604(handle, zone, kEraseKey1604, length, code);
}
YK_EXPORT int rsc_1604(int64_t handle, int zone, unsigned char* code) {
    return readCode1604(handle, zone, kSecurityCode1604, code);
}
YK_EXPORT int resc_1604(int64_t handle, int zone, unsigned char* code) {
    return readCode1604(handle, zone, kEraseKey1604, code);
}
YK_EXPORT int rsct_1604(int64_t handle, int zone, int16_t* counter) {
    return counter1604(handle, zone, kSecurityCode1604, counter);
}
YK_EXPORT int resct_1604(int64_t handle, int zone, int16_t* counter) {
    return counter1604(handle, zone, kEraseKey1604, counter);
}
YK_EXPORT int clrpr_1604(int64_t handle, int zone) {
    return only1604(handle, [&](Reader& r) { return r.ClearProtect1604(static_cast<Byte>(arg16(zone))); });
}
YK_EXPORT int clrrd_1604(int64_t handle, int zone) {
    return only1604(handle, [&](Reader& r) { return r.ClearRead1604(static_cast<Byte>(arg16(zone))); });
}
YK_EXPORT int fakefus_1604(int64_t handle, int value) {
    return only1604(handle, [&](Reader& r) { return r.FakeFuse1604(static_cast<Byte>(arg16(value))); });
}
YK_EXPORT int psnl_1604(int64_t handle) {
    return only1604(handle, [](Reader& r) { return r.Personalize1604(); });
}

// --- Card-type probes ---------------------------------------------------------------
// The probe's own answer: 0 when the card in the seat is of that type.
// The SLE4404, SLE4406 and AT88SC1604B have only the generic probe slots,
// which no reader family fills.

YK_EXPORT int chk_4442(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.Probe4442(); }); }
YK_EXPORT int chk_4428(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.Probe4428(); }); }
YK_EXPORT int chk_102(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.Probe102(); }); }
YK_EXPORT int chk_1604(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.Probe1604(); }); }
YK_EXPORT int chk_1608(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.ProbeC087(); }); }
YK_EXPORT int chk_4404(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.CardProbe101(); }); }
YK_EXPORT int chk_4406(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.CardProbe102(); }); }
YK_EXPORT int chk_1604b(int64_t handle) { return withLegacySame(handle, [](Reader& r) { return r.CardProbe105(); }); }
