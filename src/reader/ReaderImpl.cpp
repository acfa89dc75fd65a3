#include "reader/ReaderImpl.h"

#include "port/ComReaderLinux.h"
#include "port/PortName.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

ReaderImpl::ReaderImpl(std::string portName, std::string portParameters)
    : portName_(std::move(portName)), portParameters_(std::move(portParameters)) {
    createPort();
}

ReaderImpl::~ReaderImpl() {
    // The port goes first (its destructor closes the device), then the protocol.
    port_.reset();
    protocol_.reset();
}

void ReaderImpl::createPort() {
    port_.reset();
    if (readerimpl::isSerialPortName(portName_, portParameters_) == 0) {
        port_ = std::make_unique<readerimpl::ComReaderLinux>(portName_, portParameters_);
    } else if (readerimpl::isUsbPortName(portName_) == 0) {
        // The USB port is installed by reader creation.
    } else if (portName_.empty()) {
        // No port: the open of this reader fails with a parameter error.
    } else {
        // Any other name is a device path; the parameter text is its baud rate.
        port_ = std::make_unique<readerimpl::ComReaderLinux>(portName_, portParameters_);
    }
}

int ReaderImpl::execute(command::Command& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    return executeLocked(command);
}

int ReaderImpl::executeEnciphered(command::Command& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!protocol_) {
        return executeLocked(command);
    }
    // The flag is switched and restored under the same lock as the
    // exchange, so no other thread's command travels in the envelope by
    // accident and none of ours leaves it.
    const bool previous = protocol_->setSecureChannel(true);
    const int rc = executeLocked(command);
    protocol_->setSecureChannel(previous);
    return rc;
}

int ReaderImpl::executeWaiting(command::Command& command, int waitMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!port_ || closed_ || !port_->isOpen()) {
        return err::PORT_NOT_OPEN;
    }
    if (waitMs <= 0) {
        return executeLocked(command);
    }
    const int saved = port_->timeout();
    port_->setTimeout(waitMs);
    const int rc = executeLocked(command);
    port_->setTimeout(saved);
    return rc;
}

int ReaderImpl::executeLocked(command::Command& command) {
    if (!port_ || closed_) {
        return err::PORT_NOT_OPEN;
    }
    if (!port_->isOpen()) {
        const int rc = port_->open();
        if (rc < 0) {
            return rc;
        }
        // An open that reports success but leaves the port closed is not
        // retried in a loop: the caller learns that the port is not open.
        if (!port_->isOpen()) {
            return err::PORT_NOT_OPEN;
        }
    }
    if (command.status() < 0) {
        return command.status();
    }
    if (!protocol_) {
        return err::PROTOCOL_UNSUPPORTED;
    }
    const int rc = protocol_->transceive(command, *port_);
    return rc == err::PORT_IO ? err::NO_RESPONSE : rc;
}

int ReaderImpl::closePort() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!port_) {
        return err::PORT_NOT_OPEN;
    }
    const int rc = port_->close();
    if (rc == 0) {
        closed_ = true;
    }
    return rc;
}

int ReaderImpl::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!port_) {
        return err::PORT_NOT_OPEN;
    }
    return port_->isOpen() ? 1 : 0;
}

std::int64_t ReaderImpl::handle() const {
    return port_ ? port_->handle() : -1;
}

void ReaderImpl::setPort(std::unique_ptr<readerimpl::ReaderBase> port) {
    port_ = std::move(port);
}

void ReaderImpl::setProtocol(std::unique_ptr<protocol::Protocol> protocol) {
    protocol_ = std::move(protocol);
}

}  // namespace yk::reader
