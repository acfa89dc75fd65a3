// Hexadecimal and DES functions of symbol version VERS_1.0, layered over
// the VERS_1.2 functions.
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace {

// The one result of this family outside the common codes: the text holds
// fewer digits than the bytes asked for.
constexpr int kTextTooShort = -1;

}  // namespace

YK_EXPORT int hex_asc(const unsigned char* data, char* text, int count) {
    return yk::api::guarded([&] { return BinToHex(data, text, count); });
}

YK_EXPORT int asc_hex(const char* text, unsigned char* data, int count) {
    return yk::api::guarded([&] {
        if (text == nullptr || data == nullptr || count < 0) return yk::err::PARAMETER;
        // Two digits per wanted byte must be there; a shorter text is -1.
        const std::size_t want = 2 * static_cast<std::size_t>(count);
        if (strnlen(text, want) < want) return kTextTooShort;
        yk::Bytes bytes;
        const int rc = yk::util::hexDecodeChecked(std::string(text, want), bytes);
        return rc < 0 ? rc : yk::api::bytesOutCount(bytes, data, yk::api::limit::requested(count));
    });
}

YK_EXPORT int DES_Encrypt(const unsigned char* key, unsigned short keyLength,
                          const unsigned char* data, int dataLength, unsigned char* out) {
    return yk::api::guarded([&] { return ykEntrdes(0x01, key, keyLength, data, dataLength, out); });
}

YK_EXPORT int DES_Decrypt(const unsigned char* key, unsigned short keyLength,
                          const unsigned char* data, int dataLength, unsigned char* out) {
    return yk::api::guarded([&] { return ykEntrdes(0x00, key, keyLength, data, dataLength, out); });
}

YK_EXPORT int ic_encrypt(const unsigned char* key, const unsigned char* data,
                         unsigned short length, unsigned char* out) {
    return yk::api::guarded([&] { return DES_Encrypt(key, 8, data, length, out); });
}

YK_EXPORT int ic_decrypt(const unsigned char* key, const unsigned char* data,
                         unsigned short length, unsigned char* out) {
    return yk::api::guarded([&] { return DES_Decrypt(key, 8, data, length, out); });
}
