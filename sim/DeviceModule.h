#pragma once
// The reader's own device functions: probe/configuration block, version,
// serial number, remark, beeper, LEDs, voice, RF field, baud rate,
// configuration memory, card status and the information queries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint16_t kVersion = 0x0001;
constexpr std::uint16_t kBeep = 0x0002;
constexpr std::uint16_t kLed = 0x0003;
constexpr std::uint16_t kRemark = 0x0004;
constexpr std::uint16_t kReadConfig = 0x0005;
constexpr std::uint16_t kWriteConfig = 0x0006;
constexpr std::uint16_t kRfControl = 0x0007;
constexpr std::uint16_t kCardStatus = 0x0010;
constexpr std::uint16_t kVoice = 0x0012;
constexpr std::uint16_t kCommand1B = 0x001B;
constexpr std::uint16_t kSerialNumber = 0x0050;
constexpr std::uint16_t kWriteSerialNumber = 0x0051;
constexpr std::uint16_t kExchangeKey = 0x0063;
constexpr std::uint16_t kEnvelope = 0x0064;
constexpr std::uint16_t kInfo86 = 0x0086;
constexpr std::uint16_t kSetBaud = 0x0090;
constexpr std::uint16_t kInfo91 = 0x0091;
constexpr std::uint16_t kProbe = 0x0097;
constexpr std::uint16_t kSecureBlock = 0x0098;
constexpr std::uint16_t kCommandC03F = 0xC03F;
constexpr std::uint16_t kCommandC14E = 0xC14E;
}  // namespace code

// The values of the configuration block that the probe answers.
struct DeviceConfig {
    std::uint16_t timeoutMs = 0x0BB8;
    std::uint16_t maxDataLength = 0x0200;
    std::uint16_t configSize2 = 0x0400;  // also the size of the configuration memory
    std::uint16_t configSize3 = 0x0400;
    std::uint8_t byte8 = 0;
    std::uint8_t byte9 = 2;
    std::uint8_t deviceKind = 0x01;

    Bytes encode() const;  // the 16-byte block
};

class DeviceModule : public HandlerModule {
public:
    static constexpr std::size_t kSeats = 6;

    DeviceModule();

    // Probe answer. setConfig also sizes the configuration memory to
    // configSize2 (contents kept as far as they fit); setConfigBlock installs
    // raw bytes of any length (e.g. a short block) and leaves the memory alone.
    void setConfig(const DeviceConfig& config);
    void setConfigBlock(Bytes block);
    Bytes configBlock() const;

    void setVersion(std::string text);
    void setSerialNumber(std::string text);
    std::string serialNumber() const;
    void setRemark(std::string text);  // at most 255 bytes are kept
    std::string remark() const;
    Bytes secureBlock() const;         // last block written with 0x0098

    // Configuration memory (zero-filled; default 1024 bytes).
    void setConfigMemorySize(std::size_t size);
    Bytes configMemory() const;
    void setConfigMemory(std::size_t offset, const Bytes& bytes);  // grows the memory if needed

    void setCardStatus(std::uint8_t seat, std::uint8_t statusByte);
    void setInfo91(Bytes info);
    void setInfo86(Bytes info);

    // Last values the host set (nullopt while never set).
    std::optional<std::uint32_t> baudRate() const;
    std::optional<std::uint8_t> leds() const;
    std::optional<std::uint8_t> rfField() const;
    // Every voice prompt (0x0012) and every 0xC03F byte, in order.
    std::vector<std::uint8_t> voicePrompts() const;
    std::vector<std::uint8_t> commandC03FValues() const;

private:
    Bytes configBlock_;
    std::string version_ = "YKVR virtual reader V1.00";
    std::string serial_ = "YKVR000000000001";
    std::string remark_;
    Bytes secureBlock_;
    Bytes configMemory_;
    std::array<std::uint8_t, kSeats> cardStatus_{};
    Bytes info91_;
    Bytes info86_;
    std::optional<std::uint32_t> baud_;
    std::optional<std::uint8_t> leds_;
    std::optional<std::uint8_t> rf_;
    std::vector<std::uint8_t> voice_;
    std::vector<std::uint8_t> c03f_;
};

}  // namespace ykvr
