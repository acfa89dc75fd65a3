#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/ScriptedPort.h"
#include "util/Bytes.h"

namespace yk::test {

// One plain YKRP request as it went on the wire.
struct YkrpRequest {
    int code = 0;
    std::uint8_t sequence = 0;
    Bytes data;
};

// What a scripted device answers: a status and data, or nothing at all.
struct YkrpAnswer {
    std::uint16_t status = 0;
    Bytes data;
};

// Decodes a request frame written by the library (start, length, body,
// check, end); nullopt when it is not one.
std::optional<YkrpRequest> decodeYkrpRequest(const Bytes& frame);
// The answer frame for a request: status, the request's sequence byte, data,
// table check byte.
Bytes encodeYkrpAnswer(const YkrpAnswer& answer, std::uint8_t sequence);

// Turns a ScriptedPort into a small device: every plain request frame is
// decoded and handed to the handler, whose answer (if any) is queued as the
// reply. Requests are recorded in order.
class YkrpScript {
public:
    using Handler = std::function<std::optional<YkrpAnswer>(const YkrpRequest&)>;

    YkrpScript(ScriptedPort& port, Handler handler);

    const std::vector<YkrpRequest>& requests() const { return requests_; }
    std::vector<int> codes() const;

private:
    Handler handler_;
    std::vector<YkrpRequest> requests_;
};

}  // namespace yk::test
