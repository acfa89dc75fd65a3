// Card-type detection of YKRP readers: the probes that recognise each contact
// memory-card family by the bytes it answers, and CheckCardType, which runs
// them in turn before trying the 24Cxx capacity probe and a processor-card
// reset.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace {

// The contact user card's seat and the reset parameter of the processor-card
// test of CheckCardType.
constexpr Reader::Byte kContactSeat = 0;
constexpr Reader::Byte kPlainReset = 0;

// Card-type numbers that CheckCardType answers.
constexpr int kType102 = 51;
constexpr int kType1604 = 52;
constexpr int kTypeC087 = 13;
constexpr int kTypeC095 = 54;
constexpr int kType4428 = 31;
constexpr int kType4442 = 21;
constexpr int kTypeCpuT0 = 255;
constexpr int kTypeCpuT1 = 256;

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool oneOf(std::uint8_t value, std::initializer_list<std::uint8_t> accepted) {
    for (std::uint8_t a : accepted) {
        if (value == a) {
            return true;
        }
    }
    return false;
}

}  // namespace

int ReaderRP::ProbeC095() {
    Bytes answer;
    if (const int rc = MemoryReadC095(answer); rc < 0) {
        return rc;
    }
    return startsWith(answer, {0x2C, 0xAA, 0x55, 0xA1}) ? err::OK : err::CARD_TYPE;
}

int ReaderRP::ProbeC087() {
    Bytes answer;
    if (const int rc = MemoryReadC087(answer); rc < 0) {
        return rc;
    }
    return startsWith(answer, {0x2C, 0xAA, 0x55, 0xA0}) ? err::OK : err::CARD_TYPE;
}

int ReaderRP::Probe102() {
    Bytes head;
    if (const int rc = Read102(0, 2, head); rc < 0) {
        return rc;
    }
    const Bytes known[] = {{0x0F, 0x0F}, {0x71, 0x55}, {0x17, 0xAA}, {0x77, 0x57}};
    for (const Bytes& k : known) {
        if (head == k) {
            return err::OK;
        }
    }
    return err::CARD_TYPE;
}

int ReaderRP::Probe1604() {
    Bytes head;
    if (const int rc = Read1604Raw(0, 2, head); rc < 0) {
        return rc;
    }
    const bool match = head.size() == 2 && oneOf(head[0], {0x16, 0x31, 0x69}) && oneOf(head[1], {0x3A, 0x35, 0x04});
    return match ? err::OK : err::CARD_TYPE;
}

int ReaderRP::Probe4428() {
    Bytes head;
    if (const int rc = Read4428(0, 4, head); rc < 0) {
        return rc;
    }
    return head == Bytes{0x92, 0x23, 0x10, 0x91} ? err::OK : err::CARD_NOT_DETECTED;
}

int ReaderRP::Probe4442() {
    Bytes head;
    if (const int rc = Read4442(6, 2, head); rc < 0) {
        return rc;
    }
    const bool match = head.size() == 2 && oneOf(head[0], {0x81, 0x88, 0xA0}) && head[1] == 0x15;
    return match ? err::OK : err::CARD_NOT_DETECTED;
}

int ReaderRP::CheckCardType() {
    struct Probe {
        int (ReaderRP::*run)();
        int cardType;
    };
    const Probe probes[] = {
        {&ReaderRP::Probe102, kType102},   {&ReaderRP::Probe1604, kType1604}, {&ReaderRP::ProbeC087, kTypeC087},
        {&ReaderRP::ProbeC095, kTypeC095}, {&ReaderRP::Probe4428, kType4428}, {&ReaderRP::Probe4442, kType4442},
    };
    // A failing probe counts as no match.
    for (const Probe& probe : probes) {
        if ((this->*probe.run)() == err::OK) {
            return probe.cardType;
        }
    }
    const auto capacityClass = static_cast<std::int16_t>(Probe24CXX());
    if (capacityClass >= 0) {
        return capacityClass;
    }
    // A processor card: the first byte of the reset answer tells which kind.
    Bytes answer;
    if (SmartCardReset_EXT(kContactSeat, answer, kPlainReset) < 0) {
        return err::CARD_NOT_DETECTED;
    }
    SmartCardPowerDown(kContactSeat);
    if (answer.empty()) {
        return err::CARD_NOT_DETECTED;
    }
    switch (answer[0]) {
    case 0: return kTypeCpuT0;
    case 1: return kTypeCpuT1;
    default: return err::CARD_NOT_DETECTED;
    }
}

}  // namespace yk::reader
