#include "api/ReaderFactory.h"

#include "port/PortName.h"
#include "port/UsbReaderLinux.h"
#include "reader/ReaderImpl.h"
#include "reader_dp/ReaderDP.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::api {

using reader::Reader;
using reader::ReaderDP;
using reader::ReaderRP;
namespace readerimpl = reader::readerimpl;

namespace {

int createUsbReader(const std::string& name, const std::string& parameters,
                    std::unique_ptr<Reader>& out) {
    auto port = std::make_unique<readerimpl::UsbReaderLinux>(name, parameters);
    if (const int rc = port->open(); rc < 0) {
        return rc;
    }
    const int family = port->familyNumber();
    if (family == ReaderDP::kFamily) {
        // A YKDP reader (its interface string names the family). It is
        // asked for its version before the open counts as done, as on a
        // serial line, so a silent device is not reported open.
        auto reader = std::make_unique<ReaderDP>(name, parameters);
        reader->attachPort(std::move(port));
        const int rc = reader->probe();
        if (rc < 0) {
            return rc;
        }
        out = std::move(reader);
        return rc;
    }
    if (family != 0) {
        // A family this library does not speak is refused rather than
        // guessed at.
        return err::PROTOCOL_UNSUPPORTED;
    }
    auto reader = std::make_unique<ReaderRP>(name, parameters);
    reader->impl().setPort(std::move(port));
    Bytes config;
    const int probe = reader->QueryDeviceConfig(config);
    const int rc = reader->settleProbe(probe, config);
    if (rc < 0) {
        return rc;
    }
    out = std::move(reader);
    return rc;
}

// A serial YKDP reader is asked for with the family after the baud rate:
// "115200,ykdp". Any other parameter text keeps its meaning for YKRP
// readers.
bool ykdpSerialParameters(const std::string& parameters, std::string& baud) {
    static const std::string tail = ",ykdp";
    if (parameters.size() > tail.size() && parameters.compare(parameters.size() - tail.size(), tail.size(), tail) == 0) {
        baud = parameters.substr(0, parameters.size() - tail.size());
        return true;
    }
    return false;
}

}  // namespace

int createReader(const std::string& portName, const std::string& portParameters,
                 std::unique_ptr<Reader>& reader) {
    if (readerimpl::isUsbRoute(portName, portParameters)) {
        return createUsbReader(portName, portParameters, reader);
    }
    std::unique_ptr<Reader> candidate;
    std::string baud;
    if (ykdpSerialParameters(portParameters, baud)) {
        candidate = std::make_unique<ReaderDP>(portName, baud);
    } else {
        candidate = std::make_unique<ReaderRP>(portName, portParameters);
    }
    const int rc = candidate->Open();
    if (rc < 0) {
        return rc;
    }
    reader = std::move(candidate);
    return rc;
}

}  // namespace yk::api
