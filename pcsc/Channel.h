#pragma once
// One reader as pcscd sees it: a library Reader (created and, after the
// device went away, re-created from the port address) with its slots.
//
// Slots: 0 the contact seat, 1 the contactless field, 2 to 5 the SAM
// seats 1 to 4 (library seats 2 to 5; both reader families have them).
// A slot is "powered" between a successful power up and the next power
// down, failure or loss of the reader.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "DeviceName.h"
#include "PseudoApdu.h"
#include "reader/Reader.h"
#include "util/Bytes.h"

namespace yk::pcsc {

constexpr std::size_t kSlots = 6;
constexpr std::size_t kContactSlot = 0;
constexpr std::size_t kFieldSlot = 1;

enum class Result {
    Success,
    Present,
    NotPresent,
    CommunicationError,
    PowerActionFailed,
    BufferTooSmall,
    NotSupported,
};

class Channel {
public:
    explicit Channel(PortAddress address);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Creates and opens the reader; CommunicationError when it cannot be
    // reached.
    Result open();

    // Quick: a slot whose probe ran less than kProbeInterval ago, or whose
    // channel is busy with another call, answers from the last probe.
    Result presence(std::size_t slot);
    // Power up and reset fill atr with the slot's ATR.
    enum class Power { Down, Up, Reset };
    Result power(std::size_t slot, Power action, Bytes& atr);
    // The answer (data and status word) is at most capacity bytes.
    Result transmit(std::size_t slot, const Bytes& apdu, Bytes& answer, std::size_t capacity);
    // The ATR of a powered slot, empty otherwise.
    Bytes atr(std::size_t slot);

    static constexpr std::chrono::milliseconds kProbeInterval{700};
    static constexpr std::chrono::milliseconds kReconnectInterval{1000};

private:
    struct Slot {
        bool powered = false;
        bool present = false;
        // Set when the reader was lost: the next presence answer is
        // "absent", so pcscd sees the card go and come back and powers it
        // up on the new connection.
        bool reportAbsent = false;
        Bytes atr;
        std::chrono::steady_clock::time_point lastProbe{};
    };
    // The card selected in the field.
    struct FieldCard {
        bool selected = false;
        Bytes uid;
        std::uint16_t atqa = 0;
        std::uint8_t sak = 0;
        Bytes ats;
        int authenticatedSector = -1;
    };

    reader::Reader* reader();  // connects again when due; nullptr while unreachable
    // For a reader named by bus and address: its USBn number now, 0 when
    // it is not there; -1 for any other name.
    int usbReaderNumber() const;
    void lose();               // drops the reader after a transport failure
    bool failed(int rc);       // rc < 0; a transport failure also loses the reader
    bool probe(std::size_t slot);
    bool probeField();
    int activateField();
    void releaseField();
    Result transmitField(const Bytes& apdu, Bytes& answer);
    Result runPseudo(const PseudoApdu& command, Bytes& answer);

    const PortAddress address_;
    std::mutex mutex_;
    std::unique_ptr<reader::Reader> reader_;
    bool ykdp_ = false;
    bool everOpened_ = false;
    std::chrono::steady_clock::time_point lastConnect_{};
    std::array<Slot, kSlots> slots_{};
    FieldCard field_;
    std::array<std::optional<Bytes>, kKeySlots> keys_{};
};

// Library results that mean the device itself is gone or silent.
bool isTransportFailure(int rc);
// Library results that mean there is no card (or it left).
bool isNoCard(int rc);

}  // namespace yk::pcsc
