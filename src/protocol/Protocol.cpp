/*
 * Keeps the framing settings every protocol shares and takes each pause through a replaceable
 * function, falling back to util::sleepMs when none was set.
 */
#include "protocol/Protocol.h"

#include <utility>

#include "util/Clock.h"

namespace yk::reader::protocol {

Protocol::Protocol(int headerLength, bool checkMode)
    : headerLength_(headerLength), checkMode_(checkMode) {}

Protocol::~Protocol() = default;

void Protocol::setPauseFunction(PauseFunction pause) { pause_ = std::move(pause); }

void Protocol::pause(int ms) const {
    if (pause_) {
        pause_(ms);
    } else {
        util::sleepMs(ms);
    }
}

}  // namespace yk::reader::protocol
