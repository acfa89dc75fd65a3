#pragma once
// Answers to reset the driver gives contactless cards, which have none of
// their own: storage cards (Mifare Classic) get the PC/SC storage-card ATR
// with the registered application identifier, ISO 14443-4 cards one made
// from the historical bytes of their ATS.
#include <cstddef>
#include <cstdint>

#include "util/Bytes.h"

namespace yk::pcsc {

// Longest ATR ISO 7816-3 allows (and pcsc-lite stores).
constexpr std::size_t kMaxAtrSize = 33;
// At most 15 historical bytes fit the low nibble of T0.
constexpr std::size_t kMaxHistoricalBytes = 15;

// Standard byte of the storage-card ATR: ISO 14443 A, part 3.
constexpr std::uint8_t kStandardIso14443A3 = 0x03;

// Card names of the storage-card ATR.
constexpr std::uint16_t kCardNameUnknown = 0x0000;
constexpr std::uint16_t kCardNameMifare1K = 0x0001;
constexpr std::uint16_t kCardNameMifare4K = 0x0002;
constexpr std::uint16_t kCardNameMifareMini = 0x0026;

// SAK bit 0x20: the card speaks ISO 14443-4.
inline bool isIsoDep(std::uint8_t sak) { return (sak & 0x20) != 0; }

// Card name of a storage card from its SAK (0x08/0x88 1K, 0x18 4K, 0x09
// Mini), kCardNameUnknown for any other.
std::uint16_t storageCardName(std::uint8_t sak);

// 3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00 TCK.
Bytes storageCardAtr(std::uint8_t standard, std::uint16_t cardName);

// Historical bytes of an ATS that starts with its length byte TL: the bytes
// after T0 and the interface bytes T0 announces, up to TL. An ATS shorter
// than its interface bytes has none; bytes past TL are ignored.
Bytes atsHistoricalBytes(const Bytes& ats);

// 3B 8n 80 01, the n historical bytes (at most 15, more are cut), TCK.
Bytes isoDepAtr(const Bytes& historical);

// Exclusive or of the ATR's bytes from T0 on (the TCK an ATR ending here
// needs).
std::uint8_t atrCheckByte(const Bytes& atrWithoutTck);

}  // namespace yk::pcsc
