// The physical identifier of the card on the contactless seat of the
// current reader.
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "idcard/PhysicalUid.h"

YK_EXPORT int ykIDCardPhysicalUid(char* uid) {
    return yk::api::withCurrentReader([&](yk::reader::Reader& r) {
        if (uid == nullptr) {
            return yk::err::PARAMETER;
        }
        std::string text;
        bool found = false;
        const int rc = yk::idcard::readPhysicalUid(r, text, found);
        const int copied = found ? yk::api::textOut(text, uid, yk::api::limit::kUidText) : 0;
        return copied < 0 ? copied : rc;
    });
}
