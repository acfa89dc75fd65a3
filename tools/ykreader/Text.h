#pragma once
// Text helpers of ykreader: hex, the identity card's text encodings turned
// into UTF-8, and the explanation of ISO 7816 status words.
#include <cstdint>
#include <string>
#include <vector>

namespace ykreader {

// Upper-case hex of bytes.
std::string toHex(const unsigned char* data, std::size_t length);
inline std::string toHex(const std::vector<unsigned char>& bytes) { return toHex(bytes.data(), bytes.size()); }
// Hex text to bytes; spaces and colons are skipped. False for an odd count
// of digits or a character that is no hex digit.
bool fromHex(const std::string& text, std::vector<unsigned char>& out);

// Upper-case hex of 16-bit little-endian characters (as the identity card
// queries return names and addresses) decoded into UTF-8; trailing spaces
// dropped. A trailing partial character is ignored.
std::string utf16HexToUtf8(const std::string& hex);
// GBK bytes to UTF-8 (iconv); the text unchanged when it cannot be converted.
std::string gbkToUtf8(const std::string& text);
// True when the text consists only of hex digits, in whole 16-bit characters.
bool looksLikeUtf16Hex(const std::string& text);

// "YYYYMMDD" as "YYYY-MM-DD"; anything else unchanged.
std::string isoDate(const std::string& yyyymmdd);
// Sex code "1"/"2" as a word of the language (true: Chinese).
std::string sexWord(const std::string& code, bool chinese);
// Nation code of a resident card ("01".."56", "97", "98") as its name;
// empty for an unknown code.
std::string nationName(const std::string& code, bool chinese);

// Meaning of a status word (SW1 SW2).
std::string explainStatusWord(unsigned sw1, unsigned sw2);

}  // namespace ykreader
