// Card applications: social-security, health and bank cards, read in one
// call each through the exported contact-card functions.
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Guard.h"
#include "apps/BankCard.h"
#include "apps/HealthCard.h"
#include "apps/SocialSecurityCard.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace {

namespace err = yk::err;
using yk::apps::SocialSecurityData;
using yk::apps::SocialSecurityProgress;

// Copies the bytes with no terminator, so the caller must know their length; an empty field writes
// nothing.
void copyRaw(const yk::Bytes& bytes, char* out) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
}

// Writes the text and a NUL, so out must hold text.size() + 1 characters.
void copyText(const std::string& text, char* out) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
}

// Both generations: the sex is cleared first, and whatever was read before
// a failure is handed out. The name goes out as stored or as hex text.
template <typename Read>
int readSocialSecurity(int64_t handle, char* cardNumber, char* ssNumber, char* name, int* sex, bool hexName,
                       Read&& read) {
    return yk::api::guarded([&]() -> int {
        if (cardNumber == nullptr || ssNumber == nullptr || name == nullptr || sex == nullptr) {
            return err::PARAMETER;
        }
        *sex = 0;
        SocialSecurityData data;
        SocialSecurityProgress progress;
        // The read fills data and sets a flag in progress for each field it obtained, even when it
        // then fails and returns a negative code.
        const int rc = read(handle, data, progress);
        if (progress.cardNumber) copyRaw(data.cardNumber, cardNumber);
        if (progress.ssNumber) copyRaw(data.ssNumber, ssNumber);
        if (progress.name) {
            // As hex text the name doubles in length: 3 stored bytes become 6 characters and the
            // NUL.
            copyText(hexName ? yk::util::hexEncode(data.name) : std::string(data.name.begin(), data.name.end()), name);
        }
        // sex is set only after this check, so it stays 0 on any failure.
        if (rc < 0) {
            return rc;
        }
        *sex = data.sex;
        return err::OK;
    });
}

}  // namespace

YK_EXPORT int ykReadSSCardInfo(int64_t handle, char* cardNumber, char* ssNumber, char* name, int* sex) {
    // First generation: the name is handed out as its stored bytes followed by a NUL.
    return readSocialSecurity(handle, cardNumber, ssNumber, name, sex, false, yk::apps::readSocialSecurityCard);
}

YK_EXPORT int ykReadSSCardInfo2(int64_t handle, char* cardNumber, char* ssNumber, char* name, int* sex) {
    // Second generation: the same steps with the other card read, and the name handed out as hex
    // text.
    return readSocialSecurity(handle, cardNumber, ssNumber, name, sex, true, yk::apps::readSocialSecurityCard2);
}

YK_EXPORT int ykReadJKCardInfo(int64_t handle, char* text) {
    return yk::api::guarded([&]() -> int {
        if (text == nullptr) {
            return err::PARAMETER;
        }
        std::string fields;
        const int rc = yk::apps::readHealthCard(handle, fields);
        // The fields are copied without a NUL, and they are copied whenever any text came back,
        // even when rc is negative.
        if (!fields.empty()) std::memcpy(text, fields.data(), fields.size());
        return rc;
    });
}

YK_EXPORT int SIReaderBankCard(int64_t handle, char* number) {
    return yk::api::guarded([&]() -> int {
        if (number == nullptr) {
            return err::PARAMETER;
        }
        std::string digits;
        const int rc = yk::apps::readBankCardNumber(handle, digits);
        // On failure number is left untouched; on success it gets the digits and a NUL.
        if (rc >= 0) copyText(digits, number);
        return rc;
    });
}
