// Hexadecimal, DES and MAC functions of symbol version VERS_1.2.
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "util/ErrorCodes.h"
#include "util/Des.h"
#include "util/Hex.h"

YK_EXPORT int BinToHex(const unsigned char* data, char* text, int count) {
    return yk::api::guarded([&] {
        // A zero count is rejected here. For example, count 3 gives six hex digits, and the output
        // limit is hexText(3).
        if (count <= 0 || data == nullptr || text == nullptr) return yk::err::PARAMETER;
        std::string hex;
        const int rc = yk::util::hexEncodeChecked(yk::api::bytesIn(data, count), hex);
        return rc < 0 ? rc : yk::api::textOut(hex, text, yk::api::limit::hexText(static_cast<std::size_t>(count)));
    });
}

YK_EXPORT int HexToBin(const char* text, unsigned char* data, int length) {
    return yk::api::guarded([&] {
        if (text == nullptr || data == nullptr || length < 0) return yk::err::PARAMETER;
        // A length cuts the text short; it never reaches past the text's NUL.
        const std::size_t take =
            length == 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(length));
        yk::Bytes bytes;
        const int rc = yk::util::hexDecodeChecked(std::string(text, take), bytes);
        // The bytes handed out are limited to half the characters taken, so "A1B2" yields at most
        // 2 bytes.
        return rc < 0 ? rc : yk::api::bytesOutCount(bytes, data, take / 2);
    });
}

YK_EXPORT int ykEntrdes(unsigned char mode, const unsigned char* key, int keyLength,
                        const unsigned char* data, int dataLength, unsigned char* out) {
    return yk::api::guarded([&] {
        // A null key or data pointer is accepted only when its length is zero or less.
        if ((keyLength > 0 && key == nullptr) || (dataLength > 0 && data == nullptr) ||
            out == nullptr) {
            return yk::err::PARAMETER;
        }
        yk::Bytes result;
        // mode is handed to desCipher as is; DES_Encrypt passes 0x01 and DES_Decrypt passes 0x00.
        const int rc = yk::util::desCipher(mode, yk::api::bytesIn(key, keyLength),
                                           yk::api::bytesIn(data, dataLength), result);
        // Output is limited to dataLength bytes, and success is reported as OK rather than as a
        // byte count.
        return rc < 0 ? rc : yk::api::bytesOutStatus(result, out, yk::api::limit::requested(dataLength), yk::err::OK);
    });
}

YK_EXPORT int ykEntrdes_HEX(unsigned char mode, const char* key, const char* data, char* out) {
    return yk::api::guarded([&] {
        if (key == nullptr || data == nullptr || out == nullptr) return yk::err::PARAMETER;
        // Two characters per byte out as in: no longer than the data text.
        std::string hex;
        const int rc = yk::util::desCipherHex(mode, key, data, hex);
        // The +1 leaves room for the terminating NUL.
        return rc < 0 ? rc : yk::api::textOut(hex, out, std::strlen(data) + 1);
    });
}

// Kept for interface completeness: no MAC is computed and no argument is
// touched.
YK_EXPORT int ykCalMac(unsigned char, const unsigned char*, int, const unsigned char*, int,
                       unsigned char*) {
    // The lambda captures nothing because no argument is read.
    return yk::api::guarded([] { return yk::err::OK; });
}

// Like ykCalMac, this returns OK without reading or writing any argument.
YK_EXPORT int ykCalMac_HEX(unsigned char, const char*, const char*, char*) {
    return yk::api::guarded([] { return yk::err::OK; });
}
