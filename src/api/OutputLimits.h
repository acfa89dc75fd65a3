#pragma once
// The most an exported function writes into a caller's buffer. Byte outputs
// count bytes, text outputs count characters with the terminating NUL.
// include/ykReader.h states the same numbers beside each function; the frame
// (api/Frame.h) refuses a longer answer with -55 before anything is written.
#include <cstddef>

namespace yk::api::limit {

// Hex text of n bytes: two characters per byte and the NUL.
constexpr std::size_t hexText(std::size_t bytes) { return 2 * bytes + 1; }

// A read of `length` bytes hands out no more than was asked for.
constexpr std::size_t requested(int length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// --- contactless cards (ISO/IEC 14443) -------------------------------------
// A UID has 4, 7 or 10 bytes.
constexpr std::size_t kUid = 10;
// An ATS fills at most one frame of 256 bytes less its two CRC bytes.
constexpr std::size_t kAts = 254;
// ATQB: 12 bytes, 13 in its extended form.
constexpr std::size_t kAtqb = 13;
// Answer to ATTRIB: one byte and an optional higher-layer answer, in one
// frame like an ATS.
constexpr std::size_t kAttribAnswer = kAts;
constexpr std::size_t kMifareBlock = 16;

// --- processor cards (ISO/IEC 7816) ----------------------------------------
// An ATR: TS and at most 32 further characters.
constexpr std::size_t kAtr = 33;
// The reader's whole reset answer: card type, the length n of the card's
// serial number, the n serial-number bytes (a UID at most), the ATR length
// and the ATR.
constexpr std::size_t kResetAnswer = 1 + 1 + kUid + 1 + kAtr;
// An APDU answer: at most 65536 data bytes, then SW1 SW2.
constexpr std::size_t kApduAnswer = 65536 + 2;

// --- memory cards ------------------------------------------------------------
constexpr std::size_t kPassword4442 = 3;
constexpr std::size_t kPassword4428 = 2;

// --- texts, NUL included -------------------------------------------------------
constexpr std::size_t kVersionText = 255 + 1;
// The serial number is written as exactly 16 bytes.
constexpr std::size_t kSerialNumberText = 16 + 1;
// The remark travels behind a one-byte length.
constexpr std::size_t kRemarkText = 255 + 1;
// The longest message (code -52 in Chinese) has 55 bytes.
constexpr std::size_t kErrorText = 55 + 1;
constexpr std::size_t kUidText = hexText(kUid);
// One "<READER>serial</READER>" entry of the USB list; the port layer reads
// serial numbers of at most 255 characters.
constexpr std::size_t kUsbListEntry = 8 + 255 + 9;
constexpr std::size_t usbListText(std::size_t readers) { return readers * kUsbListEntry + 1; }

// --- PIN pad, magnetic stripe, QR-code module ----------------------------------
// A PIN block travels behind a one-byte count: its hex text.
constexpr std::size_t kPinBlockText = hexText(255);
// A PIN typed in the clear, after the answer's lead byte.
constexpr std::size_t kPinText = 255 + 1;
// What a PIN read-back shows: asterisks, the PIN, or the hex text of the
// PIN bytes (at most 255 of them).
constexpr std::size_t kPassGetText = hexText(255);
// The three tracks (79, 40 and 107 bytes) with their tags and the NUL.
constexpr std::size_t kMagCardText = 79 + 40 + 107 + 51 + 1;
// A scanned code: the largest QR code holds 7089 characters.
constexpr std::size_t kQrCode = 7089;

}  // namespace yk::api::limit
