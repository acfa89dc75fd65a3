// YKDP readers: construction, the common exchange and status translation,
// open with its probe, and the device operations (version, serial number,
// remark, configuration memory, beeper, voice, LCD, RF field, card status,
// memory-card identification) with the direct device operations.
#include "reader_dp/ReaderDP.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "command/Builders.h"
#include "protocol/ProtocolYKDP.h"
#include "util/Clock.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace dp = command::ykdp;
using readerimpl::ReaderBase;

namespace {

constexpr int kOpenTimeoutMs = 5500;
constexpr int kUsbPort = 1;
constexpr int kRfSettleMs = 5;

// Configuration memory chunks, device memory chunks and write spans.
constexpr int kConfigChunk = 144;
constexpr int kMaxChunk = 1024;

constexpr int kSerialNumberOffset = 0x0190;
constexpr std::size_t kSerialNumberSize = 16;
constexpr int kBeepUnit = 10;
constexpr int kMaxByte = 0xFF;
constexpr std::size_t kMacDataMax = 0xFFFF;
constexpr std::size_t kLoadKeySize = 6;

struct Translation {
    int from;
    int to;
};

// Reader status (as -s) and the family's own values to library codes;
// anything not listed passes unchanged.
constexpr Translation kTranslations[] = {
    {-2, err::NO_CARD},
    {-4, err::CARD_TYPE_UNSUPPORTED},
    {-80, err::PARAMETER},
    {-128, err::MEM_READ},
    {-129, err::MEM_WRITE},
    {-130, err::PARAMETER},
    {-131, err::CARD_NOT_DETECTED},
    {-132, err::TIMEOUT},
    {-133, err::SELECT_FAILED},
    {-134, err::NO_CARD},
    {-135, err::VALUE_OVERFLOW},
    {-136, err::PORT_IO},
    {-137, err::NO_CARD},
    {-138, err::FRAME_FORMAT},
    {-139, err::CARD_NOT_DETECTED},
    {-140, err::NO_RESPONSE},
    {-141, err::PARAMETER},
    {-142, err::FRAME_FORMAT},
    {-143, err::FRAME_FORMAT},
    {-144, err::ADDRESS_RANGE},
    {-149, err::PORT_INIT},
    {-160, err::READER_UNKNOWN},
    {-161, err::PIN_CANCELLED},
    {-162, err::PIN_TIMEOUT},
    {-163, err::PIN_NOT_ENTERING},
    {-164, err::PIN_INCOMPLETE},
    {-165, err::NOT_VALUE_BLOCK},
    {-166, err::VALUE_OVERFLOW},
    {-167, err::NO_RESPONSE},
    {-168, err::MAG_DATA},
    {-202, err::FRAME_FORMAT},
    {-203, err::FRAME_FORMAT},
    {-205, err::FRAME_FORMAT},
    {-206, err::FRAME_FORMAT},
    {-207, err::TIMEOUT},
    {-224, err::READER_UNKNOWN},
    {-225, err::READER_UNKNOWN},
    {ReaderDP::kPortGone, err::NOT_CONNECTED},
};

}  // namespace

// --- Construction and the common exchange ------------------------------------

ReaderDP::ReaderDP() : ReaderDP(std::string(), std::string()) {}

ReaderDP::ReaderDP(std::string portName, std::string portParameters)
    : Reader(std::move(portName), std::move(portParameters)) {
    ReaderImpl& owner = impl();
    owner.setProtocol(std::make_unique<protocol::ProtocolYKDP>());
    std::lock_guard<std::mutex> lock(owner.mutex());
    if (ReaderBase* port = owner.port()) {
        configurePort(*port);
    }
}

ReaderDP::~ReaderDP() = default;

void ReaderDP::configurePort(ReaderBase& port) {
    port.applyConfig(Bytes(kPortConfig.begin(), kPortConfig.end()));
    port.assignFamilyNumber(kFamily);
}

void ReaderDP::attachPort(std::unique_ptr<ReaderBase> port) {
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    if (port) {
        configurePort(*port);
    }
    owner.setPort(std::move(port));
}

void ReaderDP::resetBlockToggle() {
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    if (auto* protocol = dynamic_cast<protocol::ProtocolYKDP*>(owner.protocol())) {
        protocol->resetBlockToggle();
    }
}

int ReaderDP::translate(int rc) {
    for (const Translation& entry : kTranslations) {
        if (entry.from == rc) {
            return entry.to;
        }
    }
    return rc;
}

int ReaderDP::exchange(command::Command& command, Bytes* answer) {
    const int rc = Execute(command);
    if (rc < 0) {
        // A reader status is stored in the command; the same value without
        // it came from the port.
        return rc == err::NOT_CONNECTED && command.status() != rc ? kPortGone : rc;
    }
    if (answer != nullptr) {
        *answer = command.answer();
    }
    return rc;
}

int ReaderDP::exchange(command::CommandPtr command, Bytes* answer) { return exchange(*command, answer); }

// --- Open and close ------------------------------------------------------------

int ReaderDP::Open() {
    ReaderImpl& owner = impl();
    {
        std::lock_guard<std::mutex> lock(owner.mutex());
        ReaderBase* port = owner.port();
        if (port == nullptr) {
            return err::PARAMETER;
        }
        if (port->isOpen()) {
            port->close();
        }
        owner.setClosed(false);
        const int rc = port->open();
        if (rc < 0) {
            return rc;
        }
        // A USB port learns the device's protocol family when it opens.
        if (port->portKind() == kUsbPort && port->familyNumber() != kFamily) {
            port->close();
            return err::PROTOCOL_UNSUPPORTED;
        }
    }
    return probe();
}

int ReaderDP::probe() {
    std::string version;
    const int rc = DevGetHardwareVer(version);
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    ReaderBase* port = owner.port();
    if (port == nullptr) {
        return err::PORT_NOT_OPEN;
    }
    if (rc >= 0) {
        port->setTimeout(kOpenTimeoutMs);
        return err::OK;
    }
    port->close();
    return rc == err::TIMEOUT ? err::NOT_CONNECTED : rc;
}

int ReaderDP::Close() { return impl().closePort(); }

// --- Device operations -------------------------------------------------------

int ReaderDP::DevGetHardwareVer(std::string& version) {
    Bytes answer;
    const int rc = exchange(dp::buildGetHardwareVer(), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    version.append(answer.begin(), answer.end());
    return err::OK;
}

int ReaderDP::DevGetSerialNumber(std::string& serial) {
    Bytes answer;
    const int rc = exchange(dp::buildReadConfig(kSerialNumberOffset, static_cast<int>(kSerialNumberSize)), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    serial.append(answer.begin(), answer.end());
    return rc;
}

int ReaderDP::DevWriteSerialNumber(const std::string& serial) {
    if (serial.size() != kSerialNumberSize) {
        return err::DATA_LENGTH;
    }
    return translate(exchange(dp::buildWriteConfig(kSerialNumberOffset, Bytes(serial.begin(), serial.end()))));
}

int ReaderDP::DevGetRemark(std::string& remark) {
    Bytes answer;
    const int rc = exchange(dp::buildGetRemark(), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    remark.append(answer.begin(), answer.end());
    return static_cast<int>(remark.size());
}

int ReaderDP::DevWriteRemark(const std::string& remark) {
    return translate(exchange(dp::buildWriteRemark(remark)));
}

int ReaderDP::DevBeep(int /*p1*/, int /*p2*/, int p3) {
    // Only the third value counts, in tens of milliseconds on the wire.
    const long long duration = static_cast<long long>(p3) * kBeepUnit;
    if (duration < 0 || duration > kMaxByte) {
        return err::PARAMETER;
    }
    return translate(exchange(dp::buildBeep(static_cast<int>(duration))));
}

int ReaderDP::VoiceControl(Byte value) { return translate(exchange(dp::buildVoice(value))); }

int ReaderDP::LcdClear(Byte /*value*/) { return translate(exchange(dp::buildLcdClear())); }

int ReaderDP::DevRFControl(Byte /*value*/) {
    // Whatever the caller asks, the front end switches the field off.
    const int rc = rfFieldOff();
    if (rc >= 0) {
        util::sleepMs(kRfSettleMs);
    }
    return translate(rc);
}

int ReaderDP::GetCardStatus(Byte seat, int& status) {
    const command::CommandPtr command = dp::buildCardStatus();
    const int rc = exchange(*command);
    const Bytes& answer = command->answer();
    std::uint8_t bits = 0;
    if (rc == kNoCard || rc == kNoCardInSeat) {
        // "No card" is an answer here, with the status byte if one came.
        bits = answer.empty() ? 0 : answer[0];
    } else if (rc < 0) {
        return translate(rc);
    } else if (answer.empty()) {
        return translate(kWrongLength);
    } else {
        bits = answer[0];
    }
    // Contact seat: bits 0x01 (card in) and 0x10 (powered); any other
    // seat: 0x02 and 0x20.
    const std::uint8_t present = seat == 0 ? 0x01 : 0x02;
    const std::uint8_t active = seat == 0 ? 0x10 : 0x20;
    status = (bits & present) == 0 ? 0 : (bits & active) != 0 ? 2 : 1;
    return err::OK;
}

int ReaderDP::QueryDeviceConfig(Bytes& config) {
    config.assign(kPortConfig.begin(), kPortConfig.end());
    return err::OK;
}

int ReaderDP::CheckCardType() {
    struct Probe {
        int (Reader::*run)();
        int cardType;
    };
    // The probes this family has, in the order of the identification.
    static constexpr Probe kProbes[] = {
        {&Reader::Probe4428, 31},
        {&Reader::Probe4442, 21},
    };
    for (const Probe& probe : kProbes) {
        if (const int rc = exchange(dp::buildSeatPowerCycle()); rc < 0) {
            return translate(rc);
        }
        // A match leaves the low 16 bits of the result clear.
        if (((this->*probe.run)() & 0xFFFF) == 0) {
            return probe.cardType;
        }
    }
    if (const int rc = exchange(dp::buildSeatPowerCycle()); rc < 0) {
        return translate(rc);
    }
    return translate(kNoCard);
}

// --- Configuration and device memory -----------------------------------------

int ReaderDP::memoryGeometry(int chunkCap, int& chunk, int& span, int& size) {
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    const ReaderBase* port = owner.port();
    if (port == nullptr || !port->isOpen()) {
        return err::PORT_NOT_OPEN;
    }
    const int dataSize = port->maxDataLength();
    // A block that announces no room per command falls back to the caps.
    chunk = dataSize > 0 ? std::min(chunkCap, dataSize) : chunkCap;
    span = dataSize > 0 ? std::min(kMaxChunk, dataSize) : kMaxChunk;
    size = port->configSize2();
    return err::OK;
}

int ReaderDP::readMemory(int chunkCap, int offset, int length, Bytes& data, const ReadBuilder& build) {
    int chunk = 0;
    int span = 0;
    int size = 0;
    if (const int rc = memoryGeometry(chunkCap, chunk, span, size); rc < 0) {
        return rc;
    }
    if (offset < 0 || length < 0 || offset >= size || length > size - offset) {
        return err::ADDRESS_RANGE;
    }
    const std::size_t before = data.size();
    for (int done = 0; done < length;) {
        const int piece = std::min(chunk, length - done);
        Bytes answer;
        int rc = exchange(build(offset + done, piece), &answer);
        if (rc >= 0 && answer.size() > static_cast<std::size_t>(piece)) {
            rc = kWrongLength;  // more than asked for: nothing of it is taken
        }
        if (rc < 0) {
            return data.size() > before ? static_cast<int>(data.size()) : rc;
        }
        data.insert(data.end(), answer.begin(), answer.end());
        if (answer.size() < static_cast<std::size_t>(piece)) {
            break;  // the memory ends early: later pieces would land at the wrong place
        }
        done += piece;
    }
    return static_cast<int>(data.size());
}

int ReaderDP::writeMemory(int chunkCap, int offset, const Bytes& data, const WriteBuilder& build) {
    int chunk = 0;
    int span = 0;
    int size = 0;
    if (const int rc = memoryGeometry(chunkCap, chunk, span, size); rc < 0) {
        return rc;
    }
    if (offset < 0 || offset >= size || data.size() > static_cast<std::size_t>(size - offset)) {
        return err::ADDRESS_RANGE;
    }
    // Spans, each sent in chunks; the first failure ends the whole write.
    const int length = static_cast<int>(data.size());
    int rc = err::OK;
    for (int spanStart = 0; spanStart < length; spanStart += span) {
        const int spanEnd = std::min(length, spanStart + span);
        for (int done = spanStart; done < spanEnd; done += chunk) {
            const int piece = std::min(chunk, spanEnd - done);
            const Bytes part(data.begin() + done, data.begin() + done + piece);
            rc = exchange(build(offset + done, part));
            if (rc < 0) {
                return done > 0 ? done : rc;
            }
        }
    }
    return rc;
}

int ReaderDP::DevReadConfig(int offset, int length, Bytes& data) {
    return translate(readMemory(kConfigChunk, offset, length, data, dp::buildReadConfig));
}

int ReaderDP::DevWriteConfig(int offset, const Bytes& data) {
    return translate(writeMemory(kConfigChunk, offset, data, dp::buildWriteConfig));
}

// --- Operations a YKDP reader does not have ----------------------------------

int ReaderDP::LcdCtlBackLight(Byte /*value*/) { return kNotSupported; }
int ReaderDP::DevSetBaud(int /*rate*/) { return kNotSupported; }
int ReaderDP::DevLed(Byte /*a*/, Byte /*b*/, Byte /*c*/, Byte /*d*/) { return kNotSupported; }
int ReaderDP::DevSetTransferMode(Byte /*mode*/) { return kNotSupported; }
int ReaderDP::SmartCardReset_EXT(Byte /*seat*/, Bytes& /*answer*/, Byte /*parameter*/) { return kNotSupported; }
// There is no secure block to write on this family; the call succeeds.
int ReaderDP::DevWriteSecureBlock(const Bytes& /*block*/) { return err::OK; }

// --- Direct device operations (untranslated) ---------------------------------

int ReaderDP::IcAuthentication(Byte p1, Byte p2) {
    return untranslated(exchange(dp::buildIcAuthentication(p1, p2)));
}

int ReaderDP::IcLoadKey(Byte p1, Byte p2, const Bytes& key) {
    if (key.size() != kLoadKeySize) {
        return kWrongLength;
    }
    return untranslated(exchange(dp::buildIcLoadKey(p1, p2, key)));
}

int ReaderDP::IcLcdClearScreen(Byte p1) { return untranslated(exchange(dp::buildIcLcdClearScreen(p1))); }

int ReaderDP::IcInstallKbKey(Byte p1, const Bytes& key) {
    if (key.size() > static_cast<std::size_t>(kMaxByte)) {
        return kWrongLength;  // the length travels in one byte
    }
    return untranslated(exchange(dp::buildIcInstallKbKey(p1, key)));
}

int ReaderDP::IcGetEnPass(Byte p1, const Bytes& data, Bytes& answer) {
    return untranslated(exchange(dp::buildIcGetEnPass(p1, data), &answer));
}

int ReaderDP::IcCreateMacData(const Bytes& data, Bytes& mac) {
    if (data.size() > kMacDataMax) {
        return kWrongLength;
    }
    return untranslated(exchange(dp::buildIcCreateMacData(data), &mac));
}

int ReaderDP::IcReadDevice(int offset, int length, Bytes& data) {
    return untranslated(readMemory(kMaxChunk, offset, length, data, dp::buildIcReadDevice));
}

int ReaderDP::IcWriteDevice(int offset, const Bytes& data) {
    return untranslated(writeMemory(kMaxChunk, offset, data, dp::buildIcWriteDevice));
}

int ReaderDP::DesCipher(Byte p1, Byte p2, Byte p3, const Bytes& data, Bytes& out) {
    return untranslated(exchange(dp::buildDesCipher(p1, p2, p3, data), &out));
}

int ReaderDP::TurnOnOff() { return untranslated(exchange(dp::buildPowerSwitch())); }

int ReaderDP::AutoPull() { return untranslated(exchange(dp::buildAutoPull())); }

}  // namespace yk::reader
