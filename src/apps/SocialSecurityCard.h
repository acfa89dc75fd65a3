#pragma once
// Holder data of a social-security card: card number, social-security
// number, name and sex, read in one call.
#include <cstdint>
#include <string>

#include "util/Bytes.h"

namespace yk::apps {

struct SocialSecurityData {
    Bytes cardNumber;
    Bytes ssNumber;
    Bytes name;   // as stored on the card (GB2312), padding removed
    int sex = 0;  // the digit of the sex record
};

// What the outputs have received so far: a failure leaves the values read
// before it in place.
struct SocialSecurityProgress {
    bool cardNumber = false;
    bool ssNumber = false;
    bool name = false;
};

// Cards of the earlier generations, in slot 0.
int readSocialSecurityCard(std::int64_t handle, SocialSecurityData& data, SocialSecurityProgress& progress);

// Any generation: slot 0, else slot 1; third-generation cards ("3.0") are
// first authenticated with the security module in slot 2.
int readSocialSecurityCard2(std::int64_t handle, SocialSecurityData& data, SocialSecurityProgress& progress);

}  // namespace yk::apps
