// The QR-code module of the current reader (the one most recently opened).
#include "api/Export.h"
#include "api/Frame.h"

using yk::Bytes;
using yk::api::bytesCountResult;
using yk::api::withBytesIn;
using yk::api::withCurrentReader;
using yk::reader::Reader;
namespace err = yk::err;

namespace {

// Show and send take the length as an argument of their own besides the
// bytes; a negative one describes no data.
template <typename Op>
int withLengthAndBytes(const unsigned char* data, int length, Op&& op) {
    // A negative length is turned away before withBytesIn sees it, so the n handed to op is always
    // the same non-negative length that sized the bytes.
    if (length < 0) {
        return err::PARAMETER;
    }
    return withBytesIn(data, length, [&](const Bytes& bytes) { return op(length, bytes); });
}

}  // namespace

YK_EXPORT int ykQRCodeOprate(int seconds, unsigned char* code) {
    return withCurrentReader([&](Reader& r) {
        if (code == nullptr) {
            return err::PARAMETER;
        }
        // seconds is passed on as an int, not narrowed by byteArg as in the PIN pad functions; the
        // answer bytes are copied into code up to kQrCode.
        return bytesCountResult(code, yk::api::limit::kQrCode, [&](Bytes& b) { return r.QRCodeOprate(seconds, b); });
    });
}

YK_EXPORT int ykQRCodeShow(int p1, int length, const unsigned char* data) {
    return withCurrentReader([&](Reader& r) {
        // n and b.size() are equal here, since both come from length.
        return withLengthAndBytes(data, length, [&](int n, const Bytes& b) { return r.QRCodeShow(p1, n, b); });
    });
}

YK_EXPORT int ykQRCodeSendTrans(int p1, int length, const unsigned char* data) {
    return withCurrentReader([&](Reader& r) {
        return withLengthAndBytes(data, length, [&](int n, const Bytes& b) { return r.QRCodeSendTrans(p1, n, b); });
    });
}

YK_EXPORT int ykQRCodeEndTrans(void) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeEndTrans(); });
}

// This and the setters below pass value through unchanged as an int.
YK_EXPORT int ykQRCodeSendVoctips(int value) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeSendVoctips(value); });
}

YK_EXPORT int ykQRCodeSetVoctips(int value) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeSetVoctips(value); });
}

YK_EXPORT int ykQRCodeSetLed(int value) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeSetLed(value); });
}

YK_EXPORT int ykQRCodeSetDMable(int value) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeSetDMable(value); });
}

YK_EXPORT int ykQRCodeSetBarCode(int value) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeSetBarCode(value); });
}

YK_EXPORT int ykQRCodeSetQRable(int value) {
    return withCurrentReader([&](Reader& r) { return r.QRCodeSetQRable(value); });
}
