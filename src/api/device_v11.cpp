// Device functions of the compatibility family: opening and closing readers,
// LEDs, beeper, antenna, version, serial number and card status.
#include <string>

#include "api/Export.h"
#include "api/Guard.h"
#include "port/PortName.h"
#include "util/ErrorCodes.h"

YK_EXPORT int yk_dev_openReader(const char* port, uint64_t* handle, int baudRate) {
    return yk::api::guarded([&]() -> int {
        if (port == nullptr || handle == nullptr) {
            return yk::err::PARAMETER;
        }
        using yk::reader::readerimpl::hasComPrefix;
        using yk::reader::readerimpl::hasUsbPrefix;
        std::string parameters;
        if (hasComPrefix(port)) {
            parameters = std::to_string(baudRate);
        } else if (!hasUsbPrefix(port)) {
            return yk::err::PARAMETER;
        }
        return ykDevOpen(port, parameters.c_str(), handle);
    });
}

YK_EXPORT int yk_dev_closeReader(int64_t handle) {
    return ykDevClose(handle);
}

// --- Device functions --------------------------------------------------------
// Adapters over the main family's device functions, called by their C names.

namespace {

// A result of the main family as the compatibility family reports it: a
// count or a positive status becomes 0, a code stays.
int zeroOnSuccess(int rc) { return rc < 0 ? rc : yk::err::OK; }

}  // namespace

YK_EXPORT int yk_dev_reset(int64_t /*handle*/) { return yk::err::OK; }

YK_EXPORT int yk_dev_led(int64_t handle, int mask) {
    // A reader that packs its four LED switches into one byte as
    // first * 8 + second * 4 + third * 2 + fourth gets the mask back: the
    // first switch carries mask bits 3 and 7 (in its bits 0 and 4), the
    // second bits 2 and 6, the third bits 1 and 5, the fourth bits 0 and 4.
    const int m = mask & 0xFF;
    return ykDevLed(handle, (m >> 3) & 0x11, (m >> 2) & 0x11, (m >> 1) & 0x11, m & 0x11);
}

YK_EXPORT int yk_dev_beep(int64_t handle, int p1, int p2, int p3) {
    return ykDevBeep(handle, p1 & 0xFF, p2 & 0xFF, p3 & 0xFF);
}

YK_EXPORT int yk_dev_selectAntenna(int64_t handle, int antenna) {
    // Antennas are numbered from 0x61; the reader takes the choice as a beep.
    return yk_dev_beep(handle, antenna - 0x60, 2, 2);
}

YK_EXPORT int yk_dev_readVer(int64_t handle, char* version) {
    if (version == nullptr) {
        return yk::err::PARAMETER;
    }
    return zeroOnSuccess(ykDevGetHardwareVer(handle, version));
}

YK_EXPORT int yk_dev_readSn(int64_t handle, char* serial) {
    if (serial == nullptr) {
        return yk::err::PARAMETER;
    }
    return zeroOnSuccess(ykDevGetSerialNumber(handle, serial));
}

YK_EXPORT int yk_dev_writeSn(int64_t /*handle*/, const char* /*serial*/) { return yk::err::OK; }

YK_EXPORT int yk_dev_getCardStatus(int64_t handle, int /*ignored*/, unsigned char* status) {
    if (status == nullptr) {
        return yk::err::PARAMETER;
    }
    int value = 0;
    const int rc = ykGetCardStatus(handle, 1, &value);
    if (rc < 0) {
        return rc;
    }
    *status = static_cast<unsigned char>(value & 0xFF);
    return yk::err::OK;
}
