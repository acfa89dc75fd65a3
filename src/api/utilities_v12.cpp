// Hexadecimal, DES and MAC functions of symbol version VERS_1.2.
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Guard.h"
#include "util/ErrorCodes.h"
#include "util/Des.h"
#include "util/Hex.h"

namespace {

// Copies text with its terminating NUL into the caller's buffer.
void copyText(const std::string& text, char* out) {
    std::memcpy(out, text.c_str(), text.size() + 1);
}

// Caller bytes as a vector; a non-positive length gives an empty vector
// and the pointer is not read.
yk::Bytes bytesFrom(const unsigned char* p, int length) {
    if (length <= 0) return {};
    return yk::Bytes(p, p + length);
}

}  // namespace

YK_EXPORT int BinToHex(const unsigned char* data, char* text, int count) {
    return yk::api::guarded([&] {
        if (count <= 0 || data == nullptr || text == nullptr) return yk::err::PARAMETER;
        std::string hex;
        const int rc = yk::util::hexEncodeChecked(yk::Bytes(data, data + count), hex);
        if (rc < 0) return rc;
        copyText(hex, text);
        return rc;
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
        if (rc < 0) return rc;
        std::memcpy(data, bytes.data(), bytes.size());
        return rc;
    });
}

YK_EXPORT int ykEntrdes(unsigned char mode, const unsigned char* key, int keyLength,
                        const unsigned char* data, int dataLength, unsigned char* out) {
    return yk::api::guarded([&] {
        if ((keyLength > 0 && key == nullptr) || (dataLength > 0 && data == nullptr) ||
            out == nullptr) {
            return yk::err::PARAMETER;
        }
        yk::Bytes result;
        const int rc = yk::util::desCipher(mode, bytesFrom(key, keyLength),
                                           bytesFrom(data, dataLength), result);
        if (rc < 0) return rc;
        std::memcpy(out, result.data(), result.size());
        return yk::err::OK;
    });
}

YK_EXPORT int ykEntrdes_HEX(unsigned char mode, const char* key, const char* data, char* out) {
    return yk::api::guarded([&] {
        if (key == nullptr || data == nullptr || out == nullptr) return yk::err::PARAMETER;
        std::string hex;
        const int rc = yk::util::desCipherHex(mode, key, data, hex);
        if (rc < 0) return rc;
        copyText(hex, out);
        return rc;
    });
}

// Kept for interface completeness: no MAC is computed and no argument is
// touched.
YK_EXPORT int ykCalMac(unsigned char, const unsigned char*, int, const unsigned char*, int,
                       unsigned char*) {
    return yk::api::guarded([] { return yk::err::OK; });
}

YK_EXPORT int ykCalMac_HEX(unsigned char, const char*, const char*, char*) {
    return yk::api::guarded([] { return yk::err::OK; });
}
