// The pcsc-lite driver interface (IFD handler API 3.0). pcscd loads this
// library and calls these functions; they are its only exports (ykifd.map).
// Each reader pcscd opens is a Channel, found by the upper 16 bits of the
// Lun; the lower 16 bits are the slot. No exception leaves these functions.
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#pragma GCC visibility push(default)
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}
#pragma GCC visibility pop

#include "Atr.h"
#include "Channel.h"
#include "DeviceName.h"
#include "Log.h"

namespace {

using yk::Bytes;
using yk::pcsc::Channel;
using yk::pcsc::Result;

// Readers one pcscd may open with this driver at once.
constexpr unsigned char kSimultaneousReaders = 16;
// Largest command or answer the driver takes: an extended APDU with its
// status word is below this.
constexpr DWORD kMaxTransfer = 65536 + 16;

// Guards the table of open readers. It is held only while looking up, inserting or removing, never
// while a reader is opened or used in this file.
std::mutex channelsMutex;
// Keyed by the channel part of the Lun, so every slot of one reader shares one Channel; the table
// is built on the first call.
std::map<DWORD, std::shared_ptr<Channel>>& channels() {
    static std::map<DWORD, std::shared_ptr<Channel>> table;
    return table;
}

// Lun 0x00020001 is channel 2, slot 1.
DWORD channelOf(DWORD lun) { return lun >> 16; }
std::size_t slotOf(DWORD lun) { return lun & 0xFFFF; }

// Returns a copy of the shared pointer, so the Channel stays alive for the caller even if
// IFDHCloseChannel removes it meanwhile. It returns null for a channel never created or already
// closed.
std::shared_ptr<Channel> find(DWORD lun) {
    std::lock_guard<std::mutex> lock(channelsMutex);
    const auto it = channels().find(channelOf(lun));
    return it == channels().end() ? nullptr : it->second;
}

RESPONSECODE toResponse(Result r) {
    switch (r) {
    case Result::Success:
        return IFD_SUCCESS;
    case Result::Present:
        return IFD_ICC_PRESENT;
    case Result::NotPresent:
        return IFD_ICC_NOT_PRESENT;
    case Result::CommunicationError:
        return IFD_COMMUNICATION_ERROR;
    case Result::PowerActionFailed:
        return IFD_ERROR_POWER_ACTION;
    case Result::BufferTooSmall:
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    case Result::NotSupported:
        return IFD_NOT_SUPPORTED;
    }
    // Reached only for a value outside the listed results.
    return IFD_COMMUNICATION_ERROR;
}

// A second create for a channel already in the table succeeds without opening anything. The reader
// is opened with the lock released, so a slow open holds no other call back, and only a reader
// that answers is added.
RESPONSECODE create(DWORD lun, const yk::pcsc::PortAddress& address) {
    {
        std::lock_guard<std::mutex> lock(channelsMutex);
        if (channels().count(channelOf(lun)) != 0) {
            return IFD_SUCCESS;
        }
    }
    auto channel = std::make_shared<Channel>(address);
    const Result opened = channel->open();
    if (opened != Result::Success) {
        yk::pcsc::log::error("%s (%s): the reader does not answer", address.portName.c_str(),
                             address.parameters.c_str());
        return IFD_COMMUNICATION_ERROR;
    }
    std::lock_guard<std::mutex> lock(channelsMutex);
    channels().emplace(channelOf(lun), std::move(channel));
    return IFD_SUCCESS;
}

// Runs body, turning any exception into a communication error.
template <typename Body>
RESPONSECODE guarded(const char* what, Body&& body) noexcept {
    // The function is noexcept, so an exception leaving it would end pcscd through std::terminate;
    // the two catch clauses keep every failure inside.
    try {
        return body();
    } catch (const std::exception& e) {
        yk::pcsc::log::error("%s: %s", what, e.what());
    } catch (...) {
        yk::pcsc::log::error("%s: unexpected failure", what);
    }
    return IFD_COMMUNICATION_ERROR;
}

// Writes a one-byte capability: Length must be at least 1 on entry and is set to 1 on return,
// while 0 gets the insufficient-buffer answer.
RESPONSECODE putByte(PDWORD length, PUCHAR value, unsigned char byte) {
    if (*length < 1) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    *length = 1;
    value[0] = byte;
    return IFD_SUCCESS;
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    return guarded("IFDHCreateChannelByName", [&] {
        // A null name cannot be parsed, so it is answered like a reader that does not respond.
        if (DeviceName == nullptr) {
            return static_cast<RESPONSECODE>(IFD_COMMUNICATION_ERROR);
        }
        const auto address = yk::pcsc::parseDeviceName(DeviceName);
        if (!address) {
            yk::pcsc::log::error("device name \"%s\" is not understood", DeviceName);
            return static_cast<RESPONSECODE>(IFD_COMMUNICATION_ERROR);
        }
        return create(Lun, *address);
    });
}

RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    return guarded("IFDHCreateChannel", [&] {
        // Any channel outside channelAddress's table is refused.
        const auto address = yk::pcsc::channelAddress(Channel);
        if (!address) {
            yk::pcsc::log::error("channel 0x%lX is no serial port; use DEVICENAME", static_cast<unsigned long>(Channel));
            return static_cast<RESPONSECODE>(IFD_COMMUNICATION_ERROR);
        }
        return create(Lun, *address);
    });
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    return guarded("IFDHCloseChannel", [&] {
        // Declared outside the locked block, so that if this is the Channel's last owner it is
        // destroyed after channelsMutex is released. Closing an unknown Lun still succeeds.
        std::shared_ptr<Channel> closing;
        {
            std::lock_guard<std::mutex> lock(channelsMutex);
            const auto it = channels().find(channelOf(Lun));
            if (it != channels().end()) {
                closing = std::move(it->second);
                channels().erase(it);
            }
        }
        // The reader closes when the last call still using it returns.
        return static_cast<RESPONSECODE>(IFD_SUCCESS);
    });
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    return guarded("IFDHGetCapabilities", [&]() -> RESPONSECODE {
        if (Length == nullptr || Value == nullptr) {
            return IFD_COMMUNICATION_ERROR;
        }
        switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            const auto channel = find(Lun);
            // The slot is the low half of the Lun and must be below kSlots; a Lun for a closed
            // channel gets a communication error.
            if (!channel || slotOf(Lun) >= yk::pcsc::kSlots) {
                return IFD_COMMUNICATION_ERROR;
            }
            const Bytes atr = channel->atr(slotOf(Lun));
            // Length carries the buffer size in and the ATR length out. An ATR longer than the
            // buffer leaves both untouched, and an empty ATR gives Length 0 with nothing copied.
            if (atr.size() > *Length) {
                return IFD_ERROR_INSUFFICIENT_BUFFER;
            }
            *Length = static_cast<DWORD>(atr.size());
            if (!atr.empty()) {
                std::memcpy(Value, atr.data(), atr.size());
            }
            return IFD_SUCCESS;
        }
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return putByte(Length, Value, kSimultaneousReaders);
        case TAG_IFD_SLOTS_NUMBER:
            return putByte(Length, Value, static_cast<unsigned char>(yk::pcsc::kSlots));
        case TAG_IFD_THREAD_SAFE:
        case TAG_IFD_SLOT_THREAD_SAFE:
            // Every call on one reader waits for the one before; pcscd
            // serialises them as well.
            return putByte(Length, Value, 0);
        default:
            return IFD_ERROR_TAG;
        }
    });
}

RESPONSECODE IFDHSetCapabilities(DWORD /*Lun*/, DWORD /*Tag*/, DWORD /*Length*/, PUCHAR /*Value*/) {
    // No capability can be set, for any Lun, including one never opened.
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR /*Flags*/, UCHAR /*PTS1*/, UCHAR /*PTS2*/,
                                       UCHAR /*PTS3*/) {
    return guarded("IFDHSetProtocolParameters", [&]() -> RESPONSECODE {
        // Only an open reader is checked; the flags and PTS bytes are ignored, since nothing is
        // negotiated with the card.
        if (!find(Lun)) {
            return IFD_COMMUNICATION_ERROR;
        }
        // The reader carries whole APDUs whatever the card's protocol.
        if (Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1) {
            return IFD_SUCCESS;
        }
        return IFD_PROTOCOL_NOT_SUPPORTED;
    });
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    return guarded("IFDHPowerICC", [&]() -> RESPONSECODE {
        if (Atr == nullptr || AtrLength == nullptr) {
            return IFD_COMMUNICATION_ERROR;
        }
        // pcscd hands a buffer of MAX_ATR_SIZE bytes; a smaller length
        // given in is respected.
        const std::size_t capacity =
            *AtrLength > 0 && *AtrLength < MAX_ATR_SIZE ? static_cast<std::size_t>(*AtrLength) : MAX_ATR_SIZE;
        *AtrLength = 0;
        // AtrLength is already 0 here, so every failure below reports no ATR. For the capacity, an
        // AtrLength of 0 passed in gives MAX_ATR_SIZE, and 20 gives 20.
        const auto channel = find(Lun);
        if (!channel || slotOf(Lun) >= yk::pcsc::kSlots) {
            return IFD_COMMUNICATION_ERROR;
        }
        // Only the three pcsc-lite actions map to a Channel power step; any other Action is not
        // supported and leaves AtrLength 0.
        Channel::Power power;
        switch (Action) {
        case IFD_POWER_UP:
            power = Channel::Power::Up;
            break;
        case IFD_POWER_DOWN:
            power = Channel::Power::Down;
            break;
        case IFD_RESET:
            power = Channel::Power::Reset;
            break;
        default:
            return IFD_NOT_SUPPORTED;
        }
        Bytes atr;
        const Result r = channel->power(slotOf(Lun), power, atr);
        // A failure from the reader is passed on through toResponse with no ATR: for example,
        // NotPresent becomes IFD_ICC_NOT_PRESENT.
        if (r != Result::Success) {
            return toResponse(r);
        }
        // An ATR beyond capacity is not cut: the call fails and AtrLength stays 0.
        if (atr.size() > capacity) {
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        }
        if (!atr.empty()) {
            std::memcpy(Atr, atr.data(), atr.size());
        }
        *AtrLength = static_cast<DWORD>(atr.size());
        return IFD_SUCCESS;
    });
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER /*SendPci*/, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    return guarded("IFDHTransmitToICC", [&]() -> RESPONSECODE {
        if (RxLength == nullptr) {
            return IFD_COMMUNICATION_ERROR;
        }
        // RxLength is read as the buffer size and cleared at once, so every failure, including an
        // empty or oversized command, reports an empty answer.
        const DWORD capacity = *RxLength;
        *RxLength = 0;
        if (TxBuffer == nullptr || RxBuffer == nullptr || TxLength == 0 || TxLength > kMaxTransfer) {
            return IFD_COMMUNICATION_ERROR;
        }
        const auto channel = find(Lun);
        if (!channel || slotOf(Lun) >= yk::pcsc::kSlots) {
            return IFD_COMMUNICATION_ERROR;
        }
        const Bytes apdu(TxBuffer, TxBuffer + TxLength);
        Bytes answer;
        // The caller's buffer size is passed to transmit as the limit for the answer.
        const Result r = channel->transmit(slotOf(Lun), apdu, answer, capacity);
        if (r != Result::Success) {
            return toResponse(r);
        }
        std::memcpy(RxBuffer, answer.data(), answer.size());
        *RxLength = static_cast<DWORD>(answer.size());
        if (RecvPci != nullptr) {
            // No protocol information comes back with the answer.
            RecvPci->Length = 0;
        }
        return IFD_SUCCESS;
    });
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    return guarded("IFDHICCPresence", [&]() -> RESPONSECODE {
        const auto channel = find(Lun);
        if (!channel || slotOf(Lun) >= yk::pcsc::kSlots) {
            return IFD_COMMUNICATION_ERROR;
        }
        // Present and NotPresent from the Channel become IFD_ICC_PRESENT and IFD_ICC_NOT_PRESENT
        // through toResponse.
        return toResponse(channel->presence(slotOf(Lun)));
    });
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR /*TxBuffer*/, DWORD /*TxLength*/,
                         PUCHAR /*RxBuffer*/, DWORD /*RxLength*/, LPDWORD pdwBytesReturned) {
    return guarded("IFDHControl", [&]() -> RESPONSECODE {
        // The returned byte count is zeroed before any check, so the feature request answers with
        // an empty list and every failure reports no data.
        if (pdwBytesReturned != nullptr) {
            *pdwBytesReturned = 0;
        }
        if (!find(Lun)) {
            return IFD_COMMUNICATION_ERROR;
        }
        // No PIN pad or other features are offered through PC/SC: the
        // feature list is empty.
        if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) {
            return IFD_SUCCESS;
        }
        return IFD_ERROR_NOT_SUPPORTED;
    });
}

}  // extern "C"
