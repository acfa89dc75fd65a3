#pragma once
#include <cstdint>
#include <functional>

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

    // Answer-driven exchange (off by default): a framing that pauses
    // between sending a request and reading its answer leaves the pause out
    // on ports whose reads wait for the answer themselves
    // (ReaderBase::readWaitsForAnswer). Nothing else changes: the bytes on
    // the wire, the retries and the time the device is given to answer
    // stay as they are. On any other port the pause stays.
    bool answerDriven() const { return answerDriven_; }
    bool setAnswerDriven(bool on) { bool old = answerDriven_; answerDriven_ = on; return old; }

    // How a pause is taken (milliseconds); util::sleepMs unless replaced,
    // for instance by a test that records the pauses instead.
    using PauseFunction = std::function<void(int ms)>;
    void setPauseFunction(PauseFunction pause);

protected:
    void pause(int ms) const;

    int headerLength_;
    bool secureChannel_ = false;
    bool checkSequence_ = true;
    bool checkMode_;
    bool answerDriven_ = false;

private:
    PauseFunction pause_;
};

}  // namespace yk::reader::protocol
