// Opening and closing readers, and the list of attached USB readers.
#include <string>

#include "api/DeviceState.h"
#include "api/Export.h"
#include "api/Frame.h"
#include "api/ReaderRegistry.h"
#include "port/UsbReaderLinux.h"

namespace yk::api {

RemarkCache& remarkCache() {
    static RemarkCache cache;
    return cache;
}

}  // namespace yk::api

using yk::api::lastOpen;
using yk::api::ReaderRegistry;

YK_EXPORT int ykDevOpen(const char* port, const char* parameters, uint64_t* handle) {
    return yk::api::guarded([&]() -> int {
        lastOpen().handle = -1;
        if (port == nullptr) {
            return yk::err::PARAMETER;
        }
        ReaderRegistry& registry = ReaderRegistry::instance();
        std::int64_t opened = -1;
        const int rc = registry.open(port, yk::api::textIn(parameters), opened);
        if (rc < 0) {
            yk::api::remarkCache().clear();
            return rc;
        }
        lastOpen().handle = opened;
        auto reader = registry.find(opened);
        if (!reader) {
            // Only possible when another thread closed it meanwhile.
            registry.close(opened);
            return yk::err::INVALID_HANDLE;
        }
        yk::reader::ReaderImpl& owner = reader->impl();
        if (const auto* p = owner.port()) {
            lastOpen().familyNumber = p->familyNumber();
        }
        if (handle != nullptr) {
            *handle = static_cast<uint64_t>(opened);
        }
        if (owner.probed()) {
            if (const auto* p = owner.port()) {
                lastOpen().deviceKind = p->deviceKind();
            }
        }
        return 0;
    });
}

YK_EXPORT int ykDevClose(int64_t handle) {
    return yk::api::guarded([&]() { return ReaderRegistry::instance().close(handle); });
}

YK_EXPORT int ykDevGetUsbList(char* list) {
    return yk::api::guarded([&]() -> int {
        if (list == nullptr) {
            return yk::err::PARAMETER;
        }
        const auto serials = yk::reader::readerimpl::UsbReaderLinux::listSerialNumbers();
        if (serials.empty()) {
            return yk::err::NOT_CONNECTED;
        }
        std::string text;
        for (const std::wstring& serial : serials) {
            text += "<READER>";
            for (wchar_t c : serial) {
                text += static_cast<char>(c);
            }
            text += "</READER>";
        }
        yk::api::textOut(text, list);
        return static_cast<int>(serials.size());
    });
}
