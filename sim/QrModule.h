#pragma once
// The QR-code module: scans (0xC170, one byte of seconds) answer the next
// queued code; the display/transfer commands are logged; the one-byte
// settings keep their last value; two read commands answer settable bytes.
//
// Data layouts (malformed data: status::kParameterError):
//   C170 seconds                      -> the scanned bytes (nothing: kTimeOut)
//   C171 p1 len16(BE) bytes[len]      show
//   C172 (none)                       end transfer
//   C173 p1 len bytes                 send transfer
//   C174..C179 value                  voice tips, LED, DM, bar code, QR, send voice tip
//   C17A n bytes[n]                   C17C value    C17E n bytes[n]    C180 (none)
// A one-byte count (C173 len, C17A and C17E n) must be the low 8 bits of
// the number of bytes that follow.
//   C17B, C17D (none)                 -> the bytes set with setReadAnswer

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint16_t kQrScan = 0xC170;
constexpr std::uint16_t kQrShow = 0xC171;
constexpr std::uint16_t kQrEndTransfer = 0xC172;
constexpr std::uint16_t kQrSendTransfer = 0xC173;
constexpr std::uint16_t kQrSetVoiceTips = 0xC174;
constexpr std::uint16_t kQrSetLed = 0xC175;
constexpr std::uint16_t kQrSetDm = 0xC176;
constexpr std::uint16_t kQrSetBarCode = 0xC177;
constexpr std::uint16_t kQrSetQr = 0xC178;
constexpr std::uint16_t kQrSendVoiceTip = 0xC179;
constexpr std::uint16_t kQrCommandC17A = 0xC17A;
constexpr std::uint16_t kQrReadC17B = 0xC17B;
constexpr std::uint16_t kQrCommandC17C = 0xC17C;
constexpr std::uint16_t kQrReadC17D = 0xC17D;
constexpr std::uint16_t kQrCommandC17E = 0xC17E;
constexpr std::uint16_t kQrCommandC180 = 0xC180;
}  // namespace code

// A logged command of the QR module. p1: the first parameter byte where
// the command has one (C171, C173: p1; C17A, C17E: the count n; C17C: its
// byte), else 0. bytes: the payload after the parameters.
struct QrCommand {
    std::uint16_t code = 0;
    std::uint8_t p1 = 0;
    Bytes bytes;
};

class QrModule : public HandlerModule {
public:
    QrModule();

    // Scans, consumed in order.
    void queueScan(Bytes code);
    void queueScan(const std::string& text);
    void queueScanError();  // the scan fails with status::kQrError
    std::size_t pendingScans() const;
    void clearScans();

    // C171, C172, C173, C17A, C17C, C17E and C180 in arrival order.
    std::vector<QrCommand> commands() const;
    std::vector<QrCommand> commands(std::uint16_t code) const;
    // Last value of the one-byte settings C174..C179 (nullopt while never sent).
    std::optional<std::uint8_t> lastSetting(std::uint16_t code) const;
    // Answer of C17B or C17D (default empty).
    void setReadAnswer(std::uint16_t code, Bytes answer);

private:
    void logged(std::uint16_t code, std::uint8_t p1, Bytes bytes);

    std::deque<Response> scans_;
    std::vector<QrCommand> log_;
    std::map<std::uint16_t, std::uint8_t> settings_;
    std::map<std::uint16_t, Bytes> readAnswers_;
};

}  // namespace ykvr
