#pragma once
#include <cstdint>

#include "command/Command.h"
#include "port/ReaderBase.h"

namespace yk::reader::protocol {

// A wire framing: turns one Command into a request frame, exchanges it over
// a port and stores the answer data and mapped device status in the command.
// Used only under the owning reader's lock.
class Protocol {
public:
    Protocol(int headerLength, bool checkMode);
    virtual ~Protocol();

    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // 0 when the device reported status 0, else a negative library code.
    virtual int transceive(command::Command& command, readerimpl::ReaderBase& port) = 0;
    // Protocol family: 0 YKRP, 256 YKDP.
    virtual int familyNumber() const { return 0; }
    virtual int fixedConstant() const = 0;
    // Device status to library error code.
    virtual int statusToError(std::uint16_t status) const = 0;

    int headerLength() const { return headerLength_; }
    bool secureChannel() const { return secureChannel_; }
    bool setSecureChannel(bool on) { bool old = secureChannel_; secureChannel_ = on; return old; }
    bool checkSequence() const { return checkSequence_; }
    bool setCheckSequence(bool on) { bool old = checkSequence_; checkSequence_ = on; return old; }
    bool checkMode() const { return checkMode_; }
    bool setCheckMode(bool on) { bool old = checkMode_; checkMode_ = on; return old; }

protected:
    int headerLength_;
    bool secureChannel_ = false;
    bool checkSequence_ = true;
    bool checkMode_;
};

}  // namespace yk::reader::protocol
