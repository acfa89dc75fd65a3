#include "api/ReaderFactory.h"

#include "port/PortName.h"
#include "port/UsbReaderLinux.h"
#include "reader/ReaderImpl.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::api {

using reader::Reader;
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
    if (family != 0) {
        // Only YKRP readers exist behind this transport; a port that
        // reports another family is refused rather than guessed at.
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

}  // namespace

int createReader(const std::string& portName, const std::string& portParameters,
                 std::unique_ptr<Reader>& reader) {
    if (readerimpl::isUsbRoute(portName, portParameters)) {
        return createUsbReader(portName, portParameters, reader);
    }
    auto candidate = std::make_unique<ReaderRP>(portName, portParameters);
    const int rc = candidate->Open();
    if (rc < 0) {
        return rc;
    }
    reader = std::move(candidate);
    return rc;
}

}  // namespace yk::api
