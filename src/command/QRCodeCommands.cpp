/*
 * Builds the QR-code module's reader commands. Each function starts a command from its code,
 * through make or, for the single-argument commands, withByte, then appends its arguments in the
 * order shown and hands the command back to the caller.
 */
#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::make;
using detail::withByte;

CommandPtr buildQRCodeOprate(int p1) { return withByte(code::QRCodeOprate, p1); }

CommandPtr buildQRCodeShow(int p1, int p2, const Bytes& data) {
    CommandPtr c = withByte(code::QRCodeShow, p1);
    // p2 goes in through addU16 rather than addByte, and data follows as is, with no count in
    // front of it.
    c->addU16(p2).addBytes(data);
    return c;
}

CommandPtr buildQRCodeEndTrans() { return make(code::QRCodeEndTrans); }

CommandPtr buildQRCodeSendTrans(int p1, int p2, const Bytes& data) {
    CommandPtr c = make(code::QRCodeSendTrans);
    // Two single bytes come before the data here, unlike buildQRCodeShow's byte followed by a
    // 16-bit value.
    c->addByte(p1).addByte(p2).addBytes(data);
    return c;
}

CommandPtr buildQRCodeSetVoctips(int p1) { return withByte(code::QRCodeSetVoctips, p1); }
CommandPtr buildQRCodeSetLed(int p1) { return withByte(code::QRCodeSetLed, p1); }
CommandPtr buildQRCodeSetDMable(int p1) { return withByte(code::QRCodeSetDMable, p1); }
CommandPtr buildQRCodeSetBarCode(int p1) { return withByte(code::QRCodeSetBarCode, p1); }
CommandPtr buildQRCodeSetQRable(int p1) { return withByte(code::QRCodeSetQRable, p1); }
CommandPtr buildQRCodeSendVoctips(int p1) { return withByte(code::QRCodeSendVoctips, p1); }

CommandPtr buildQRCodeCommandC17A(const Bytes& data) {
    CommandPtr c = make(code::QRCodeCommandC17A);
    // The data goes in through addLengthPrefixed, unlike buildQRCodeCommandC17E, which writes its
    // own count byte.
    c->addLengthPrefixed(data);
    return c;
}

CommandPtr buildQRCodeReadC17B() { return make(code::QRCodeReadC17B); }
CommandPtr buildQRCodeCommandC17C(int p1) { return withByte(code::QRCodeCommandC17C, p1); }
CommandPtr buildQRCodeReadC17D() { return make(code::QRCodeReadC17D); }

CommandPtr buildQRCodeCommandC17E(const Bytes& first, const Bytes& second) {
    CommandPtr c = make(code::QRCodeCommandC17E);
    // One count byte covers both parts together: 3 bytes and 5 bytes give a count of 8, then the 3
    // bytes, then the 5.
    c->addByte(static_cast<int>(first.size() + second.size())).addBytes(first).addBytes(second);
    return c;
}

CommandPtr buildQRCodeCommandC180() { return make(code::QRCodeCommandC180); }

}  // namespace yk::reader::command
