#include "idcard/PhysicalUid.h"

namespace yk::idcard {

namespace {

constexpr std::uint8_t kContactlessSeat = 1;
constexpr char kGetUidApdu[] = "0036000008";
// Hex characters of the status word at the end of the answer.
constexpr std::size_t kStatusChars = 4;

bool endsWithStatus90(const std::string& answer) {
    const std::size_t n = answer.size();
    return n >= kStatusChars && answer[n - 4] == '9' && answer[n - 3] == '0';
}

}  // namespace

int readPhysicalUid(reader::Reader& reader, std::string& uid, bool& found) {
    found = false;
    std::string atr;
    const int reset = reader.SmartCardReset_HEX(kContactlessSeat, atr, 0);
    if (reset < 0) {
        return reset;
    }
    // From here on the card is powered: it is powered down on every path.
    std::string answer;
    const int rc = reader.SmartCardCommand_HEX(kContactlessSeat, kGetUidApdu, answer);
    if (rc < 0 || !endsWithStatus90(answer)) {
        reader.SmartCardPowerDown(kContactlessSeat);
        return rc;
    }
    uid = answer.substr(0, answer.size() - kStatusChars);
    found = true;
    const int down = reader.SmartCardPowerDown(kContactlessSeat);
    return down < 0 ? down : static_cast<int>(uid.size());
}

}  // namespace yk::idcard
