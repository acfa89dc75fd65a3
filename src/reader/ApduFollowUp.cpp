/*
 * Handles a card's 61xx and 6Cxx status words for every reader family: apduWithLe and
 * getResponseApdu build the follow-up commands, and exchangeFollowingCard loops through the
 * caller's send, choosing the next command from each answer's last two bytes.
 */
#include "reader/ApduFollowUp.h"

#include <utility>

#include "util/ErrorCodes.h"

namespace yk::reader {

namespace {

constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLength = 0x6C;

}  // namespace

Bytes apduWithLe(Bytes apdu, std::uint8_t le) {
    const std::size_t n = apdu.size();
    // Le is present only in the short forms header+Le (5 bytes) or header+Lc+data+Le. For example,
    // 00 A4 04 00 02 3F 00 has 7 bytes while apdu[4]=2 gives 8, so an Le is appended.
    const bool hasLe = n == 5 || (n > 5 && n == static_cast<std::size_t>(apdu[4]) + 6);
    if (hasLe) {
        apdu.back() = le;
    } else {
        apdu.push_back(le);
    }
    return apdu;
}

Bytes getResponseApdu(std::uint8_t le) { return {0x00, 0xC0, 0x00, 0x00, le}; }

int exchangeFollowingCard(const Bytes& apdu, Bytes& response, const ApduSend& send) {
    Bytes current = apdu;
    Bytes collected;
    // followUps counts the sends after the first, so up to 65 sends happen before -25.
    for (int followUps = 0;; ++followUps) {
        if (followUps > kMaxApduFollowUps) {
            return err::APDU_FAILED;
        }
        Bytes answer;
        const int rc = send(current, answer);
        if (rc < 0) {
            return rc;
        }
        // Without its two status bytes an answer says nothing about what
        // to do next.
        if (answer.size() < 2) {
            return err::APDU_FAILED;
        }
        const std::uint8_t sw1 = answer[answer.size() - 2];
        const std::uint8_t sw2 = answer[answer.size() - 1];
        if (sw1 == kSw1MoreData) {
            collected.insert(collected.end(), answer.begin(), answer.end() - 2);
            if (collected.size() > kMaxApduGathered) {
                return err::APDU_FAILED;
            }
            current = getResponseApdu(sw2);
        } else if (sw1 == kSw1WrongLength) {
            // The data of a 6Cxx answer is dropped; only the answer to the resent command counts.
            current = apduWithLe(std::move(current), sw2);
        } else {
            collected.insert(collected.end(), answer.begin(), answer.end());
            response = std::move(collected);
            return rc;
        }
    }
}

}  // namespace yk::reader
