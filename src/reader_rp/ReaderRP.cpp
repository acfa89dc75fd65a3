/*
 * Opens, probes and closes YKRP readers, and runs each command through Execute or the enciphered
 * path, with helpers that return the answer as text, hex, a first byte or raw bytes. Open reopens
 * the port under the reader lock and refuses a port of kind 1 whose family number differs from the
 * protocol's. It then leaves the lock scope, sends the probe with QueryDeviceConfig and passes the
 * result to settleProbe, which takes the lock again. configGeometry reads the port limits under
 * the same lock.
 */
#include "reader_rp/ReaderRP.h"

#include <algorithm>
#include <mutex>

#include "protocol/ProtocolYKRP.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::reader {

using readerimpl::ReaderBase;

namespace {

// Timeout of a reader once it has been opened and probed.
constexpr int kOpenTimeoutMs = 5500;

}  // namespace

ReaderRP::ReaderRP() : Reader() {
    // Both constructors install the YKRP protocol, so each exchange of this reader uses its
    // framing.
    impl().setProtocol(std::make_unique<protocol::ProtocolYKRP>());
}

ReaderRP::ReaderRP(std::string portName, std::string portParameters)
    : Reader(std::move(portName), std::move(portParameters)) {
    impl().setProtocol(std::make_unique<protocol::ProtocolYKRP>());
}

int ReaderRP::Open() {
    ReaderImpl& owner = impl();
    {
        std::lock_guard<std::mutex> lock(owner.mutex());
        ReaderBase* port = owner.port();
        if (port == nullptr) {
            return err::PARAMETER;
        }
        // An already open port is closed first, so Open always starts from a fresh open.
        if (port->isOpen()) {
            port->close();
        }
        owner.setClosed(false);
        const int rc = port->open();
        if (rc < 0) {
            return rc;
        }
        const protocol::Protocol* protocol = owner.protocol();
        // The port is closed again before returning, so a mismatched family never stays open.
        if (port->portKind() == 1 && protocol != nullptr &&
            protocol->familyNumber() != port->familyNumber()) {
            port->close();
            return err::PROTOCOL_UNSUPPORTED;
        }
    }
    Bytes config;
    const int probe = QueryDeviceConfig(config);
    return settleProbe(probe, config);
}

int ReaderRP::settleProbe(int probeResult, const Bytes& configBlock) {
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    ReaderBase* port = owner.port();
    if (port == nullptr) {
        return err::PORT_NOT_OPEN;
    }
    // A recognised device gets sequence checking, its configuration block and the longer timeout.
    if (probeResult >= 0) {
        owner.setProbed();
        if (protocol::Protocol* protocol = owner.protocol()) {
            protocol->setCheckSequence(true);
        }
        port->applyConfig(configBlock);
        port->setTimeout(kOpenTimeoutMs);
        return err::OK;
    }
    if (probeResult == err::NOT_SUPPORTED) {
        // A device without the probe command keeps its port defaults.
        port->setTimeout(kOpenTimeoutMs);
        return err::OK;
    }
    // Any other probe failure closes the port; a timeout is reported as NOT_CONNECTED, other codes
    // pass through unchanged.
    port->close();
    return probeResult == err::TIMEOUT ? err::NOT_CONNECTED : probeResult;
}

int ReaderRP::Close() { return impl().closePort(); }

int ReaderRP::run(command::CommandPtr command, Bytes* answer) {
    const int rc = Execute(*command);
    // On failure the caller's answer buffer is left untouched.
    if (rc >= 0 && answer != nullptr) {
        *answer = command->answer();
    }
    return rc;
}

int ReaderRP::runEnciphered(command::CommandPtr command, Bytes* answer) {
    const int rc = impl().executeEnciphered(*command);
    if (rc >= 0 && answer != nullptr) {
        *answer = command->answer();
    }
    return rc;
}

int ReaderRP::runText(command::CommandPtr command, std::string& text) {
    Bytes answer;
    const int rc = run(std::move(command), &answer);
    if (rc < 0) {
        return rc;
    }
    text.assign(answer.begin(), answer.end());
    return static_cast<int>(text.size());
}

int ReaderRP::runHex(command::CommandPtr command, std::string& hex) {
    Bytes answer;
    const int rc = run(std::move(command), &answer);
    if (rc < 0) {
        return rc;
    }
    return util::hexEncodeChecked(answer, hex);
}

int ReaderRP::runFirstByte(command::CommandPtr command, std::uint8_t& value) {
    Bytes answer;
    const int rc = run(std::move(command), &answer);
    if (rc < 0) {
        return rc;
    }
    // A successful exchange with no data still fails here, because there is no byte to return.
    if (answer.empty()) {
        return err::FRAME_FORMAT;
    }
    value = answer[0];
    // The result is the exchange code, not the byte read.
    return rc;
}

int ReaderRP::runBytes(command::CommandPtr command, Bytes& out) {
    const int rc = run(std::move(command), &out);
    return rc < 0 ? rc : static_cast<int>(out.size());
}

int ReaderRP::configGeometry(int& chunk, int& size) {
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    const ReaderBase* port = owner.port();
    if (port == nullptr || !port->isOpen()) {
        return err::PORT_NOT_OPEN;
    }
    // For example, maxDataLength 2048 gives 1024, 300 gives 300, and 0 falls back to 512.
    chunk = std::min(port->maxDataLength(), kMaxChunk);
    if (chunk <= 0) {
        // A configuration block that announces no room per command would
        // stall the transfer; fall back to the port's default block size.
        chunk = kDefaultChunk;
    }
    size = port->configSize2();
    return err::OK;
}

}  // namespace yk::reader
