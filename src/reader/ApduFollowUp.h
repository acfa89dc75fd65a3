#pragma once
// What every reader family does with a card's 61xx and 6Cxx answers.
#include <cstdint>
#include <functional>

#include "util/Bytes.h"

namespace yk::reader {

// Follow-ups a card may ask for, and the data gathered over them, before
// the exchange gives up with -25.
constexpr int kMaxApduFollowUps = 64;
constexpr std::size_t kMaxApduGathered = 65536;

// The APDU with its Le set to le: a command that carries an Le gets it
// replaced, one without gets it appended.
Bytes apduWithLe(Bytes apdu, std::uint8_t le);
// GET RESPONSE for le bytes.
Bytes getResponseApdu(std::uint8_t le);

// Sends apdu through send (one exchange with the card, answer = data and
// SW1 SW2) and follows the card: 61xx fetches the rest with GET RESPONSE
// (the data of every answer gathered), 6Cxx sends the command again with
// the Le it names. response receives the gathered data and the final
// status word. -25 for an answer without a status word, more follow-ups
// than kMaxApduFollowUps or more data than kMaxApduGathered; send's
// failures are returned as they are.
using ApduSend = std::function<int(const Bytes& apdu, Bytes& answer)>;
int exchangeFollowingCard(const Bytes& apdu, Bytes& response, const ApduSend& send);

}  // namespace yk::reader
