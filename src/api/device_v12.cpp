// Device functions of the main family: version, serial number, remark,
// beeper, LEDs, configuration memory, baud rate, transfer mode, RF field,
// card status.
#include <string>

#include "api/DeviceState.h"
#include "api/Export.h"
#include "api/Frame.h"

using yk::Bytes;
using yk::api::byteArg;
using yk::api::textResult;
using yk::api::withReader;
using yk::reader::Reader;
namespace limit = yk::api::limit;

// The version text is bounded by limit::kVersionText. yk_dev_readVer turns a non-negative result
// into 0.
YK_EXPORT int ykDevGetHardwareVer(int64_t handle, char* version) {
    return withReader(handle, [&](Reader& r) {
        return textResult(version, limit::kVersionText, [&](std::string& t) { return r.DevGetHardwareVer(t); });
    });
}

YK_EXPORT int ykDevGetSerialNumber(int64_t handle, char* serial) {
    return withReader(handle, [&](Reader& r) {
        // The serial-number text is bounded by limit::kSerialNumberText. yk_dev_readSn turns a
        // non-negative result into 0.
        return textResult(serial, limit::kSerialNumberText, [&](std::string& t) { return r.DevGetSerialNumber(t); });
    });
}

YK_EXPORT int ykDevGetRemark(int64_t handle, char* remark) {
    return yk::api::guarded([&]() -> int {
        // The registry is asked directly, not through withReader, so that a missing reader can
        // fall back to the cache.
        auto reader = yk::api::ReaderRegistry::instance().find(handle);
        if (!reader) {
            // A caller that lost its handle still gets the last remark read
            // in this process, with status 0.
            std::string cached;
            if (!yk::api::remarkCache().get(cached)) {
                // The cache is empty when no remark has been read yet in this process.
                return yk::err::INVALID_HANDLE;
            }
            const int rc = yk::api::textOut(cached, remark, limit::kRemarkText);
            return rc < 0 ? rc : 0;
        }
        // The reader's operation mutex is held across both the reader call and the cache update.
        std::lock_guard<std::recursive_mutex> operation(reader->operationMutex());
        return textResult(remark, limit::kRemarkText, [&](std::string& t) {
            const int rc = reader->DevGetRemark(t);
            // Only a successful read replaces the cached remark.
            if (rc >= 0) {
                yk::api::remarkCache().set(t);
            }
            return rc;
        });
    });
}

YK_EXPORT int ykDevBeep(int64_t handle, int p1, int p2, int p3) {
    return withReader(handle, [&](Reader& r) { return r.DevBeep(p1, p2, p3); });
}

YK_EXPORT int ykDevLed(int64_t handle, int led1, int led2, int led3, int led4) {
    return withReader(handle, [&](Reader& r) {
        // Each LED value is narrowed by byteArg. yk_dev_led splits its mask into these four
        // values.
        return r.DevLed(byteArg(led1), byteArg(led2), byteArg(led3), byteArg(led4));
    });
}

YK_EXPORT int ykDevReadConfig(int64_t handle, int offset, int length, unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // The output is bounded by the length the caller asked for, and offset is passed through
        // as given.
        return yk::api::bytesStatusResult(data, limit::requested(length),
                                          [&](Bytes& b) { return r.DevReadConfig(offset, length, b); });
    });
}

YK_EXPORT int ykDevWriteConfig(int64_t handle, int offset, int length, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // length bytes at data are written starting at offset.
        return yk::api::withBytesIn(data, length, [&](const Bytes& d) { return r.DevWriteConfig(offset, d); });
    });
}

YK_EXPORT int ykDevSetBaud(int64_t handle, int rate) {
    return withReader(handle, [&](Reader& r) { return r.DevSetBaud(rate); });
}

YK_EXPORT int ykDevSetTransferMode(int64_t handle, int mode) {
    return withReader(handle, [&](Reader& r) { return r.DevSetTransferMode(byteArg(mode)); });
}

YK_EXPORT int ykDevRFControl(int64_t handle, int value) {
    // The value is narrowed by byteArg. 129 is the field-off value that the close-card functions
    // send.
    return withReader(handle, [&](Reader& r) { return r.DevRFControl(byteArg(value)); });
}

YK_EXPORT int ykGetCardStatus(int64_t handle, int slot, int* status) {
    return withReader(handle, [&](Reader& r) {
        // yk_dev_getCardStatus always asks for slot 1 and keeps only the low byte of this status.
        return yk::api::valueResult(status, [&](int& v) { return r.GetCardStatus(byteArg(slot), v); });
    });
}
