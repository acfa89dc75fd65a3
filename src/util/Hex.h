#pragma once
#include <string>

#include "util/Bytes.h"

namespace yk::util {

// Upper-case hex, two digits per byte, nothing between bytes. Returns the
// text length (2 x bytes).
int hexEncode(const Bytes& bytes, std::string& text);
std::string hexEncode(const Bytes& bytes);
// Pairs hex digits in order, skipping every other character; a final
// unpaired digit is dropped. Returns the number of bytes produced.
int hexDecode(const std::string& text, Bytes& bytes);
Bytes hexDecode(const std::string& text);
// hexEncode, but an empty result is -8.
int hexEncodeChecked(const Bytes& bytes, std::string& text);
// Empty text -12; no resulting byte -8; else the bytes replace the output
// and their count is returned.
int hexDecodeChecked(const std::string& text, Bytes& bytes);
// Strict form for hex arguments that must be digit pairs only (APDUs,
// keys): an even, non-zero number of hex digits in either case. false for
// an empty text, an odd count or any other character (bytes left alone).
bool hexDecodeStrict(const std::string& text, Bytes& bytes);
// Copy without space, tab, LF, VT, FF, CR.
std::string stripSpaces(const std::string& text);

}  // namespace yk::util
