#pragma once
// A contact card slot reached through the library's exported card
// functions, as any application of the library would reach it. The card
// applications are built on this alone, so they work on every reader
// family those functions work on.
#include <cstdint>
#include <string>

#include "util/Bytes.h"

namespace yk::apps {

class CardSlot {
public:
    CardSlot(std::int64_t handle, int slot);

    std::int64_t handle() const { return handle_; }
    int slot() const { return slot_; }
    void setSlot(int slot) { slot_ = slot; }

    // Answer to reset into atr; its length or a negative code.
    int reset(Bytes& atr);
    // One APDU; response receives the answer data and SW1 SW2. Its length,
    // or a negative code (response emptied).
    int send(const Bytes& apdu, Bytes& response);
    // The same with the APDU and the answer as hex text.
    int sendHex(const std::string& apduHex, std::string& responseHex);
    int powerDown();

private:
    std::int64_t handle_;
    int slot_;
};

// Status words at the end of an answer.
bool statusIs(const Bytes& response, std::uint8_t sw1, std::uint8_t sw2);
bool firstStatusIs(const Bytes& response, std::uint8_t sw1);
// SW2, 0 when the answer has no status word.
std::uint8_t secondStatus(const Bytes& response);

// The data of a record answer: between the tag and length bytes and the
// status word. Empty for answers of 4 bytes or fewer.
Bytes recordData(const Bytes& response);

}  // namespace yk::apps
