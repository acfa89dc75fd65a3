/*
 * Decodes YKRP request frames and encodes answers so that a ScriptedPort can act as a YKRP device.
 * The constructor installs a responder that decodes each write, records it, asks the handler and
 * queues the encoded answer with the request's sequence byte. Writes that do not decode are
 * ignored.
 */
#include "support/YkrpScript.h"

namespace yk::test {

namespace {

// XORs all body bytes together, then adds the table entries for the high and low nibbles of the
// result.
std::uint8_t tableCheck(const Bytes& body) {
    static const std::uint8_t table[16] = {0x1A, 0x2F, 0x45, 0x64, 0x8E, 0x9A, 0xA1, 0xB5,
                                           0xF6, 0x7E, 0xF9, 0xBF, 0x91, 0x34, 0x67, 0x80};
    std::uint8_t x = 0;
    for (std::uint8_t b : body) x ^= b;
    return static_cast<std::uint8_t>(table[x >> 4] + table[x & 0x0F]);
}

}  // namespace

std::optional<YkrpRequest> decodeYkrpRequest(const Bytes& frame) {
    if (frame.size() < 8 || frame.front() != 0x02 || frame.back() != 0x03) {
        return std::nullopt;
    }
    const std::size_t length = (frame[1] << 8) | frame[2];
    // A length under 3 leaves no room for the 2-byte code and the sequence byte; the frame adds
    // start, two length bytes, check and end to the body.
    if (length < 3 || frame.size() != length + 5) {
        return std::nullopt;
    }
    YkrpRequest request;
    request.code = (frame[3] << 8) | frame[4];
    request.sequence = frame[5];
    // The data runs from after the sequence byte to the end of the body; the check byte is not
    // verified here.
    request.data.assign(frame.begin() + 6, frame.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    return request;
}

Bytes encodeYkrpAnswer(const YkrpAnswer& answer, std::uint8_t sequence) {
    Bytes body;
    body.reserve(3 + answer.data.size());
    body.push_back(static_cast<std::uint8_t>(answer.status >> 8));
    body.push_back(static_cast<std::uint8_t>(answer.status & 0xFF));
    body.push_back(sequence);
    for (std::uint8_t b : answer.data) body.push_back(b);
    Bytes frame;
    frame.reserve(body.size() + 5);
    frame.push_back(0x02);
    frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    for (std::uint8_t b : body) frame.push_back(b);
    // This check covers only the body, while the YKDP check also covers the start and length
    // bytes.
    frame.push_back(tableCheck(body));
    frame.push_back(0x03);
    return frame;
}

YkrpScript::YkrpScript(ScriptedPort& port, Handler handler) : handler_(std::move(handler)) {
    port.setResponder([this](const Bytes& written, ScriptedPort& p) {
        std::optional<YkrpRequest> request = decodeYkrpRequest(written);
        if (!request) {
            return;
        }
        requests_.push_back(*request);
        if (std::optional<YkrpAnswer> answer = handler_(*request)) {
            p.queueRead(encodeYkrpAnswer(*answer, request->sequence));
        }
    });
}

std::vector<int> YkrpScript::codes() const {
    std::vector<int> out;
    for (const YkrpRequest& r : requests_) out.push_back(r.code);
    return out;
}

}  // namespace yk::test
