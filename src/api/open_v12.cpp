// Opening and closing readers, and the list of attached USB readers.
#include <string>

#include "api/DeviceState.h"
#include "api/Export.h"
#include "api/Frame.h"
#include "api/OutputLimits.h"
#include "api/ReaderRegistry.h"
#include "port/UsbDevices.h"

namespace yk::api {

// A function-local static, so the process has one cache, created on the first call and returned by
// reference every time after.
RemarkCache& remarkCache() {
    static RemarkCache cache;
    return cache;
}

namespace {

// "<READER>serial</READER>" for each attached reader; -4 when there is none.
int usbListText(std::string& text) {
    // The serials arrive as wide strings; each wide character is cast to a single char, so only
    // characters that fit in one byte come through unchanged.
    const auto serials = reader::readerimpl::usbReaderSerialNumbers();
    if (serials.empty()) {
        return err::NOT_CONNECTED;
    }
    for (const std::wstring& serial : serials) {
        text += "<READER>";
        for (wchar_t c : serial) {
            text += static_cast<char>(c);
        }
        text += "</READER>";
    }
    // The result is the number of readers, not the length of the text built.
    return static_cast<int>(serials.size());
}

}  // namespace

}  // namespace yk::api

YK_EXPORT int ykDevOpen(const char* port, const char* parameters, uint64_t* handle) {
    return yk::api::guarded([&] { return yk::api::openDevice(port, parameters, handle); });
}

YK_EXPORT int ykDevClose(int64_t handle) {
    return yk::api::guarded([&] { return yk::api::ReaderRegistry::instance().close(handle); });
}

YK_EXPORT int ykDevGetUsbList(char* list) {
    return yk::api::guarded([&]() -> int {
        if (list == nullptr) {
            return yk::err::PARAMETER;
        }
        std::string text;
        const int count = yk::api::usbListText(text);
        // The output limit grows with the reader count. When there is no reader, the negative
        // count is returned and list is never written.
        const int rc = count < 0 ? count
                                 : yk::api::textOut(text, list, yk::api::limit::usbListText(
                                                                    static_cast<std::size_t>(count)));
        // On success the caller gets the reader count rather than the number of characters copied.
        return rc < 0 ? rc : count;
    });
}
