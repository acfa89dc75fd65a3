// Hexadecimal conversions of symbol version VERS_1.1.
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Guard.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

YK_EXPORT int yk_ext_ascToHex(const char* text, int length, unsigned char* data) {
    return yk::api::guarded([&] {
        if (text == nullptr || data == nullptr || length % 2 != 0) return yk::err::PARAMETER;
        // The length only has to be even; the whole NUL-terminated text is
        // decoded, separators skipped.
        yk::Bytes bytes;
        yk::util::hexDecode(std::string(text), bytes);
        std::memcpy(data, bytes.data(), bytes.size());
        return yk::err::OK;
    });
}

YK_EXPORT int yk_ext_hexToAsc(const unsigned char* data, int count, char* text) {
    return yk::api::guarded([&] {
        if (text == nullptr || count < 0 || (count > 0 && data == nullptr)) {
            return yk::err::PARAMETER;
        }
        const yk::Bytes bytes = count > 0 ? yk::Bytes(data, data + count) : yk::Bytes();
        const std::string hex = yk::util::hexEncode(bytes);
        std::memcpy(text, hex.c_str(), hex.size() + 1);
        return yk::err::OK;
    });
}
