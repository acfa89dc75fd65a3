#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "command/Command.h"
#include "port/ReaderBase.h"
#include "protocol/Protocol.h"

namespace yk::reader {

// The connection of one Reader: it owns the port, the protocol and the lock
// that serialises every exchange with the device.
//
// The owner builds its own serial port from the port name at construction
// (a USB port is installed by reader creation): a reader made with a
// serial name or a device path can be opened as it is, also by callers
// that construct a reader family directly.
class ReaderImpl {
public:
    ReaderImpl(std::string portName, std::string portParameters);
    virtual ~ReaderImpl();

    ReaderImpl(const ReaderImpl&) = delete;
    ReaderImpl& operator=(const ReaderImpl&) = delete;

    // One exchange under the lock; reopens a closed port first. A port
    // communication error (-5) is reported as "no response" (-6).
    int execute(command::Command& command);
    // The same exchange, wrapped in the enciphered envelope whatever the
    // protocol's current setting; the setting is restored afterwards.
    int executeEnciphered(command::Command& command);
    // An exchange that waits for a person (PIN entry, card swipe, code
    // scan). The port must be there and open: otherwise -3 and nothing is
    // sent (the port is not reopened for a wait). With waitMs > 0 the port
    // timeout is waitMs for this exchange alone; it is set and put back
    // within the same hold of the lock, also when the exchange fails, so no
    // other thread's command runs with the long wait and two waits on one
    // reader cannot leave it behind. waitMs <= 0 keeps the current timeout.
    int executeWaiting(command::Command& command, int waitMs);
    // Under the lock: 1 or 0 for the port's open state, -3 without a port.
    int isOpen();
    // The port's handle, -1 without a port. Does not take the lock.
    std::int64_t handle() const;

    void setPort(std::unique_ptr<readerimpl::ReaderBase> port);
    void setProtocol(std::unique_ptr<protocol::Protocol> protocol);

    // Raw access for the reader families. Callers that use the port or the
    // protocol outside execute hold the lock themselves.
    readerimpl::ReaderBase* port() const { return port_.get(); }
    protocol::Protocol* protocol() const { return protocol_.get(); }
    std::mutex& mutex() { return mutex_; }

    // Closes the port under the lock; -3 without a port, else the port's
    // result. After a successful close the reader stays closed: execute
    // answers -3 and never reopens the port by itself, so nothing reaches
    // the device once the close has returned (an exchange already under
    // way finishes first). Only an explicit open (setClosed(false) by the
    // family's Open) lifts it.
    int closePort();
    // For the families' Open, under the lock.
    void setClosed(bool closed) { closed_ = closed; }

    bool probed() const { return probed_; }
    void setProbed() { probed_ = true; }

    const std::string& portName() const { return portName_; }
    const std::string& portParameters() const { return portParameters_; }

private:
    void createPort();
    int executeLocked(command::Command& command);

    std::mutex mutex_;
    std::string portName_;
    std::string portParameters_;
    std::unique_ptr<protocol::Protocol> protocol_;
    std::unique_ptr<readerimpl::ReaderBase> port_;
    bool probed_ = false;
    bool closed_ = false;  // guarded by mutex_
};

}  // namespace yk::reader
