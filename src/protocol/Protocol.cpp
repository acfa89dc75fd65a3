#include "protocol/Protocol.h"

namespace yk::reader::protocol {

Protocol::Protocol(int headerLength, bool checkMode)
    : headerLength_(headerLength), checkMode_(checkMode) {}

Protocol::~Protocol() = default;

}  // namespace yk::reader::protocol
