// Card applications: social-security, health and bank cards, whose reads
// parse record answers and hex texts of the card's answers.
#include <string>

#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// Documented maxima of the application outputs.
constexpr std::size_t kSsCardNumber = 254;
constexpr std::size_t kSsNumber = 18;
constexpr std::size_t kSsNameHex = 57;
constexpr std::size_t kHealthText = 3090;
constexpr std::size_t kBankNumber = 20;

// Gives the read fresh output buffers for card number, social-security number and name, plus an
// int holder for sex, and calls it once. Each buffer is then checked by checkRoom against its room
// and the result; the call's result is returned unchanged.
template <typename Read>
int socialSecurity(const char* function, Read&& read) {
    OutBuffer cardNumber(kSsCardNumber);
    OutBuffer ssNumber(kSsNumber);
    OutBuffer name(kSsNameHex);
    OutValue<int> sex;
    const int rc = read(cardNumber.text(), ssNumber.text(), name.text(), sex.ptr());
    checkRoom(cardNumber, function, rc);
    checkRoom(ssNumber, function, rc);
    checkRoom(name, function, rc);
    // Only a name buffer that was written to is checked. If strnlen finds no NUL within its room,
    // the text runs to the end of the buffer, and that is reported.
    if (!name.untouchedFrom(0) && strnlen(name.text(), name.room()) == name.room()) {
        outputFault(function, "left the name without a NUL", name.room(), name.room(), rc);
    }
    return rc;
}

int ssCard(Context& c, const Call&) {
    // ssCard and ssCard2 differ only in the entry point. Each lambda fits the handle-taking
    // function to the four-pointer shape that socialSecurity calls.
    return socialSecurity("ykReadSSCardInfo", [&](char* a, char* b, char* n, int* s) {
        return ykReadSSCardInfo(c.handle, a, b, n, s);
    });
}

int ssCard2(Context& c, const Call&) {
    return socialSecurity("ykReadSSCardInfo2", [&](char* a, char* b, char* n, int* s) {
        return ykReadSSCardInfo2(c.handle, a, b, n, s);
    });
}

// Raw text without a NUL: the result counts what was written.
int healthCard(Context& c, const Call&) {
    const char* function = "ykReadJKCardInfo";
    OutBuffer out(kHealthText);
    const int rc = ykReadJKCardInfo(c.handle, out.text());
    checkRoom(out, function, rc);
    // Only a non-negative result counts written characters, so bytes from that count on must stay
    // as set up. For example, rc 12 means bytes 12 to 3089 must be untouched. A negative result
    // skips the check.
    if (rc >= 0) {
        expectUntouchedFrom(out, static_cast<std::size_t>(rc), function, "wrote past the characters it reported", rc);
    }
    return rc;
}

int bankCard(Context& c, const Call&) {
    // Room is kBankNumber, 20 characters, passed to textCall together with the one-argument read.
    return textCall("SIReaderBankCard", kBankNumber, [&](char* out) { return SIReaderBankCard(c.handle, out); });
}

}  // namespace

const Target& appsTarget() {
    // The static table is built on the first call, and every later call returns it. Scenario steps
    // name entries of the first table and give their argument bytes. The bank scenario reads the
    // same card twice in a row.
    static const Target target{
        "apps",
        {
            {"ykReadSSCardInfo", ssCard},
            {"ykReadSSCardInfo2", ssCard2},
            {"ykReadJKCardInfo", healthCard},
            {"SIReaderBankCard", bankCard},
            {"ykDevSetTransferMode", setTransferMode},
        },
        {
            {"social_security_3", SimSetup::AppSocialSecurity, kProbeFirst,
             {{"ykReadSSCardInfo2", {}}, {"ykReadSSCardInfo", {}}}},
            {"health", SimSetup::AppHealth, kProbeFirst, {{"ykReadJKCardInfo", {}}}},
            {"bank", SimSetup::AppBank, kProbeFirst, {{"SIReaderBankCard", {}}, {"SIReaderBankCard", {}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
