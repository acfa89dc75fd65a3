// The physical identifier of the card on the contactless seat of the
// current reader: the card is reset, asked for its identifier with a
// proprietary APDU and, when it answers with status 90xx, powered down.
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"

using yk::api::withCurrentReader;
using yk::reader::Reader;

namespace {

constexpr std::uint8_t kContactlessSeat = 1;
constexpr char kGetUidApdu[] = "0036000008";
// Hex characters of the status word at the end of the answer.
constexpr std::size_t kStatusChars = 4;

}  // namespace

YK_EXPORT int ykIDCardPhysicalUid(char* uid) {
    return withCurrentReader([&](Reader& r) {
        // The texts live in strings of their own: whatever length the card
        // answers with, nothing is written beyond them.
        std::string atr;
        const int reset = r.SmartCardReset_HEX(kContactlessSeat, atr, 0);
        if (reset < 0) {
            return reset;
        }
        std::string answer;
        const int rc = r.SmartCardCommand_HEX(kContactlessSeat, kGetUidApdu, answer);
        if (rc < 0) {
            return rc;
        }
        const std::size_t n = answer.size();
        if (n < kStatusChars || answer[n - 4] != '9' || answer[n - 3] != '0') {
            return rc;
        }
        const std::size_t idLength = n - kStatusChars;
        if (uid == nullptr) {
            return yk::err::PARAMETER;
        }
        std::memcpy(uid, answer.data(), idLength);
        uid[idLength] = '\0';
        const int down = r.SmartCardPowerDown(kContactlessSeat);
        return down < 0 ? down : static_cast<int>(idLength);
    });
}
