#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/ScriptedPort.h"
#include "util/Bytes.h"

namespace yk::test {

// One YKDP request as the device received it.
struct YkdpRequest {
    int code = 0;
    Bytes data;
};

// What a scripted device answers: a status byte and data.
struct YkdpAnswer {
    std::uint8_t status = 0;
    Bytes data;
};

// Table check byte over every byte given (computed here independently of
// the library).
std::uint8_t ykdpCheck(const Bytes& bytes);
// AA, code, L, data, check.
Bytes encodeYkdpRequest(int code, const Bytes& data);
// 55, status, L, data, check.
Bytes encodeYkdpAnswer(const YkdpAnswer& answer);
// A whole request frame (start byte, length and check byte verified).
std::optional<YkdpRequest> decodeYkdpRequest(const Bytes& frame);
// An answer frame as a USB device sends it: 254-byte chunks, each one after
// the first led by 0xBB, the last filled with 0x00; concatenated.
Bytes ykdpUsbChunks(const Bytes& frame);

// The contactless front end behind reader command 0xF0.
// The front-end command inside a request (the bytes after D4), when the
// request is a well-formed front-end frame.
std::optional<Bytes> frontEndCommand(const YkdpRequest& request);
// The reader's answer for a front-end response: ACK, then the response
// frame 00 00 FF LEN LCS D5 code data DCS 00.
Bytes frontEndAnswer(std::uint8_t responseCode, const Bytes& data);
extern const Bytes kFrontEndAck;
extern const Bytes kFrontEndNack;
extern const Bytes kFrontEndErrorFrame;

// Turns a ScriptedPort into a small YKDP device. Requests are decoded (on a
// USB port, reassembled from their packets first) and handed to the
// handler; its answer (if any) is queued in the form the port's kind
// expects. Requests are recorded in order.
class YkdpScript {
public:
    using Handler = std::function<std::optional<YkdpAnswer>(const YkdpRequest&)>;

    YkdpScript(ScriptedPort& port, Handler handler);

    const std::vector<YkdpRequest>& requests() const { return requests_; }
    std::vector<int> codes() const;

private:
    void received(const Bytes& written, ScriptedPort& port);

    Handler handler_;
    std::vector<YkdpRequest> requests_;
    Bytes pending_;  // USB: the frame so far
    std::size_t expected_ = 0;
};

}  // namespace yk::test
