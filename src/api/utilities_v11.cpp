// Hexadecimal conversions of symbol version VERS_1.1.
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

YK_EXPORT int yk_ext_ascToHex(const char* text, int length, unsigned char* data) {
    return yk::api::guarded([&] {
        if (text == nullptr || data == nullptr || length % 2 != 0) return yk::err::PARAMETER;
        // The length only has to be even; the whole NUL-terminated text is
        // decoded, separators skipped: at most a byte per two characters.
        const std::string hex(text);
        yk::Bytes bytes;
        yk::util::hexDecode(hex, bytes);
        return yk::api::bytesOutStatus(bytes, data, hex.size() / 2, yk::err::OK);
    });
}

YK_EXPORT int yk_ext_hexToAsc(const unsigned char* data, int count, char* text) {
    return yk::api::guarded([&] {
        if (text == nullptr || count < 0 || (count > 0 && data == nullptr)) {
            return yk::err::PARAMETER;
        }
        const int rc = yk::api::textOut(yk::util::hexEncode(yk::api::bytesIn(data, count)), text,
                                        yk::api::limit::hexText(static_cast<std::size_t>(count)));
        return rc < 0 ? rc : yk::err::OK;
    });
}
