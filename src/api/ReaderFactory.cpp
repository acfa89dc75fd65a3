#include "api/ReaderFactory.h"

#include <cstdlib>
#include <cstring>

#include "port/PortName.h"
#include "port/UsbReaderLinux.h"
#include "protocol/Protocol.h"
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

constexpr const char* kNoWaitOption = "nowait";

// Before the first exchange (the probe), while no other thread knows the
// reader.
void applyOptions(Reader& reader, const OpenOptions& options) {
    if (reader::protocol::Protocol* protocol = reader.impl().protocol()) {
        protocol->setAnswerDriven(options.answerDriven);
    }
}

int createUsbReader(const std::string& name, const OpenOptions& options,
                    std::unique_ptr<Reader>& out) {
    const std::string& parameters = options.portParameters;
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
        applyOptions(*reader, options);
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
    applyOptions(*reader, options);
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

OpenOptions parseOpenOptions(const std::string& portParameters, bool usbPort,
                             const char* environmentValue) {
    OpenOptions options;
    options.answerDriven = environmentValue != nullptr && std::strcmp(environmentValue, "1") == 0;
    // Fields are cut at every comma; the kept ones, empty ones included,
    // are joined again in order.
    std::size_t start = 0;
    std::size_t kept = 0;
    for (bool first = true;; first = false) {
        const std::size_t comma = portParameters.find(',', start);
        const std::size_t end = comma == std::string::npos ? portParameters.size() : comma;
        const std::string field = portParameters.substr(start, end - start);
        if ((usbPort || !first) && field == kNoWaitOption) {
            options.answerDriven = true;
        } else {
            if (kept++ > 0) {
                options.portParameters += ',';
            }
            options.portParameters += field;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return options;
}

int createReader(const std::string& portName, const std::string& portParameters,
                 std::unique_ptr<Reader>& reader) {
    // The route is chosen on the text as given: "AndroidUSB" needs a
    // parameter text, "nowait" alone will do.
    const bool usbRoute = readerimpl::isUsbRoute(portName, portParameters);
    const OpenOptions options =
        parseOpenOptions(portParameters, usbRoute, std::getenv(kNoWaitVariable));
    if (usbRoute) {
        return createUsbReader(portName, options, reader);
    }
    std::unique_ptr<Reader> candidate;
    std::string baud;
    if (ykdpSerialParameters(options.portParameters, baud)) {
        candidate = std::make_unique<ReaderDP>(portName, baud);
    } else {
        candidate = std::make_unique<ReaderRP>(portName, options.portParameters);
    }
    applyOptions(*candidate, options);
    const int rc = candidate->Open();
    if (rc < 0) {
        return rc;
    }
    reader = std::move(candidate);
    return rc;
}

}  // namespace yk::api
