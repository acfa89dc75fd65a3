// Opening and closing readers in the compatibility family.
#include <string>

#include "api/Export.h"
#include "api/Guard.h"
#include "util/ErrorCodes.h"

namespace {

bool startsWith(const char* text, const char* upper, const char* lower) {
    const std::string s(text);
    return s.compare(0, 3, upper) == 0 || s.compare(0, 3, lower) == 0;
}

}  // namespace

YK_EXPORT int yk_dev_openReader(const char* port, uint64_t* handle, int baudRate) {
    return yk::api::guarded([&]() -> int {
        if (port == nullptr || handle == nullptr) {
            return yk::err::PARAMETER;
        }
        std::string parameters;
        if (startsWith(port, "COM", "com")) {
            parameters = std::to_string(baudRate);
        } else if (!startsWith(port, "USB", "usb")) {
            return yk::err::PARAMETER;
        }
        return ykDevOpen(port, parameters.c_str(), handle);
    });
}

YK_EXPORT int yk_dev_closeReader(int64_t handle) {
    return ykDevClose(handle);
}
