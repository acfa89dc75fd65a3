// Identity-card functions: find, select and read a card on the current
// reader (the one the last ykDevOpen opened), then hand out the decoded
// fields of the last card read. The queries return pointers into the
// library's own store; the caller never frees them.
#include "api/Export.h"
#include "api/Frame.h"
#include "idcard/LastCardRecord.h"

using yk::Bytes;
using yk::api::withCurrentReader;
using yk::idcard::LastCardRecord;
using yk::reader::Reader;

namespace {

const yk::idcard::CardFields& card() { return LastCardRecord::instance().fields(); }

}  // namespace

YK_EXPORT int ykIDCardOpen(void) { return 0; }

YK_EXPORT int ykIDCardClose(void) { return 0; }

YK_EXPORT int ykIDCardRequest(void) {
    return withCurrentReader([](Reader& r) { return r.IDCardRequest(); });
}

YK_EXPORT int ykIDCardSelect(void) {
    return withCurrentReader([](Reader& r) { return r.IDCardSelect(); });
}

YK_EXPORT int ykIDCardRead(void) {
    return withCurrentReader([](Reader& r) {
        Bytes text;
        Bytes photo;  // read with every card, never used
        const int rc = r.IDCardRead(text, photo);
        if (rc < 0) {
            return rc;
        }
        // A record too short for its layout is refused (-63) and the store
        // keeps the previous card.
        const int decoded = LastCardRecord::instance().store(text);
        return decoded < 0 ? decoded : rc;
    });
}

YK_EXPORT int ykIDCardClearData(void) {
    LastCardRecord::instance().clear();
    return 0;
}

YK_EXPORT const char* ykIDCardQueryName(void) { return card().name.c_str(); }
YK_EXPORT const char* ykIDCardQuerySex(void) { return card().sex.c_str(); }
YK_EXPORT const char* ykIDCardQueryNation(void) { return card().nation.c_str(); }
YK_EXPORT const char* ykIDCardQueryBirth(void) { return card().birth.c_str(); }
YK_EXPORT const char* ykIDCardQueryAddress(void) { return card().address.c_str(); }
YK_EXPORT const char* ykIDCardQueryNumber(void) { return card().number.c_str(); }
YK_EXPORT const char* ykIDCardQueryDepartment(void) { return card().department.c_str(); }
YK_EXPORT const char* ykIDCardQueryExpireDay(void) { return card().expireDay.c_str(); }
YK_EXPORT const char* ykIDCardQueryPassNumber(void) { return card().passNumber.c_str(); }
YK_EXPORT const char* ykIDCardQueryPoliceNumber(void) { return card().policeNumber.c_str(); }
YK_EXPORT const char* ykIDCardQueryCertType(void) { return card().certType.c_str(); }
YK_EXPORT const char* ykIDCardQueryPic(void) { return LastCardRecord::instance().pic(); }

// Entry points kept for callers of the wider interface: photo files,
// fingerprints and the other read variants are not offered. Their
// arguments are ignored.
YK_EXPORT int ykIDCardReadSamA(char* /*samId*/) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int ykIDCardReadNoSame(void) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int ykIDCardReadAll(void) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int ykIDCardReadAllNoSame(void) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int ykIDCardReadAppendMsg(char* /*message*/) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int ykIDCardQueryFingerprintFile(const char* /*path*/) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int iReadIDCard(void) { return yk::err::NOT_SUPPORTED; }
YK_EXPORT int ykIDCardQueryPhotoFile(const char* /*path*/) { return 0; }
YK_EXPORT int ykIDCardGetErrorText(int /*code*/, char* /*text*/) { return 0; }
YK_EXPORT void iGetPhotobuf(unsigned char* /*buffer*/, int* /*length*/) {}
YK_EXPORT void iGetPhotobufbmp(unsigned char* /*buffer*/, int* /*length*/) {}
YK_EXPORT void iGetPhotobufjpg(unsigned char* /*buffer*/, int* /*length*/) {}
YK_EXPORT void iGetPhotobuffilebmp(const char* /*path*/) {}
YK_EXPORT void iGetPhotobuffilejpg(const char* /*path*/) {}
