#include "apps/BankCard.h"

#include <algorithm>
#include <cctype>

#include "apps/CardSlot.h"
#include "util/ErrorCodes.h"

namespace yk::apps {

namespace {

constexpr int kNoNumber = err::EXCEPTION;

const char* const kSelectEnvironment = "00A404000E315041592E5359532E4444463031";  // "1PAY.SYS.DDF01"
const char* const kSelectDebit = "00a4040008a000000333010101";
// Track-2 equivalent data sits in records 1 and 2 of short file 1; the
// account number element in record 1 of short file 2.
const char* const kReadTrack2First = "00b2010c00";
const char* const kReadTrack2Second = "00b2020c00";
const char* const kReadAccountNumber = "00b2011400";

// Record template tag and length, track-2 tag and length.
constexpr std::size_t kTrack2Start = 8;
// "5A0A": the account number element with its 10 value bytes.
const std::string kAccountElement = "5A0A";
constexpr std::size_t kAccountValueDigits = 20;

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Track-2 equivalent data: the digits before the field separator "D". The
// separator is a nibble of its own, so it may stand at any position; what
// comes before it must be a number of at most 19 digits.
bool numberFromTrack2(const std::string& working, std::string& number) {
    if (working.size() <= kTrack2Start) {
        return false;
    }
    const std::string track = working.substr(kTrack2Start);
    const std::size_t separator = track.find('D');
    if (separator == std::string::npos || separator > kBankNumberMax) {
        return false;
    }
    const std::string digits = track.substr(0, separator);
    if (!allDigits(digits)) {
        return false;
    }
    number = digits;
    return true;
}

// The account number element: "5A0A" at a byte boundary, then 10 bytes of
// digits padded with "F". An element cut off by the end of the answer, or
// one whose value is not digits, holds no number; the search never looks
// past the element's own value.
bool numberFromAccountElement(const std::string& working, std::string& number) {
    for (std::size_t at = working.find(kAccountElement); at != std::string::npos;
         at = working.find(kAccountElement, at + 1)) {
        if (at % 2 != 0) {
            continue;
        }
        const std::size_t valueStart = at + kAccountElement.size();
        if (working.size() < valueStart + kAccountValueDigits) {
            return false;
        }
        const std::string value = working.substr(valueStart, kAccountValueDigits);
        const std::string digits = value.substr(0, std::min(value.find('F'), kBankNumberMax + 1));
        if (digits.size() > kBankNumberMax || !allDigits(digits) ||
            value.find_first_not_of('F', digits.size()) != std::string::npos) {
            return false;
        }
        number = digits;
        return true;
    }
    return false;
}

// One record read: the command, and again with the length a 6C xx answer
// names. working receives the answer without its status word; false when
// the answer had nothing but a status word.
int readRecord(CardSlot& card, std::string command, std::string& working) {
    std::string answer;
    int rc = card.sendHex(command, answer);
    if (rc < 0) {
        return rc;
    }
    if (answer.size() >= 4 && answer.compare(answer.size() - 4, 2, "6C") == 0) {
        command.replace(command.size() - 2, 2, answer.substr(answer.size() - 2));
        if ((rc = card.sendHex(command, answer)) < 0) {
            return rc;
        }
    }
    working = answer.size() > 4 ? answer.substr(0, answer.size() - 4) : std::string();
    return err::OK;
}

}  // namespace

int readBankCardNumber(std::int64_t handle, std::string& number) {
    CardSlot card(handle, 0);
    Bytes atr;
    if (card.reset(atr) < 0) {
        card.powerDown();
        card.setSlot(1);
        card.reset(atr);
    }
    std::string answer;
    // Status words of the two selections are not judged: a card that
    // refuses one may still answer the record reads.
    for (const char* select : {kSelectEnvironment, kSelectDebit}) {
        if (const int rc = card.sendHex(select, answer); rc < 0) {
            return rc;
        }
    }
    struct Read {
        const char* command;
        bool (*rule)(const std::string&, std::string&);
    };
    const Read reads[] = {
        {kReadTrack2First, numberFromTrack2},
        {kReadTrack2Second, numberFromTrack2},
        {kReadAccountNumber, numberFromAccountElement},
    };
    for (const Read& read : reads) {
        std::string working;
        if (const int rc = readRecord(card, read.command, working); rc < 0) {
            return rc;
        }
        std::string found;
        if (!working.empty() && read.rule(working, found)) {
            card.powerDown();
            number = found;
            return static_cast<int>(number.size());
        }
    }
    card.powerDown();
    return kNoNumber;
}

}  // namespace yk::apps
