/*
 * Builds the answers to reset that pcscd is given for contactless cards. storageCardName maps a
 * SAK to the card name of the storage-card ATR, and atrCheckByte computes the TCK that both ATR
 * builders append last. atsHistoricalBytes cuts the historical bytes out of an ATS, and isoDepAtr
 * wraps them in an ATR.
 */
#include "Atr.h"

#include <algorithm>

namespace yk::pcsc {

std::uint16_t storageCardName(std::uint8_t sak) {
    switch (sak) {
    case 0x08:
    case 0x88:
        return kCardNameMifare1K;
    case 0x18:
        return kCardNameMifare4K;
    case 0x09:
        return kCardNameMifareMini;
    default:
        return kCardNameUnknown;
    }
}

std::uint8_t atrCheckByte(const Bytes& atrWithoutTck) {
    std::uint8_t check = 0;
    // Starts at index 1 because TS is not part of the check; for 3B 80 80 01 the result is 80 ^ 80
    // ^ 01 = 01.
    for (std::size_t i = 1; i < atrWithoutTck.size(); ++i) {
        check ^= atrWithoutTck[i];
    }
    return check;
}

Bytes storageCardAtr(std::uint8_t standard, std::uint16_t cardName) {
    // TS, T0 (TD1, 15 historical bytes), TD1 (TD2, T=0), TD2 (T=1), then the
    // historical bytes: category 80, application identifier tag 4F with 12
    // bytes: RID A0 00 00 03 06, standard, card name, 4 reserved bytes.
    Bytes atr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, standard,
              static_cast<std::uint8_t>(cardName >> 8), static_cast<std::uint8_t>(cardName), 0x00, 0x00, 0x00, 0x00};
    atr.push_back(atrCheckByte(atr));
    return atr;
}

Bytes atsHistoricalBytes(const Bytes& ats) {
    if (ats.size() < 2) {
        return {};
    }
    // TL is clamped to the bytes actually received, so a TL larger than the buffer cannot read
    // past it; for ATS 06 75 77 81 02 80, T0 75 announces TA, TB and TC, so at = 5 and the one
    // historical byte is 80.
    const std::size_t end = std::min<std::size_t>(ats[0], ats.size());
    const std::uint8_t t0 = ats[1];
    std::size_t at = 2;
    for (const std::uint8_t present : {0x10, 0x20, 0x40}) {
        if ((t0 & present) != 0) {
            ++at;
        }
    }
    if (at >= end) {
        return {};
    }
    return Bytes(ats.begin() + static_cast<std::ptrdiff_t>(at), ats.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes isoDepAtr(const Bytes& historical) {
    const std::size_t n = std::min(historical.size(), kMaxHistoricalBytes);
    Bytes atr;
    atr.reserve(5 + n);
    // T0 8n announces TD1 and n historical bytes (n at most 15 fits the nibble), TD1 80 announces
    // TD2 with T=0, and TD2 01 declares T=1.
    atr = {0x3B, static_cast<std::uint8_t>(0x80 | n), 0x80, 0x01};
    for (std::size_t i = 0; i < n; ++i) {
        atr.push_back(historical[i]);
    }
    atr.push_back(atrCheckByte(atr));
    return atr;
}

}  // namespace yk::pcsc
