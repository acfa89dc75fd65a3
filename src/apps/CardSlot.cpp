/*
 * Wraps the library's exported smart-card functions for one handle and slot. Each call fills a
 * buffer sized for the largest possible answer and then trims it to the length the exported
 * function returned, and that length or a negative code is passed back unchanged. The free helpers
 * read the status word and record data from the tail and head of a byte answer, and treat answers
 * too short to hold them as having none.
 */
#include "apps/CardSlot.h"

#include <utility>
#include <vector>

#include "ykReader.h"

namespace yk::apps {

namespace {

// The largest answers the exported functions hand out: an ATR of 33 bytes,
// an APDU answer of 65536 data bytes and the status word, its hex text.
constexpr std::size_t kAtrMax = 33;
// The +2 is SW1 SW2 after the largest data field.
constexpr std::size_t kResponseMax = 65536 + 2;
// Two hex digits per byte plus a NUL: 2 × 65538 + 1 = 131077 characters.
constexpr std::size_t kResponseHexMax = 2 * kResponseMax + 1;

}  // namespace

CardSlot::CardSlot(std::int64_t handle, int slot) : handle_(handle), slot_(slot) {}

int CardSlot::reset(Bytes& atr) {
    Bytes buffer(kAtrMax, 0);
    const int rc = ykSmartCardReset(handle_, slot_, buffer.data(), 0);
    if (rc < 0) {
        return rc;
    }
    // A non-negative rc is the ATR length, so the buffer is cut down to just the ATR.
    buffer.resize(static_cast<std::size_t>(rc));
    atr = std::move(buffer);
    return rc;
}

int CardSlot::send(const Bytes& apdu, Bytes& response) {
    response.assign(kResponseMax, 0);
    const int rc = ykSmartCardCommand(handle_, slot_, apdu.data(), static_cast<int>(apdu.size()), response.data());
    // On failure the response is emptied rather than left holding the zero-filled buffer.
    response.resize(rc < 0 ? 0 : static_cast<std::size_t>(rc));
    return rc;
}

int CardSlot::sendHex(const std::string& apduHex, std::string& responseHex) {
    std::vector<char> buffer(kResponseHexMax, '\0');
    const int rc = ykSmartCardCommand_HEX(handle_, slot_, apduHex.c_str(), buffer.data());
    // rc is taken as the count of hex characters written into the buffer.
    responseHex = rc < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(rc));
    return rc;
}

int CardSlot::powerDown() { return ykSmartCardPowerDown(handle_, slot_); }

bool statusIs(const Bytes& response, std::uint8_t sw1, std::uint8_t sw2) {
    const std::size_t n = response.size();
    return n >= 2 && response[n - 2] == sw1 && response[n - 1] == sw2;
}

bool firstStatusIs(const Bytes& response, std::uint8_t sw1) {
    return response.size() >= 2 && response[response.size() - 2] == sw1;
}

std::uint8_t secondStatus(const Bytes& response) { return response.size() >= 2 ? response.back() : 0; }

Bytes recordData(const Bytes& response) {
    if (response.size() <= 4) {
        return Bytes();
    }
    // This drops two leading and two trailing bytes. For example, 70 02 AA BB 90 00 gives AA BB,
    // and a 5-byte answer gives one byte.
    return Bytes(response.begin() + 2, response.end() - 2);
}

}  // namespace yk::apps
