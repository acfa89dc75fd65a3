/*
 * Implements the reader's own device functions as handlers that the constructor registers, one per
 * command code, each turning a Request into a Response. Most handlers check the request data
 * length first and answer kParameterError on any mismatch. The configuration memory commands
 * answer kAddressOutOfRange when the requested window runs past the memory's end. The host-side
 * setters and getters take the module lock and use the same fields the handlers read and write, so
 * a test can preset answers and later inspect what the host sent.
 */
#include "DeviceModule.h"

namespace ykvr {

namespace {

// Copies the characters as raw bytes with no terminator or length prefix, so the version and
// serial answers are exactly the string's bytes.
Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads two bytes big-endian, e.g. {0x03, 0xFE} at 0 gives 0x03FE; callers must already have
// checked that at + 1 lies inside d.
std::uint16_t be16(const Bytes& d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

// For commands whose data is only checked: an empty success when the length is exactly n,
// otherwise kParameterError; nothing is stored.
Response expectSize(const Request& r, std::size_t n) {
    return r.data.size() == n ? Response::ok() : Response::error(status::kParameterError);
}

}  // namespace

// Packs the fields big-endian into 16 bytes, with bytes 11 to 15 left zero. With the defaults the
// block starts 0B B8 02 00 04 00 04 00 00 02 01.
Bytes DeviceConfig::encode() const {
    Bytes b(16, 0);
    b[0] = static_cast<std::uint8_t>(timeoutMs >> 8);
    b[1] = static_cast<std::uint8_t>(timeoutMs);
    b[2] = static_cast<std::uint8_t>(maxDataLength >> 8);
    b[3] = static_cast<std::uint8_t>(maxDataLength);
    b[4] = static_cast<std::uint8_t>(configSize2 >> 8);
    b[5] = static_cast<std::uint8_t>(configSize2);
    b[6] = static_cast<std::uint8_t>(configSize3 >> 8);
    b[7] = static_cast<std::uint8_t>(configSize3);
    b[8] = byte8;
    b[9] = byte9;
    b[10] = deviceKind;
    return b;
}

DeviceModule::DeviceModule() {
    DeviceConfig defaults;
    configBlock_ = defaults.encode();
    // Sized from the same default configSize2 that the probe block reports, giving 1024 zero
    // bytes.
    configMemory_.assign(defaults.configSize2, 0);
    info91_ = {0x59, 0x4B, 0x56, 0x52, 0x01, 0x00, 0x00, 0x01};
    info86_ = {0x86, 0x00, 0x01, 0x02};

    on(code::kProbe, [this](const Request&) { return Response::ok(configBlock_); });
    on(code::kVersion, [this](const Request&) { return Response::ok(textBytes(version_)); });
    on(code::kSerialNumber, [this](const Request&) { return Response::ok(textBytes(serial_)); });
    on(code::kWriteSerialNumber, [this](const Request& r) {
        // Exactly 16 bytes, the length of the default serial; other lengths are refused and the
        // old serial is kept.
        if (r.data.size() != 16) return Response::error(status::kParameterError);
        serial_.assign(r.data.begin(), r.data.end());
        return Response::ok();
    });
    on(code::kRemark, [this](const Request& r) {
        if (r.data.empty()) return Response::error(status::kParameterError);
        if (r.data[0] == 0) {  // read: one byte 0, the length, the remark
            Bytes a{0x00, static_cast<std::uint8_t>(remark_.size())};
            a.insert(a.end(), remark_.begin(), remark_.end());
            return Response::ok(std::move(a));
        }
        // Example: 01 03 41 42 43 has size 5, and 5 - 2 matches the length byte 3, so the remark
        // becomes those three bytes. 01 00 clears the remark. A missing or disagreeing length byte
        // is refused.
        if (r.data[0] == 1) {  // write: length byte, then that many bytes
            if (r.data.size() < 2 || r.data.size() - 2 != r.data[1])
                return Response::error(status::kParameterError);
            remark_.assign(r.data.begin() + 2, r.data.end());
            return Response::ok();
        }
        // Any first byte other than 0 (read) or 1 (write) is refused.
        return Response::error(status::kParameterError);
    });
    on(code::kBeep, [](const Request& r) { return expectSize(r, 3); });
    on(code::kLed, [this](const Request& r) {
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        // Only the latest value is kept for leds(); earlier values are overwritten.
        leds_ = r.data[0];
        return Response::ok();
    });
    on(code::kRfControl, [this](const Request& r) {
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        rf_ = r.data[0];
        return Response::ok();
    });
    on(code::kSetBaud, [this](const Request& r) {
        if (r.data.size() != 4) return Response::error(status::kParameterError);
        // Four bytes big-endian, e.g. 00 01 C2 00 gives 115200.
        baud_ = (std::uint32_t(r.data[0]) << 24) | (std::uint32_t(r.data[1]) << 16) |
                (std::uint32_t(r.data[2]) << 8) | r.data[3];
        return Response::ok();
    });
    on(code::kReadConfig, [this](const Request& r) {
        if (r.data.size() != 4) return Response::error(status::kParameterError);
        const std::size_t offset = be16(r.data, 0), length = be16(r.data, 2);
        // With the 1024-byte default, offset 0x03FE and length 2 end exactly at 1024 and are read,
        // while length 3 is out of range. A length of 0 answers empty data.
        if (offset + length > configMemory_.size()) return Response::error(status::kAddressOutOfRange);
        const auto first = configMemory_.begin() + static_cast<std::ptrdiff_t>(offset);
        return Response::ok(Bytes(first, first + static_cast<std::ptrdiff_t>(length)));
    });
    on(code::kWriteConfig, [this](const Request& r) {
        if (r.data.size() < 4) return Response::error(status::kParameterError);
        const std::size_t offset = be16(r.data, 0), count = be16(r.data, 2);
        // The count must equal the number of bytes after the four header bytes; e.g. 00 10 00 02
        // AA BB writes AA BB at offsets 16 and 17.
        if (r.data.size() - 4 != count) return Response::error(status::kParameterError);
        if (offset + count > configMemory_.size()) return Response::error(status::kAddressOutOfRange);
        std::copy(r.data.begin() + 4, r.data.end(),
                  configMemory_.begin() + static_cast<std::ptrdiff_t>(offset));
        return Response::ok();
    });
    on(code::kCardStatus, [this](const Request& r) {
        // The seat byte is optional: a request without data asks for seat 0.
        if (r.data.size() > 1) return Response::error(status::kParameterError);
        const std::size_t seat = r.data.empty() ? 0 : r.data[0];
        // Seat values 6 and up fall outside the six status entries and are refused.
        if (seat >= kSeats) return Response::error(status::kParameterError);
        return Response::ok(Bytes{cardStatus_[seat]});
    });
    on(code::kInfo91, [this](const Request&) { return Response::ok(info91_); });
    on(code::kInfo86, [this](const Request&) { return Response::ok(info86_); });
    on(code::kSecureBlock, [this](const Request& r) {
        if (r.data.size() != 16) return Response::error(status::kParameterError);
        secureBlock_ = r.data;
        return Response::ok();
    });
    on(code::kCommand1B, [](const Request& r) { return expectSize(r, 1); });
    on(code::kVoice, [this](const Request& r) {
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        // Prompts are appended, not replaced, so voicePrompts() returns the whole history in
        // arrival order; the 0xC03F handler below keeps its bytes the same way.
        voice_.push_back(r.data[0]);
        return Response::ok();
    });
    on(code::kCommandC03F, [this](const Request& r) {
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        c03f_.push_back(r.data[0]);
        return Response::ok();
    });
    // Accepts any data, including none, and answers empty success.
    on(code::kCommandC14E, [](const Request&) { return Response::ok(); });
}

void DeviceModule::setConfig(const DeviceConfig& config) {
    auto g = lock();
    configBlock_ = config.encode();
    // resize keeps existing bytes up to the new size and zero-fills any growth; the block and the
    // memory change under one lock.
    configMemory_.resize(config.configSize2, 0);
}

void DeviceModule::setConfigBlock(Bytes block) {
    auto g = lock();
    configBlock_ = std::move(block);
}

Bytes DeviceModule::configBlock() const {
    auto g = lock();
    return configBlock_;
}

void DeviceModule::setVersion(std::string text) {
    auto g = lock();
    version_ = std::move(text);
}

void DeviceModule::setSerialNumber(std::string text) {
    auto g = lock();
    serial_ = std::move(text);
}

std::string DeviceModule::serialNumber() const {
    auto g = lock();
    return serial_;
}

void DeviceModule::setRemark(std::string text) {
    auto g = lock();
    // The read answer carries the remark length in a single byte, so the remark is cut to 255
    // bytes to fit it.
    if (text.size() > 255) text.resize(255);
    remark_ = std::move(text);
}

std::string DeviceModule::remark() const {
    auto g = lock();
    return remark_;
}

Bytes DeviceModule::secureBlock() const {
    auto g = lock();
    return secureBlock_;
}

void DeviceModule::setConfigMemorySize(std::size_t size) {
    auto g = lock();
    configMemory_.resize(size, 0);
}

Bytes DeviceModule::configMemory() const {
    auto g = lock();
    return configMemory_;
}

void DeviceModule::setConfigMemory(std::size_t offset, const Bytes& bytes) {
    auto g = lock();
    // Grows with zeros when the write passes the end, e.g. 8 bytes at offset 1020 of 1024 enlarge
    // the memory to 1028. The host's 0x0006 write answers kAddressOutOfRange in that case instead.
    if (configMemory_.size() < offset + bytes.size()) configMemory_.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), configMemory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void DeviceModule::setCardStatus(std::uint8_t seat, std::uint8_t statusByte) {
    auto g = lock();
    // Seats 6 and up are ignored without an error.
    if (seat < kSeats) cardStatus_[seat] = statusByte;
}

void DeviceModule::setInfo91(Bytes info) {
    auto g = lock();
    info91_ = std::move(info);
}

void DeviceModule::setInfo86(Bytes info) {
    auto g = lock();
    info86_ = std::move(info);
}

// Getters return copies made under the lock; each optional stays empty until its command has
// arrived.
std::optional<std::uint32_t> DeviceModule::baudRate() const {
    auto g = lock();
    return baud_;
}

std::optional<std::uint8_t> DeviceModule::leds() const {
    auto g = lock();
    return leds_;
}

std::optional<std::uint8_t> DeviceModule::rfField() const {
    auto g = lock();
    return rf_;
}

std::vector<std::uint8_t> DeviceModule::voicePrompts() const {
    auto g = lock();
    return voice_;
}

std::vector<std::uint8_t> DeviceModule::commandC03FValues() const {
    auto g = lock();
    return c03f_;
}

}  // namespace ykvr
