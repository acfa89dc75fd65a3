/*
 * Writes the reader's description of an error code, in the chosen language, into text, bounded by
 * limit::kErrorText. A null text does nothing.
 */
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "reader/ErrorDescription.h"

YK_EXPORT void getErrDescription(int code, int language, char* text) {
    yk::api::guardedVoid([&] {
        if (text == nullptr) {
            return;
        }
        std::string message;
        yk::reader::ErrorDescription::describeError(code, language, message);
        yk::api::textOut(message, text, yk::api::limit::kErrorText);
    });
}
