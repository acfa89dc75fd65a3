/*
 * Drives one library reader on behalf of pcscd. reader() creates it lazily from the port address
 * and retries at most once per kReconnectInterval once it has ever been opened. failed() reduces
 * each library result to a bool and drops the reader through lose() on transport failures, so
 * callers test reader_ afterwards to tell a lost reader from a card refusal. presence() probes a
 * slot at most once per kProbeInterval, power() resets or activates a slot and stores its ATR, and
 * transmit() sends APDUs, with field-slot commands first checked for pseudo-APDUs. Public calls
 * take mutex_, which guards reader_, slots_, field_ and keys_, all reset together by lose().
 */
#include "Channel.h"

#include <string>
#include <utility>

#include "Atr.h"
#include "port/ReaderBase.h"
#include "port/UsbDevices.h"
#include "Log.h"
#include "api/ReaderFactory.h"
#include "reader_dp/ReaderDP.h"
#include "util/ErrorCodes.h"

namespace yk::pcsc {

namespace {

using Clock = std::chrono::steady_clock;

// Request mode of the one-call activation that also wakes halted cards
// (WUPA): a card the driver halted between two probes answers it.
constexpr std::uint8_t kWakeUpAll = 0x52;
// Reset parameter: the reader's default.
constexpr std::uint8_t kResetDefault = 0x00;

// A presence probe gives the reader this long to answer (the port's own
// time-out, with the protocol's second try, would hold pcscd's polling
// for several seconds when a reader stops answering).
constexpr int kProbeTimeoutMs = 1500;

// Lends the reader's port the probe time-out for the exchanges of one
// probe. The time-out goes back only to the reader it was taken from: a
// probe that lost the reader has nothing to give it back to.
class ProbeTimeout {
public:
    // reader_ is captured now so the destructor can notice a reader that was dropped; the time-out
    // is only lowered, e.g. a port at 5000 ms is set to 1500 and saved_ becomes 5000, while a port
    // already at 1000 is left alone with saved_ at -1.
    ProbeTimeout(const std::unique_ptr<reader::Reader>& owner, int ms) : owner_(owner), reader_(owner.get()) {
        if (reader_ == nullptr) {
            return;
        }
        // The reader implementation's own mutex guards its port settings while they are read and
        // changed.
        std::lock_guard<std::mutex> lock(reader_->impl().mutex());
        if (auto* port = reader_->impl().port(); port != nullptr && port->timeout() > ms) {
            saved_ = port->timeout();
            port->setTimeout(ms);
        }
    }
    ~ProbeTimeout() {
        // Nothing is restored when nothing was lowered, or when the channel's reader_ no longer
        // points at the reader the time-out was taken from, since lose() destroyed that reader and
        // its port.
        if (saved_ < 0 || owner_.get() != reader_) {
            return;
        }
        std::lock_guard<std::mutex> lock(reader_->impl().mutex());
        if (auto* port = reader_->impl().port()) {
            port->setTimeout(saved_);
        }
    }
    ProbeTimeout(const ProbeTimeout&) = delete;
    ProbeTimeout& operator=(const ProbeTimeout&) = delete;

private:
    // A reference to Channel::reader_ itself, not a copy, so the destructor sees a reset made
    // during the probe; the object must not outlive that unique_ptr.
    const std::unique_ptr<reader::Reader>& owner_;
    reader::Reader* reader_;
    int saved_ = -1;
};

}  // namespace

// Only these codes make failed() drop the reader; card-level errors such as NO_CARD keep it.
bool isTransportFailure(int rc) {
    switch (rc) {
    case err::PORT_INIT:
    case err::PORT_NOT_OPEN:
    case err::PORT_IO:
    case err::NO_RESPONSE:
    case err::PORT_SETTINGS:
    case err::TIMEOUT:
        return true;
    default:
        return false;
    }
}

// power() and transmit() map these to NotPresent; runPseudo checks only NO_CARD and
// CARD_NOT_DETECTED.
bool isNoCard(int rc) {
    switch (rc) {
    case err::NO_CARD:
    case err::CARD_NOT_DETECTED:
    case err::CARD_NOT_POWERED:
    case err::CARD_NO_RESPONSE:
        return true;
    default:
        return false;
    }
}

Channel::Channel(PortAddress address) : address_(std::move(address)) {}

Channel::~Channel() = default;

Result Channel::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the last attempt time lets reader() try at once even if a failed attempt happened
    // less than kReconnectInterval ago.
    lastConnect_ = Clock::time_point{};
    return reader() != nullptr ? Result::Success : Result::CommunicationError;
}

reader::Reader* Channel::reader() {
    if (reader_) {
        return reader_.get();
    }
    const auto now = Clock::now();
    // The throttle applies only after a first successful open, so initial attempts are never held
    // back; after lose() at t = 0, a call at 0.7 s gets nullptr and one at 1.0 s tries again.
    if (everOpened_ && now - lastConnect_ < kReconnectInterval) {
        return nullptr;
    }
    // Stamped before the attempt, so a failed attempt also waits a full interval before the next.
    lastConnect_ = now;
    const int usbNumber = usbReaderNumber();
    // 0 means no device at that bus and address; a negative number means the configured port name
    // is used as it stands.
    if (usbNumber == 0) {
        log::debug("%s: no reader at bus %d address %d", address_.portName.c_str(), address_.usbBus,
                   address_.usbDevice);
        return nullptr;
    }
    // A USB reader is opened by its current position, e.g. number 2 becomes "USB2".
    const std::string portName = usbNumber > 0 ? "USB" + std::to_string(usbNumber) : address_.portName;
    std::unique_ptr<reader::Reader> created;
    const int rc = api::createReader(portName, address_.parameters, created);
    // A negative code and a missing object both count as unreachable; the created object, if any,
    // is destroyed on return.
    if (rc < 0 || !created) {
        log::debug("%s: reader not reachable (%d)", portName.c_str(), rc);
        return nullptr;
    }
    if (usbNumber > 0) {
        // A reader ahead in the device list that came or went while this
        // one was opened moved the numbers: what was opened may be another
        // reader. It is tried again later.
        if (usbReaderNumber() != usbNumber) {
            log::debug("%s: readers changed while opening bus %d address %d", portName.c_str(), address_.usbBus,
                       address_.usbDevice);
            return nullptr;
        }
        log::info("%s: the reader at bus %d address %d is %s", address_.portName.c_str(), address_.usbBus,
                  address_.usbDevice, portName.c_str());
        if (log::debugEnabled()) {
            // Tells the readers of one model apart in the log.
            std::string serial;
            if (created->DevGetSerialNumber(serial) >= 0) {
                log::debug("%s: the reader at bus %d address %d has serial number %s", address_.portName.c_str(),
                           address_.usbBus, address_.usbDevice, serial.c_str());
            }
        }
    }
    log::info("%s: reader %s", address_.portName.c_str(), everOpened_ ? "reconnected" : "opened");
    everOpened_ = true;
    // Decided by the reader's dynamic type; it selects the card-status path in probe() and the
    // reset-based RATS in power().
    ykdp_ = dynamic_cast<reader::ReaderDP*>(created.get()) != nullptr;
    reader_ = std::move(created);
    return reader_.get();
}

int Channel::usbReaderNumber() const {
    if (address_.usbDevice <= 0) {
        return -1;
    }
    // Only readers named by a positive device address are looked up on the bus; any other address
    // gives -1.
    return reader::readerimpl::usbReaderNumberAt(address_.usbBus, address_.usbDevice);
}

// Slots that pcscd saw with a card get one forced "absent" answer; loaded keys and the field card
// are forgotten, so a reconnected reader starts without them.
void Channel::lose() {
    if (reader_) {
        log::info("%s: reader lost, reconnecting", address_.portName.c_str());
    }
    reader_.reset();
    // Makes the next reconnection wait kReconnectInterval.
    lastConnect_ = Clock::now();
    for (Slot& s : slots_) {
        if (s.present || s.powered) {
            s.reportAbsent = true;
        }
        s.powered = false;
        s.present = false;
        s.atr.clear();
        // A cleared probe time makes the first presence call after the forced "absent" probe again
        // at once.
        s.lastProbe = Clock::time_point{};
    }
    field_ = FieldCard{};
    for (auto& key : keys_) {
        key.reset();
    }
}

// Any negative code counts as failure, but only transport failures drop the reader.
bool Channel::failed(int rc) {
    if (rc >= 0) {
        return false;
    }
    if (isTransportFailure(rc)) {
        lose();
    }
    return true;
}

// --- presence ----------------------------------------------------------------------

Result Channel::presence(std::size_t slot) {
    // When power or transmit holds the channel, pcscd's polling gets the last known state instead
    // of waiting for the other call.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    Slot& s = slots_[slot];
    if (!lock.owns_lock()) {
        return s.present ? Result::Present : Result::NotPresent;
    }
    // Answers the forced "absent" once without probing; the following call probes.
    if (s.reportAbsent) {
        s.reportAbsent = false;
        return Result::NotPresent;
    }
    const auto now = Clock::now();
    // Probes at t = 0 and t = 0.5 s answer from the cache; a call at 0.7 s probes again.
    if (now - s.lastProbe < kProbeInterval) {
        return s.present ? Result::Present : Result::NotPresent;
    }
    s.lastProbe = now;
    const bool present = probe(slot);
    // probe() may have lost the reader and flagged this slot, but this very answer already reports
    // the card gone, so the flag is not answered twice.
    if (s.reportAbsent) {  // lost during this probe
        s.reportAbsent = false;
    }
    if (s.present != present) {
        log::debug("%s slot %zu: card %s", address_.portName.c_str(), slot, present ? "in" : "out");
    }
    s.present = present;
    // An absent card loses its power and ATR, so atr() answers empty.
    if (!present) {
        s.powered = false;
        s.atr.clear();
    }
    return present ? Result::Present : Result::NotPresent;
}

bool Channel::probe(std::size_t slot) {
    reader::Reader* r = reader();
    if (r == nullptr) {
        return false;
    }
    // Covers every exchange below and is restored when probe returns.
    const ProbeTimeout shortWait(reader_, kProbeTimeoutMs);
    const auto seat = static_cast<reader::Reader::Byte>(slot);
    int status = 0;
    if (slot == kContactSlot && ykdp_) {
        // The YKDP reader's card status tells the contact seat's card apart.
        const int rc = r->GetCardStatus(seat, status);
        // A positive status means a card is in the contact seat.
        return !failed(rc) && status > 0;
    }
    if (slots_[slot].powered) {
        // A card in use is not disturbed: only the reader is asked whether
        // it is still there.
        return !failed(r->GetCardStatus(seat, status));
    }
    if (slot == kFieldSlot) {
        return probeField();
    }
    // A seat without power: a reset answers when a card is there; the seat
    // is powered down again until pcscd asks for the card.
    Bytes atr;
    // Any failure, including no card, counts as absent.
    const int rc = r->SmartCardReset(seat, atr, kResetDefault);
    if (failed(rc)) {
        return false;
    }
    // A failed power-down after a successful reset still counts as present unless it lost the
    // reader.
    if (failed(r->SmartCardPowerDown(seat)) && reader_ == nullptr) {
        return false;
    }
    return true;
}

// Only the activation result decides presence; the card found remains described in field_ by its
// UID, ATQA and SAK.
bool Channel::probeField() {
    // The card found stays selected; the next probe halts it first so that
    // the wake-up finds it again (a selected card ignores it).
    if (int rc = activateField(); rc < 0) {
        return false;
    }
    return true;
}

// Halts the card selected before, then wakes and selects one card; returns err::OK, the library's
// negative code, NO_RESPONSE when there is no reader, or FRAME_FORMAT for an empty UID.
int Channel::activateField() {
    reader::Reader* r = reader();
    if (r == nullptr) {
        return err::NO_RESPONSE;
    }
    if (field_.selected) {
        const int rc = r->Halt();
        // A failed halt stops the activation only when it lost the reader; otherwise the wake-up
        // is tried anyway.
        if (failed(rc) && reader_ == nullptr) {
            return rc;
        }
    }
    // Also forgets the ATS and the authenticated sector, so a failed activation leaves nothing
    // selected; probe() skips activation while the slot is powered, so a powered card keeps its
    // authentication across polls.
    field_ = FieldCard{};
    Bytes uid;
    std::uint16_t atqa = 0;
    std::uint8_t sak = 0;
    const int rc = r->OpenCard_EXT(kWakeUpAll, uid, atqa, sak);
    if (failed(rc)) {
        return rc;
    }
    if (uid.empty()) {
        return err::FRAME_FORMAT;
    }
    field_.selected = true;
    field_.uid = std::move(uid);
    field_.atqa = atqa;
    field_.sak = sak;
    return err::OK;
}

void Channel::releaseField() {
    reader::Reader* r = reader_.get();
    if (r != nullptr && field_.selected) {
        // An ISO 14443-4 card is powered down through the field seat, a storage card is halted.
        const int rc = isIsoDep(field_.sak) ? r->SmartCardPowerDown(static_cast<reader::Reader::Byte>(kFieldSlot))
                                            : r->Halt();
        // The result only matters for dropping a lost reader; field_ is cleared either way.
        failed(rc);
    }
    field_ = FieldCard{};
}

// --- power ---------------------------------------------------------------------------

Result Channel::power(std::size_t slot, Power action, Bytes& atr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[slot];
    atr.clear();
    // Power down succeeds even without a reader and does not reconnect; a contact or SAM seat is
    // powered down only while a reader exists.
    if (action == Power::Down) {
        s.powered = false;
        s.atr.clear();
        if (slot == kFieldSlot) {
            releaseField();
        } else if (reader_) {
            failed(reader_->SmartCardPowerDown(static_cast<reader::Reader::Byte>(slot)));
        }
        return Result::Success;
    }
    reader::Reader* r = reader();
    if (r == nullptr) {
        return Result::CommunicationError;
    }
    // Up and Reset take the same path; the slot counts as unpowered until the new ATR is in hand,
    // so any failure below leaves it unpowered.
    s.powered = false;
    s.atr.clear();
    Bytes answer;
    if (slot == kFieldSlot) {
        const int rc = activateField();
        if (rc < 0) {
            s.present = false;
            // An activation failure means no card unless it also lost the reader.
            return reader_ ? Result::NotPresent : Result::CommunicationError;
        }
        if (isIsoDep(field_.sak)) {
            Bytes ats;
            // The YKDP front end hands out the ATS only from an activation
            // with automatic RATS, which its reset of the field seat is.
            const auto fieldSeat = static_cast<reader::Reader::Byte>(kFieldSlot);
            const int ratsRc = ykdp_ ? r->SmartCardReset(fieldSeat, ats, kResetDefault) : r->Rats(ats);
            if (failed(ratsRc)) {
                // Leaves no card selected after a failed RATS.
                field_ = FieldCard{};
                return reader_ ? Result::PowerActionFailed : Result::CommunicationError;
            }
            field_.ats = ats;
            // For ATS 06 75 77 81 02 80 the historical byte 80 gives the ATR 3B 81 80 01 80 with
            // TCK 81 ^ 80 ^ 01 ^ 80 = 80.
            answer = isoDepAtr(atsHistoricalBytes(ats));
        } else {
            // A SAK of 08, for example, gives card name 0001 in the storage-card ATR.
            answer = storageCardAtr(kStandardIso14443A3, storageCardName(field_.sak));
        }
    } else {
        const int rc = r->SmartCardReset(static_cast<reader::Reader::Byte>(slot), answer, kResetDefault);
        if (failed(rc)) {
            // A lost reader is checked first, then a missing card; any other failure is a failed
            // power action.
            if (!reader_) {
                return Result::CommunicationError;
            }
            if (isNoCard(rc)) {
                s.present = false;
                return Result::NotPresent;
            }
            return Result::PowerActionFailed;
        }
        // An empty ATR or one longer than 33 bytes is rejected, and the seat is powered down
        // again.
        if (answer.empty() || answer.size() > kMaxAtrSize) {
            log::error("%s slot %zu: unusable answer to reset (%zu bytes)", address_.portName.c_str(), slot,
                       answer.size());
            failed(r->SmartCardPowerDown(static_cast<reader::Reader::Byte>(slot)));
            return Result::PowerActionFailed;
        }
    }
    s.powered = true;
    s.present = true;
    // The slot keeps a copy for atr() while the caller receives the original.
    s.atr = answer;
    atr = std::move(answer);
    return Result::Success;
}

Bytes Channel::atr(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[slot].powered ? slots_[slot].atr : Bytes{};
}

// --- transmit -----------------------------------------------------------------------

Result Channel::transmit(std::size_t slot, const Bytes& apdu, Bytes& answer, std::size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer.clear();
    Slot& s = slots_[slot];
    // transmit never reconnects; without power or a reader the card counts as absent.
    if (!s.powered || reader_ == nullptr) {
        return Result::NotPresent;
    }
    Result result = Result::Success;
    if (apdu.size() < 4) {
        // Shorter than CLA INS P1 P2: answered here with a wrong-length status word and never
        // sent.
        answer = statusWord(sw::kWrongLength);
    } else if (slot == kFieldSlot) {
        result = transmitField(apdu, answer);
    } else {
        // The driver follows the card's 61xx (GET RESPONSE) and 6Cxx (the
        // command again with that Le), as YKDP readers do by themselves:
        // callers see the same answers on every reader (see README.md).
        const int rc = reader_->SmartCardCommand_EXT(static_cast<reader::Reader::Byte>(slot), apdu, answer);
        if (rc < 0) {
            failed(rc);
            answer.clear();
            if (reader_ == nullptr) {
                result = Result::CommunicationError;
            } else if (isNoCard(rc)) {
                s.powered = false;
                s.present = false;
                result = Result::NotPresent;
            } else if (rc == err::NOT_SUPPORTED || rc == err::DATA_LENGTH) {
                // Refused before sending: no short APDU of a consistent length.
                answer = statusWord(sw::kWrongLength);
            } else {
                result = Result::CommunicationError;
            }
        }
    }
    // Every successful answer must end in a two-byte status word; the locally built ones always
    // do.
    if (result == Result::Success && answer.size() < 2) {
        log::error("%s slot %zu: answer without status word", address_.portName.c_str(), slot);
        answer.clear();
        return Result::CommunicationError;
    }
    // The whole answer is dropped when it does not fit, e.g. 12 bytes against a capacity of 10
    // give BufferTooSmall.
    if (result == Result::Success && answer.size() > capacity) {
        answer.clear();
        return Result::BufferTooSmall;
    }
    return result;
}

Result Channel::transmitField(const Bytes& apdu, Bytes& answer) {
    // Pseudo-APDUs are recognised first, so they work on both card types; other APDUs reach only
    // ISO 14443-4 cards.
    const PseudoApdu command = parsePseudoApdu(apdu);
    if (command.kind != PseudoKind::None) {
        return runPseudo(command, answer);
    }
    if (!isIsoDep(field_.sak)) {
        // A storage card cannot take a real APDU; the refusal is a status word with Success.
        answer = statusWord(sw::kNotSupported);
        return Result::Success;
    }
    const int rc = reader_->SmartCardCommand_EXT(static_cast<reader::Reader::Byte>(kFieldSlot), apdu, answer);
    if (rc >= 0) {
        return Result::Success;
    }
    failed(rc);
    answer.clear();
    if (reader_ == nullptr) {
        return Result::CommunicationError;
    }
    if (isNoCard(rc)) {
        slots_[kFieldSlot].powered = false;
        slots_[kFieldSlot].present = false;
        // A card gone from the field also clears the selected card.
        field_ = FieldCard{};
        return Result::NotPresent;
    }
    if (rc == err::NOT_SUPPORTED || rc == err::DATA_LENGTH) {
        answer = statusWord(sw::kWrongLength);
        return Result::Success;
    }
    return Result::CommunicationError;
}

Result Channel::runPseudo(const PseudoApdu& command, Bytes& answer) {
    const bool storageCard = !isIsoDep(field_.sak);
    // Card-level refusals reach the caller as a status word with Success, not as an error result.
    auto status = [&answer](std::uint16_t sw) {
        answer = statusWord(sw);
        return Result::Success;
    };
    // A card operation that failed: the card left, the reader left, or the
    // card said no.
    auto cardFailure = [&](int rc) {
        failed(rc);
        if (reader_ == nullptr) {
            return Result::CommunicationError;
        }
        if (rc == err::NO_CARD || rc == err::CARD_NOT_DETECTED) {
            slots_[kFieldSlot].powered = false;
            slots_[kFieldSlot].present = false;
            field_ = FieldCard{};
            return Result::NotPresent;
        }
        if (rc == err::NOT_AUTHENTICATED) {
            return status(sw::kSecurityNotSatisfied);
        }
        return status(sw::kFailed);
    };

    switch (command.kind) {
    case PseudoKind::Refused:
        return status(command.status);
    case PseudoKind::GetUid:
        answer = answerWithLe(field_.uid, command.le);
        return Result::Success;
    case PseudoKind::GetAts:
        if (storageCard) {
            return status(sw::kNotSupported);
        }
        answer = answerWithLe(field_.ats, command.le);
        return Result::Success;
    case PseudoKind::LoadKey:
        // Overwrites any key in that slot; it is kept until lose() clears all keys.
        keys_[command.keySlot] = command.data;
        return status(sw::kOk);
    case PseudoKind::Authenticate: {
        if (!storageCard) {
            return status(sw::kNotSupported);
        }
        const auto& key = keys_[command.keySlot];
        if (!key) {
            return status(sw::kFailed);
        }
        const int sector = reader::Reader::sectorOfBlock(command.block);
        // Cleared before the attempt, so a failed authentication leaves no sector open.
        field_.authenticatedSector = -1;
        const int rc = reader_->MifareAuth(command.keyType, sector, *key);
        if (rc >= 0) {
            field_.authenticatedSector = sector;
            return status(sw::kOk);
        }
        const Result r = cardFailure(rc);
        // Only when the card refused with a status word and the reader remains: a failed reselect
        // then marks the field absent, and a successful one returns the refusal status.
        if (r == Result::Success && reader_) {
            // A card refusing a key goes quiet until it is selected again;
            // select it so that the next authentication can follow.
            const int again = activateField();
            if (again < 0 && reader_ == nullptr) {
                return Result::CommunicationError;
            }
            if (again < 0) {
                slots_[kFieldSlot].powered = false;
                slots_[kFieldSlot].present = false;
                return Result::NotPresent;
            }
        }
        return r;
    }
    case PseudoKind::ReadBinary:
    case PseudoKind::UpdateBinary: {
        if (!storageCard) {
            return status(sw::kNotSupported);
        }
        // Reads and writes are allowed only in the sector authenticated last, as sectorOfBlock
        // reckons it.
        if (field_.authenticatedSector < 0 ||
            field_.authenticatedSector != reader::Reader::sectorOfBlock(command.block)) {
            return status(sw::kSecurityNotSatisfied);
        }
        if (command.kind == PseudoKind::UpdateBinary) {
            const int rc = reader_->MifareWrite(command.block, command.data);
            return rc >= 0 ? status(sw::kOk) : cardFailure(rc);
        }
        Bytes data;
        const int rc = reader_->MifareRead(command.block, data);
        if (rc < 0) {
            return cardFailure(rc);
        }
        // Only a full kMifareBlockSize block is returned, followed by status 90 00.
        if (data.size() != kMifareBlockSize) {
            return status(sw::kFailed);
        }
        answer = std::move(data);
        answer.push_back(0x90);
        answer.push_back(0x00);
        return Result::Success;
    }
    // transmitField handles None itself, so this case only ends the switch with not-supported.
    case PseudoKind::None:
        break;
    }
    return status(sw::kNotSupported);
}

}  // namespace yk::pcsc
