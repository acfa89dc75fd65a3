#pragma once
// The account number of a PBOC debit or credit card in the contact seat.
#include <cstdint>
#include <string>

namespace yk::apps {

// The number's digits, or a negative code (-68 when no number is found).
// The result is the digit count.
int readBankCardNumber(std::int64_t handle, std::string& number);

// An account number has at most 19 digits.
constexpr std::size_t kBankNumberMax = 19;

}  // namespace yk::apps
