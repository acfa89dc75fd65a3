// Opening and closing readers in the compatibility family.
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
