// The PC/SC driver's own parsers: the reader commands (class FF) pcscd
// passes on from applications, the ATS a contactless card answers (turned
// into an ATR), and pcscd's device names. An input is
//
//   selector | bytes
//
// selector % 3: 0 the bytes are an APDU, 1 an ATS, 2 a device name (text).
// Each result is checked against what the driver promises its callers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Atr.h"
#include "DeviceName.h"
#include "PseudoApdu.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "output check: %s\n", what);
    std::abort();
}

void apdu(const yk::Bytes& bytes) {
    using namespace yk::pcsc;
    const PseudoApdu p = parsePseudoApdu(bytes);
    if (p.kind == PseudoKind::None && !bytes.empty() && bytes[0] == 0xFF) fail("a class FF command taken for the card's");
    if (p.kind != PseudoKind::None && (bytes.empty() || bytes[0] != 0xFF)) fail("a card command taken for the reader's");
    if (p.kind == PseudoKind::LoadKey && (p.data.size() != kMifareKeySize || p.keySlot >= kKeySlots))
        fail("a key of the wrong size or slot");
    if (p.kind == PseudoKind::Authenticate && p.keySlot >= kKeySlots) fail("authentication with a slot that is not there");
    if (p.kind == PseudoKind::UpdateBinary && p.data.size() != kMifareBlockSize) fail("a block of the wrong size");
    if ((p.kind == PseudoKind::Authenticate || p.kind == PseudoKind::ReadBinary || p.kind == PseudoKind::UpdateBinary) &&
        (p.block < 0 || p.block > 255))
        fail("a block number out of range");
    const yk::Bytes status = statusWord(p.status);
    if (status.size() != 2) fail("a status word not of two bytes");
}

void ats(const yk::Bytes& bytes) {
    using namespace yk::pcsc;
    const yk::Bytes historical = atsHistoricalBytes(bytes);
    if (historical.size() > bytes.size()) fail("historical bytes from beyond the ATS");
    const yk::Bytes atr = isoDepAtr(historical);
    if (atr.size() > kMaxAtrSize || atr.size() < 5) fail("an ATR of impossible size");
    yk::Bytes withoutTck(atr.begin(), atr.end() - 1);
    if (atrCheckByte(withoutTck) != atr.back()) fail("a wrong check byte");
    const yk::Bytes storage = storageCardAtr(kStandardIso14443A3, storageCardName(bytes.empty() ? 0 : bytes[0]));
    if (storage.size() > kMaxAtrSize) fail("a storage-card ATR over 33 bytes");
}

void deviceName(const yk::Bytes& bytes) {
    const std::string name(bytes.begin(), bytes.end());
    const auto address = yk::pcsc::parseDeviceName(name);
    if (address && address->portName.empty()) fail("an address without a port");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const yk::Bytes bytes(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: apdu(bytes); break;
    case 1: ats(bytes); break;
    default: deviceName(bytes); break;
    }
    return 0;
}
