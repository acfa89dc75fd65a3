// 24Cxx memory cards of YKRP readers: reads and writes with and without the
// chip type in every command, and the capacity probe with its class tests.
#include <array>
#include <cstdint>

#include "command/Builders.h"
#include "reader_rp/MemoryCardLimits.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace cmd = command;
using rp::inArea;

namespace {

// Largest 24Cxx chip the untyped commands can address.
constexpr int kUntyped24Limit = 4096;

// Capacity of a 24Cxx chip type in bytes, or -1 for an unknown type.
int capacity24(int type) {
    switch (type) {
    case 1: return 256;
    case 2: return 512;
    case 3: return 1024;
    case 4: return 2048;
    case 5: return 4096;
    case 11: return 8192;
    case 6: return 16384;
    case 7: return 32768;
    case 8: return 65536;
    default: return -1;
    }
}

}  // namespace

// --- Reads and writes ----------------------------------------------------------

int ReaderRP::read24(int address, int length, Bytes& data, int type, bool typed) {
    const int capacity = capacity24(type);
    if (capacity < 0) {
        return err::PARAMETER;
    }
    if (!inArea(capacity, address, length)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    if (length == 0) {
        return static_cast<int>(data.size());
    }
    if (typed) {
        return readChunked(chunk, address, length, data,
                           [type](int at, int n) { return cmd::buildRead24CXXTyped(at, n, type); });
    }
    if (capacity > kUntyped24Limit) {
        return err::ADDRESS_RANGE;
    }
    return readChunked(chunk, address, length, data, cmd::buildRead24CXX);
}

int ReaderRP::write24(int address, const Bytes& data, int type, bool typed) {
    const int capacity = capacity24(type);
    if (capacity < 0) {
        return err::PARAMETER;
    }
    if (!inArea(capacity, address, data)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    if (data.empty()) {
        return err::OK;
    }
    if (typed) {
        return writeChunked(chunk, address, data,
                            [type](int at, const Bytes& piece) { return cmd::buildWrite24CXXTyped(at, piece, type); });
    }
    if (capacity > kUntyped24Limit) {
        return err::ADDRESS_RANGE;
    }
    return writeChunked(chunk, address, data, cmd::buildWrite24CXX);
}

int ReaderRP::Read24CXX(int address, int length, Bytes& data, int type) {
    return read24(address, length, data, type, false);
}

int ReaderRP::Write24CXX(int address, const Bytes& data, int type) {
    return write24(address, data, type, false);
}

int ReaderRP::Read24CXXTyped(int address, int length, Bytes& data, int type) {
    return read24(address, length, data, type, true);
}

int ReaderRP::Write24CXXTyped(int address, const Bytes& data, int type) {
    return write24(address, data, type, true);
}

// --- Capacity probe ------------------------------------------------------------

int ReaderRP::probeReadByte(int address, int type, std::uint8_t& value) {
    Bytes byte;
    const int rc = Read24CXX(address, 1, byte, type);
    if (rc < 0) {
        return rc;
    }
    if (byte.empty()) {
        return err::FRAME_FORMAT;
    }
    value = byte[0];
    return err::OK;
}

int ReaderRP::probeWriteByte(int address, std::uint8_t value, int type) {
    return Write24CXX(address, Bytes{value}, type);
}

int ReaderRP::Probe24CXX() {
    // The probe writes a marker to the highest address of each capacity
    // class and reads it back, restoring every byte it touched.
    constexpr int kType = 5;
    constexpr int kSmallType = 2;
    constexpr std::array<int, 6> kAddresses{2047, 1023, 511, 255, 127, 15};
    constexpr std::size_t k127 = 4;
    constexpr std::size_t k15 = 5;
    std::array<std::uint8_t, kAddresses.size()> saved{};
    for (std::size_t i = 0; i < kAddresses.size(); ++i) {
        if (const int rc = probeReadByte(kAddresses[i], kType, saved[i]); rc < 0) {
            return rc;
        }
    }
    std::uint8_t marker = static_cast<std::uint8_t>(saved[0] + 1);
    for (std::size_t i = 1; i < saved.size(); ++i) {
        if (marker == saved[i]) {
            marker = static_cast<std::uint8_t>(saved[i] + 1);
        }
    }

    // Writes the marker at an address, reads it back and restores the saved
    // byte; readType is the type of the read-back and the restore.
    auto trial = [&](int address, std::uint8_t restore, int readType, std::uint8_t& back) {
        if (const int rc = probeWriteByte(address, marker, kType); rc < 0) {
            return rc;
        }
        if (const int rc = probeReadByte(address, readType, back); rc < 0) {
            return rc;
        }
        return probeWriteByte(address, restore, readType);
    };

    std::uint8_t back = 0;
    if (const int rc = trial(kAddresses[k15], saved[k15], kType, back); rc < 0) {
        return rc;
    }
    if (back != marker) {
        return err::CARD_TYPE;  // the card keeps nothing written to it
    }
    constexpr std::array<int, 4> kClasses{5, 4, 3, 2};
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        if (const int rc = trial(kAddresses[i], saved[i], kType, back); rc < 0) {
            return rc;
        }
        if (back == marker) {
            return kClasses[i];
        }
    }
    if (const int rc = trial(kAddresses[k127], saved[k127], kSmallType, back); rc < 0) {
        return rc;
    }
    return back == marker ? 1 : 2;
}

int ReaderRP::is24Class(int expected) {
    return Probe24CXX() == expected ? err::OK : err::NOT_SUPPORTED;
}

int ReaderRP::Is24CXXClass5() { return is24Class(5); }
int ReaderRP::Is24CXXClass4() { return is24Class(4); }
int ReaderRP::Is24CXXClass3() { return is24Class(3); }
int ReaderRP::Is24CXXClass2() { return is24Class(2); }
int ReaderRP::Is24CXXClass1() { return is24Class(1); }

}  // namespace yk::reader
